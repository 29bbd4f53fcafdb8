/*
 * Asks whether a terminal is in exclusive mode, or clears that mode, each time through a
 * descriptor of its own that is closed before returning.
 */
#include "exclusive_mode.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// Non-blocking, so that a port without carrier does not hold the open up; not the
// controlling terminal of this process.
int OpenTerminal(const std::string& node) {
    return ::open(node.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}

} // namespace

ExclusiveMode ReadExclusiveMode(const std::string& node) {
    const int fd = OpenTerminal(node);
    if (fd < 0)
        return errno == EBUSY ? ExclusiveMode::On : ExclusiveMode::Unknown;
    int exclusive = 0;
    // The outcome is stored first, so that the descriptor is closed whether or not the ioctl
    // worked.
    const bool asked = ::ioctl(fd, TIOCGEXCL, &exclusive) == 0;
    ::close(fd);
    if (!asked)
        return ExclusiveMode::Unknown;
    return exclusive ? ExclusiveMode::On : ExclusiveMode::Off;
}

bool ReleaseExclusiveMode(const std::string& node, std::string& error) {
    const int fd = OpenTerminal(node);
    if (fd < 0) {
        error = node + ": open: " + std::strerror(errno);
        return false;
    }
    // The error text is built before close, which may overwrite errno.
    const bool released = ::ioctl(fd, TIOCNXCL) == 0;
    if (!released)
        error = node + ": clear exclusive mode: " + std::strerror(errno);
    ::close(fd);
    return released;
}
