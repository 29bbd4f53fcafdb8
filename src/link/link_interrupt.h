#pragma once

// A stop request that a signal handler may raise: a flag and an eventfd that the link's
// waits watch beside the port, so a wait for an answer or a retry pause ends at once.
// Raise() is async-signal-safe (an atomic store and a write(2)).

#include <atomic>

class TLinkInterrupt {
  public:
    TLinkInterrupt();
    ~TLinkInterrupt();
    TLinkInterrupt(const TLinkInterrupt&) = delete;
    TLinkInterrupt& operator=(const TLinkInterrupt&) = delete;

    void Raise() noexcept;
    bool Raised() const noexcept { return Flag.load(std::memory_order_relaxed); }
    // Readable once raised; -1 when no eventfd could be made (the flag alone then serves,
    // tested between waits).
    int Fd() const noexcept { return EventFd; }

  private:
    static_assert(std::atomic<bool>::is_always_lock_free, "raised from a signal handler");
    std::atomic<bool> Flag{false};
    int EventFd = -1;
};

#include <chrono>

// Waits until `until`; false as soon as `interrupt` (when not null) is raised.
bool PauseUnlessRaised(const TLinkInterrupt* interrupt, std::chrono::steady_clock::time_point until);
