#include "safe_file.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "link/fd_wait.h"
#include "outside_path.h"

bool WriteAll(int fd, const uint8_t* data, size_t size, const TLinkInterrupt* interrupt) {
    return WriteAllUnlessRaised(fd, data, size, interrupt);
}

namespace {

// The name the write really replaces: a symbolic link keeps pointing at its new contents.
std::string ResolvedTarget(const std::string& path) {
    char resolved[PATH_MAX];
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode) && ::realpath(path.c_str(), resolved))
        return resolved;
    return path;
}

// A new file beside `target`, so that the rename stays within one file system.
int CreateTemporaryBeside(const std::string& target, std::string& name) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = target + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

// The replacement keeps the permissions of the file it replaces.
bool KeepModeOf(const std::string& target, int fd) {
    struct stat info {};
    if (::stat(target.c_str(), &info) != 0)
        return true; // a new file: the creation mode and umask decide
    return ::fchmod(fd, info.st_mode & 07777) == 0;
}

bool MayNotWrite(const std::string& target) {
    return ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0 && errno != ENOENT;
}

std::optional<sFileError> WriteInPlace(const std::string& path, std::span<const uint8_t> bytes,
                                       const TLinkInterrupt* interrupt) {
    TFileHandle file;
    if (std::optional<sFileError> refused = OpenInPlaceToWrite(path, file))
        return refused;
    if (!WriteAll(file.Get(), bytes.data(), bytes.size(), interrupt) || !file.Close())
        return sFileError{CannotWriteFile, errno};
    return std::nullopt;
}

std::optional<sFileError> ReplaceRegularFile(const std::string& target, std::span<const uint8_t> bytes) {
    if (MayNotWrite(target))
        return sFileError{CannotOpenFile, errno};
    std::string temporary;
    const int fd = CreateTemporaryBeside(target, temporary);
    if (fd < 0)
        return sFileError{CannotCreateFile, errno};
    bool whole = KeepModeOf(target, fd) && WriteAll(fd, bytes.data(), bytes.size()) && ::fsync(fd) == 0;
    int error = whole ? 0 : errno;
    if (::close(fd) != 0 && whole) {
        whole = false;
        error = errno;
    }
    if (whole && ::rename(temporary.c_str(), target.c_str()) != 0) {
        whole = false;
        error = errno;
    }
    if (whole)
        return std::nullopt;
    ::unlink(temporary.c_str());
    return sFileError{CannotWriteFile, error};
}

} // namespace

std::optional<sFileError> ReplaceFileWith(const std::string& path, std::span<const uint8_t> bytes,
                                          const TLinkInterrupt* interrupt) {
    const std::string target = ResolvedTarget(path);
    WriteWay way = WriteWay::Replace;
    if (std::optional<sFileError> refused = WriteWayOf(target, way))
        return refused;
    // A rename over a FIFO or a device would put a file where the device node was.
    if (way == WriteWay::InPlace)
        return WriteInPlace(target, bytes, interrupt);
    return ReplaceRegularFile(target, bytes);
}

std::optional<sFileError> CheckWritableTarget(const std::string& path, size_t bytes) {
    const std::string target = ResolvedTarget(path);
    WriteWay way = WriteWay::Replace;
    if (std::optional<sFileError> refused = WriteWayOf(target, way))
        return refused;
    if (MayNotWrite(target))
        return sFileError{CannotOpenFile, errno};
    if (way == WriteWay::InPlace)
        return std::nullopt;
    std::string probe;
    const int fd = CreateTemporaryBeside(target, probe);
    if (fd < 0)
        return sFileError{CannotCreateFile, errno};
    // The room is taken for real and given back: a full file system shows now, not after
    // minutes of reading.
    const int reserved = ::posix_fallocate(fd, 0, static_cast<off_t>(bytes));
    ::close(fd);
    ::unlink(probe.c_str());
    if (reserved != 0 && reserved != EOPNOTSUPP && reserved != EINVAL)
        return sFileError{CannotWriteFile, reserved};
    return std::nullopt;
}

std::string FileErrorReason(const sFileError& error) {
    if (error.Kind == nullptr)
        return std::strerror(error.Errno);
    const std::string kind = std::string("это ") + error.Kind;
    // The system's own words for a folder are what the operator may search for.
    return error.Errno == EISDIR ? kind + " (" + std::strerror(EISDIR) + ")" : kind;
}

std::string DescribeFileError(const sFileError& error, const std::string& path) {
    return std::string(error.What) + " \"" + path + "\": " + FileErrorReason(error);
}
