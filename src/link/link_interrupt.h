#pragma once

// A stop request that a signal handler may raise: a flag and an eventfd that the link's
// waits watch beside the port, so a wait for an answer or a retry pause ends at once.
// Raise() is async-signal-safe (an atomic store and a write(2)).

#include <atomic>

class TLinkInterrupt {
  public:
    // One that counts as raised as soon as `alsoRaisedBy` (when not null, outliving this
    // one) is: the cancel of one operation, which the program's ending signals raise too.
    explicit TLinkInterrupt(const TLinkInterrupt* alsoRaisedBy = nullptr);
    ~TLinkInterrupt();
    TLinkInterrupt(const TLinkInterrupt&) = delete;
    TLinkInterrupt& operator=(const TLinkInterrupt&) = delete;

    void Raise() noexcept;
    bool Raised() const noexcept {
        return Flag.load(std::memory_order_relaxed) || (Also != nullptr && Also->Raised());
    }
    // Readable once raised; -1 when no eventfd could be made (the flag alone then serves,
    // tested between waits).
    int Fd() const noexcept { return EventFd; }
    // The descriptors a wait watches beside its own, readable once this is raised: this
    // one's and those of the one it follows. Their count (at most MaxFds).
    static constexpr int MaxFds = 4;
    int Fds(int (&fds)[MaxFds]) const noexcept;

  private:
    static_assert(std::atomic<bool>::is_always_lock_free, "raised from a signal handler");
    std::atomic<bool> Flag{false};
    int EventFd = -1;
    const TLinkInterrupt* const Also;
};

#include <chrono>

// Waits until `until`; false as soon as `interrupt` (when not null) is raised.
bool PauseUnlessRaised(const TLinkInterrupt* interrupt, std::chrono::steady_clock::time_point until);
