#pragma once

#include "link/ending_signals.h"
#include "link/link_interrupt.h"
#include "link/mbus.h"

// SIGINT, SIGTERM and SIGHUP as a cancel of the whole command, for as long as the object
// lives: from before the probe until after the save; after it they change nothing. The link's
// ending-signal handler releases the port and ends the link's waits; the command then goes its
// own way out, closing the port, keeping what it read and saying which signal stopped it.
// SIGPIPE is ignored meanwhile, so a closed output is an error to report, not an end without
// clean-up. One at a time.
class TCommandInterrupt {
  public:
    TCommandInterrupt();
    TCommandInterrupt(const TCommandInterrupt&) = delete;
    TCommandInterrupt& operator=(const TCommandInterrupt&) = delete;

    // The link's waits end when a signal comes; its port is released from the handler.
    void Watch(TMBus& bus) { Signals.Watch(bus); }
    const TLinkInterrupt& Link() const { return Signals.Interrupt(); }
    bool Raised() const { return Signals.Raised(); }
    // "SIGINT", "SIGTERM" or "SIGHUP" once raised.
    const char* SignalName() const;

  private:
    TEndingSignals Signals;
};
