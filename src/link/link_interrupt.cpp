/*
 * Keeps a stop request in two forms: a flag to check and an eventfd that wakes a thread waiting in
 * ppoll. Interrupts can be chained through Also, and Fds gathers the chain's descriptors so that
 * one wait covers them together. PauseUnlessRaised sleeps on those descriptors but takes its
 * answer from Raised().
 */
#include "link_interrupt.h"

#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

TLinkInterrupt::TLinkInterrupt(const TLinkInterrupt* alsoRaisedBy)
    : EventFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), Also(alsoRaisedBy) {}

// Returns how many entries were filled, at most MaxFds; an interrupt without an eventfd is passed
// over and takes no place.
int TLinkInterrupt::Fds(int (&fds)[MaxFds]) const noexcept {
    int count = 0;
    for (const TLinkInterrupt* interrupt = this; interrupt != nullptr && count < MaxFds; interrupt = interrupt->Also) {
        if (interrupt->EventFd >= 0)
            fds[count++] = interrupt->EventFd;
    }
    return count;
}

TLinkInterrupt::~TLinkInterrupt() {
    if (EventFd >= 0)
        ::close(EventFd);
}

void TLinkInterrupt::Raise() noexcept {
    // Set before the write, so that a thread woken by the eventfd does not check too early.
    Flag.store(true, std::memory_order_relaxed);
    if (EventFd >= 0) {
        const uint64_t one = 1;
        (void)!::write(EventFd, &one, sizeof one);
    }
}

bool PauseUnlessRaised(const TLinkInterrupt* interrupt, std::chrono::steady_clock::time_point until) {
    using Clock = std::chrono::steady_clock;
    // What ppoll returns does not matter: after a wake, a signal or a time-out, the flag and the
    // clock are checked afresh, and an early return sleeps only the time left.
    for (;;) {
        if (interrupt != nullptr && interrupt->Raised())
            return false;
        const auto left = until - Clock::now();
        if (left <= Clock::duration::zero())
            return true;
        const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        const timespec timeout{static_cast<time_t>(nanos / 1'000'000'000),
                               static_cast<long>(nanos % 1'000'000'000)};
        int fds[TLinkInterrupt::MaxFds];
        const int count = interrupt != nullptr ? interrupt->Fds(fds) : 0;
        pollfd entries[TLinkInterrupt::MaxFds];
        for (int i = 0; i < count; ++i)
            entries[i] = {fds[i], POLLIN, 0};
        // With no descriptor the call is a plain sleep.
        (void)ppoll(entries, static_cast<nfds_t>(count), &timeout, nullptr);
    }
}
