#pragma once

#include <atomic>

#include "link/link_interrupt.h"

class TMBus;

// SIGTERM, SIGHUP and SIGINT as a request to stop, for as long as the object lives. The
// handler first takes the watched port out of exclusive mode: a process that hangs after the
// signal, or is then killed (SIGKILL after SIGTERM, as service managers do), would otherwise
// leave the terminal unusable for every other user while its other side stays open. It then
// raises the link's interrupt, so a wait for an answer or a retry pause ends at once and the
// caller goes its own way out. The handler is async-signal-safe (atomics, one ioctl, a write
// to an eventfd). Once the object is gone the handlers stay and do nothing. One at a time.
class TEndingSignals {
  public:
    TEndingSignals();
    ~TEndingSignals();
    TEndingSignals(const TEndingSignals&) = delete;
    TEndingSignals& operator=(const TEndingSignals&) = delete;

    // The bus's waits end on the interrupt and its port is released from the handler, until
    // the object is gone.
    void Watch(TMBus& bus);
    const TLinkInterrupt& Interrupt() const { return Raising; }
    bool Raised() const { return Raising.Raised(); }
    // The signal that came; 0 while none has.
    int Signal() const { return Received.load(); }

  private:
    static void OnSignal(int signal);

    TLinkInterrupt Raising;
    std::atomic<TMBus*> Bus{nullptr};
    std::atomic<int> Received{0};
};
