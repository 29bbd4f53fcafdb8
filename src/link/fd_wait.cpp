/*
 * Waits on a descriptor and the interrupt's own descriptors in a single ppoll, and builds a
 * complete write on top of that. WaitForFd sorts the outcome into an FdReadiness, WaitForRoom
 * turns this into true or false with an errno, and WriteAllUnlessRaised calls it whenever a
 * non-blocking write finds no room. The deadline is a point in time, so a wait taken up again
 * after a signal does not grow longer.
 */
#include "fd_wait.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <unistd.h>

#include "link_interrupt.h"

namespace {

timespec ToTimespec(std::chrono::steady_clock::duration duration) {
    using namespace std::chrono;
    // A deadline already past becomes zero, so ppoll still looks once at what is ready; a negative
    // time would be refused with EINVAL. 1.5 s gives {1, 500000000}.
    const auto nanos = std::max(duration_cast<nanoseconds>(duration), nanoseconds::zero());
    return timespec{static_cast<time_t>(nanos.count() / 1'000'000'000),
                    static_cast<long>(nanos.count() % 1'000'000'000)};
}

} // namespace

FdReadiness WaitForFd(int fd, short events, std::chrono::steady_clock::time_point deadline,
                      const TLinkInterrupt* interrupt) {
    int interruptFds[TLinkInterrupt::MaxFds];
    const int interrupts = interrupt != nullptr ? interrupt->Fds(interruptFds) : 0;
    // Entry 0 is the caller's descriptor; the interrupt's follow from index 1, and the count given
    // to ppoll leaves out the unused ones.
    pollfd entries[1 + TLinkInterrupt::MaxFds] = {{fd, events, 0}};
    for (int i = 0; i < interrupts; ++i)
        entries[1 + i] = {interruptFds[i], POLLIN, 0};
    for (;;) {
        if (interrupt != nullptr && interrupt->Raised())
            return FdReadiness::Interrupted;
        const timespec timeout = ToTimespec(deadline - std::chrono::steady_clock::now());
        const int ready = ppoll(entries, static_cast<nfds_t>(1 + interrupts), &timeout, nullptr);
        if (ready < 0 && errno == EINTR)
            continue; // the flag above tells a stop request from any other signal
        if (ready < 0)
            return FdReadiness::Failed;
        if (ready == 0)
            return FdReadiness::TimedOut;
        // Looked at before the caller's descriptor: when both are ready at once, the stop request
        // wins over the data.
        for (int i = 0; i < interrupts; ++i) {
            if (entries[1 + i].revents != 0)
                return FdReadiness::Interrupted;
        }
        if ((entries[0].revents & POLLNVAL) != 0)
            return FdReadiness::Failed;
        if ((entries[0].revents & events) != 0)
            return FdReadiness::Ready;
        return FdReadiness::HungUp;
    }
}

namespace {

// Room in a full pipe is waited for in stretches; the interrupt ends any of them at once.
constexpr auto RoomWaitStretch = std::chrono::hours(1);

// False with errno set when no room will come.
bool WaitForRoom(int fd, const TLinkInterrupt* interrupt) {
    for (;;) {
        switch (WaitForFd(fd, POLLOUT, std::chrono::steady_clock::now() + RoomWaitStretch, interrupt)) {
        case FdReadiness::Ready:
            return true;
        case FdReadiness::TimedOut:
            continue;
        case FdReadiness::Interrupted:
            errno = EINTR;
            return false;
        case FdReadiness::HungUp:
            errno = EPIPE;
            return false;
        case FdReadiness::Failed:
            return false;
        }
    }
}

} // namespace

bool WriteAllUnlessRaised(int fd, const void* data, size_t size, const TLinkInterrupt* interrupt) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size);
        // A signal that did not raise the interrupt only repeats the write; once it is raised,
        // EINTR falls through to the failure below with errno kept.
        if (n < 0 && errno == EINTR && (interrupt == nullptr || !interrupt->Raised()))
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!WaitForRoom(fd, interrupt))
                return false;
            continue;
        }
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        // After a short write the rest goes next: of 100 bytes with 60 taken, 40 remain, starting
        // at byte 60.
        bytes += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}
