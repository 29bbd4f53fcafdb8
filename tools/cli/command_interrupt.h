#pragma once

#include <csignal>

#include "link/link_interrupt.h"
#include "link/mbus.h"

// SIGINT, SIGTERM and SIGHUP as a cancel of the whole command, for as long as the object
// lives: from before the probe until after the save; after it they change nothing. The handler raises the
// link's interrupt, so a wait for an answer or a retry pause ends at once, and takes the port out of
// exclusive mode at once; the command then goes its own way out, closing the port and keeping what it read.
// SIGPIPE is ignored meanwhile, so a closed output is an error to report, not an end without clean-up. One at
// a time.
class TCommandInterrupt {
  public:
    TCommandInterrupt();
    ~TCommandInterrupt();
    TCommandInterrupt(const TCommandInterrupt&) = delete;
    TCommandInterrupt& operator=(const TCommandInterrupt&) = delete;

    // The link's waits end when a signal comes; its port is released from the handler.
    void Watch(TMBus& bus);
    const TLinkInterrupt& Link() const { return Interrupt; }
    bool Raised() const { return Interrupt.Raised(); }
    // "SIGINT", "SIGTERM" or "SIGHUP" once raised.
    const char* SignalName() const;

  private:
    static void OnSignal(int signal);

    TLinkInterrupt Interrupt;
    std::atomic<TMBus*> Bus{nullptr};
    std::atomic<int> Signal{0};
    struct sigaction Previous[4]{};
};
