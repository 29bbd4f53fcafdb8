#include "busy_port.h"

#include <atomic>

namespace {

// Atomic because ports open on the device threads while the program may still set it.
std::atomic<BusyPortCauseFinder> Finder{nullptr};

} // namespace

void SetBusyPortCauseFinder(BusyPortCauseFinder finder) {
    Finder.store(finder);
}

std::string FindBusyPortCause(const std::string& path) {
    const BusyPortCauseFinder finder = Finder.load();
    return finder ? finder(path) : std::string();
}
