#pragma once

#include <QObject>

#include "link/ending_signals.h"

class QSocketNotifier;
class TMBus;

// SIGTERM, SIGHUP and SIGINT end the program cleanly whatever it is doing: the link's
// ending-signal handler takes the open port out of exclusive mode and raises the link's
// interrupt, which ends a running probe or read as a cancel and closes the port; here the
// message loop then ends, without boxes (program.cpp then ends the process by the same
// signal). One at a time.
class TTermination : public QObject {
  public:
    explicit TTermination(TMBus& link);
    ~TTermination() override; // the signals' default handling again
    TTermination(const TTermination&) = delete;
    TTermination& operator=(const TTermination&) = delete;

    // The signal that ended the run; 0 when none did.
    int Signal() const { return Signals.Signal(); }

  private:
    void EndMessageLoop();

    TEndingSignals Signals;
    QSocketNotifier* Notifier;
};
