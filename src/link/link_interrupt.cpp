#include "link_interrupt.h"

#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

TLinkInterrupt::TLinkInterrupt() : EventFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

TLinkInterrupt::~TLinkInterrupt() {
    if (EventFd >= 0)
        ::close(EventFd);
}

void TLinkInterrupt::Raise() noexcept {
    Flag.store(true, std::memory_order_relaxed);
    if (EventFd >= 0) {
        const uint64_t one = 1;
        (void)!::write(EventFd, &one, sizeof one);
    }
}

bool PauseUnlessRaised(const TLinkInterrupt* interrupt, std::chrono::steady_clock::time_point until) {
    using Clock = std::chrono::steady_clock;
    for (;;) {
        if (interrupt != nullptr && interrupt->Raised())
            return false;
        const auto left = until - Clock::now();
        if (left <= Clock::duration::zero())
            return true;
        const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        const timespec timeout{static_cast<time_t>(nanos / 1'000'000'000),
                               static_cast<long>(nanos % 1'000'000'000)};
        pollfd entry{interrupt != nullptr ? interrupt->Fd() : -1, POLLIN, 0};
        // A negative descriptor is skipped: the call is then a plain sleep.
        (void)ppoll(&entry, 1, &timeout, nullptr);
    }
}
