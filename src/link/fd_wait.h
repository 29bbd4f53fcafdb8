#pragma once

// Waiting for a descriptor on a monotonic clock, as every transport of the link does: until
// it is ready, the deadline passes or the link's interrupt is raised.

#include <chrono>
#include <cstddef>

class TLinkInterrupt;

enum class FdReadiness {
    Ready,       // one of the events asked for (bytes that came before a hang-up included)
    HungUp,      // POLLHUP or POLLERR alone
    TimedOut,    // the deadline passed first
    Interrupted, // the interrupt was raised
    Failed,      // the wait itself failed (errno tells why) or the descriptor is not open
};

// Waits for `events` (POLLIN, POLLOUT) on `fd`; `interrupt` may be null.
FdReadiness WaitForFd(int fd, short events, std::chrono::steady_clock::time_point deadline,
                      const TLinkInterrupt* interrupt);

// Writes all `size` bytes to `fd` through short writes and interrupted calls. A descriptor
// kept non-blocking (a pipe handed in from outside, whose reader may stall) is waited on for
// room, for as long as it takes unless `interrupt` (when not null) is raised. False with
// errno set: EINTR when the interrupt ended the wait, EPIPE when the reader went away, EIO
// for a write that took nothing.
bool WriteAllUnlessRaised(int fd, const void* data, size_t size, const TLinkInterrupt* interrupt);
