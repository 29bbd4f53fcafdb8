#pragma once

#include <QObject>

#include "link/link_interrupt.h"

class QSocketNotifier;
class TMBus;

// SIGTERM, SIGHUP and SIGINT end the program cleanly whatever it is doing: the handler
// takes the open port out of exclusive mode at once (a process killed with the port
// exclusive leaves it unusable for other users) and raises the link's interrupt, which
// ends a running probe or read as a cancel and closes the port; the message loop then
// ends, without boxes (program.cpp then ends the process by the same signal). One at a
// time.
class TTermination : public QObject {
  public:
    explicit TTermination(TMBus& link);
    ~TTermination() override; // the signals' default handling again
    TTermination(const TTermination&) = delete;
    TTermination& operator=(const TTermination&) = delete;

    // The signal that ended the run; 0 when none did.
    int Signal() const;

  private:
    void EndMessageLoop();

    TMBus& Link;
    TLinkInterrupt Interrupt;
    QSocketNotifier* Notifier;
};
