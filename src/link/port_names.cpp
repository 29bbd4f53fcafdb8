/*
 * Finds an adapter's stable name by comparing device numbers, not link texts: the given path and
 * each directory entry are resolved with stat until two lead to the same device.
 */
#include "port_names.h"

#include <dirent.h>
#include <memory>
#include <sys/stat.h>

#include "serial_port.h"

namespace {

// The device a path leads to, through links; false when there is none.
bool DeviceOf(const std::string& path, dev_t& device) {
    struct stat info {};
    // stat follows links, so a by-id link yields the number of the tty behind it.
    if (::stat(path.c_str(), &info) != 0 || !S_ISCHR(info.st_mode))
        return false;
    device = info.st_rdev;
    return true;
}

bool IsInDirectory(const std::string& path, const std::string& directory) {
    // The slash keeps "/dev/serial/by-id2/x" from passing as inside "/dev/serial/by-id".
    return path.size() > directory.size() && path.compare(0, directory.size(), directory) == 0 &&
           path[directory.size()] == '/';
}

} // namespace

std::string StablePortName(const std::string& devicePath, const std::string& directory) {
    const std::string path = SerialPort::DevicePath(devicePath);
    dev_t device{};
    if (!DeviceOf(path, device))
        return {};
    // Tested after DeviceOf, so a stable name whose adapter is unplugged gives an empty result.
    if (IsInDirectory(path, directory))
        return path;
    const std::unique_ptr<DIR, int (*)(DIR*)> entries(::opendir(directory.c_str()), ::closedir);
    if (!entries)
        return {}; // no adapter with a stable name is plugged in
    while (const dirent* entry = ::readdir(entries.get())) {
        const std::string candidate = directory + "/" + entry->d_name;
        dev_t other{};
        if (entry->d_name[0] != '.' && DeviceOf(candidate, other) && other == device)
            return candidate;
    }
    return {};
}
