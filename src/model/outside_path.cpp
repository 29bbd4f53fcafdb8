/*
 * Opens files for reading or writing and makes folders, refusing paths whose kind of file does not
 * fit. Functions that can refuse return an sFileError, or nullopt on success, and the caller's
 * handle is assigned only after the last check has passed. Until then a local TFileHandle owns the
 * descriptor and closes it on an early return. OpenStreamToWrite asks WriteWayOf how a path is to
 * be written, then hands FIFOs and character devices to OpenInPlaceToWrite and creates or empties
 * a regular file itself.
 */
#include "outside_path.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr const char* CannotMakeFolder = "Не удалось создать папку";
constexpr const char* FifoWithoutReader = "канал (FIFO), который никто не читает";

// Never wait for the other end of a FIFO, never take a terminal, never leak into a child.
constexpr int OutsideOpenFlags = O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// Device and inode together identify a file, whatever path or link led to it.
bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

sFileError WrongKind(const char* what, mode_t mode) {
    return {what, S_ISDIR(mode) ? EISDIR : EINVAL, FileKindName(mode)};
}

// Block devices are left out, so they are refused for writing along with folders and sockets.
bool WrittenInPlace(mode_t mode) {
    return S_ISFIFO(mode) || S_ISCHR(mode);
}

} // namespace

TFileHandle::~TFileHandle() {
    if (Fd >= 0)
        ::close(Fd);
}

TFileHandle& TFileHandle::operator=(TFileHandle&& other) noexcept {
    // Without this test a self-assignment would close the descriptor and then keep its number.
    if (this != &other) {
        if (Fd >= 0)
            ::close(Fd);
        Fd = other.Release();
    }
    return *this;
}

// Ownership passes to the caller, who must close the descriptor; the handle becomes empty and its
// destructor does nothing.
int TFileHandle::Release() {
    const int fd = Fd;
    Fd = -1;
    return fd;
}

// The handle is emptied before the close, so a failed close is not tried again by the destructor
// on a number that may already be reused. An empty handle gives false.
bool TFileHandle::Close() {
    return ::close(Release()) == 0;
}

// Null means a regular file, which needs no name; a caller that refuses one must supply its own
// words.
const char* FileKindName(mode_t mode) {
    if (S_ISREG(mode))
        return nullptr;
    if (S_ISDIR(mode))
        return "папка";
    if (S_ISFIFO(mode))
        return "канал (FIFO)";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "устройство";
    if (S_ISSOCK(mode))
        return "сокет";
    if (S_ISLNK(mode)) // as lstat sees a link whose target is missing
        return "ссылка на несуществующий файл";
    return "не обычный файл";
}

std::optional<sFileError> OpenFileToRead(const std::string& path, TFileHandle& file, struct stat& info) {
    // The kind is looked at before opening, since merely opening a device or a FIFO can have
    // effects. stat follows links, so a link to a regular file is accepted.
    if (::stat(path.c_str(), &info) != 0)
        return sFileError{CannotOpenFile, errno};
    if (!S_ISREG(info.st_mode))
        return WrongKind(CannotOpenFile, info.st_mode);
    // The first look is kept aside because fstat overwrites `info`, which on success describes the
    // opened file.
    const struct stat looked = info;
    TFileHandle opened(::open(path.c_str(), O_RDONLY | OutsideOpenFlags));
    if (!opened.Valid())
        return sFileError{CannotOpenFile, errno};
    // errno is copied into the result before `opened` is destroyed, so its close cannot change the
    // reported error.
    if (::fstat(opened.Get(), &info) != 0)
        return sFileError{CannotReadFile, errno};
    // Something else put in its place between the look and the open.
    if (!S_ISREG(info.st_mode))
        return WrongKind(CannotOpenFile, info.st_mode);
    if (!SameFile(info, looked))
        return sFileError{CannotOpenFile, EAGAIN};
    file = std::move(opened);
    return std::nullopt;
}

// `way` is set on each path, refusals included, and becomes InPlace for a FIFO or character device
// alone.
std::optional<sFileError> WriteWayOf(const std::string& path, WriteWay& way) {
    struct stat info {};
    way = WriteWay::Replace;
    if (::stat(path.c_str(), &info) != 0)
        return std::nullopt; // a new file, or a folder that is not there: the write says which
    if (S_ISREG(info.st_mode))
        return std::nullopt;
    if (!WrittenInPlace(info.st_mode))
        return WrongKind(CannotWriteFile, info.st_mode);
    way = WriteWay::InPlace;
    return std::nullopt;
}

std::optional<sFileError> OpenInPlaceToWrite(const std::string& path, TFileHandle& file) {
    TFileHandle opened(::open(path.c_str(), O_WRONLY | OutsideOpenFlags));
    if (!opened.Valid()) {
        // A non-blocking open for writing fails with ENXIO when no process has the FIFO open for
        // reading.
        if (errno == ENXIO)
            return sFileError{CannotOpenFile, ENXIO, FifoWithoutReader};
        return sFileError{CannotOpenFile, errno};
    }
    struct stat info {};
    if (::fstat(opened.Get(), &info) != 0)
        return sFileError{CannotOpenFile, errno};
    // The path may have changed since WriteWayOf looked, so the open descriptor decides. A regular
    // file is refused here as well.
    if (!WrittenInPlace(info.st_mode))
        return WrongKind(CannotWriteFile, info.st_mode);
    // A device that takes nothing (/dev/full) refuses even an empty write: found now, not
    // after a read of minutes.
    if (::write(opened.Get(), "", 0) < 0)
        return sFileError{CannotWriteFile, errno};
    file = std::move(opened);
    return std::nullopt;
}

std::optional<sFileError> OpenStreamToWrite(const std::string& path, TFileHandle& file) {
    WriteWay way = WriteWay::Replace;
    if (const std::optional<sFileError> refused = WriteWayOf(path, way))
        return refused;
    if (way == WriteWay::InPlace)
        return OpenInPlaceToWrite(path, file);
    // O_TRUNC empties an existing file at once, so its old contents are gone even if a later step
    // fails. The umask narrows 0666.
    TFileHandle opened(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | OutsideOpenFlags, 0666));
    if (!opened.Valid())
        return sFileError{CannotCreateFile, errno};
    struct stat info {};
    if (::fstat(opened.Get(), &info) != 0)
        return sFileError{CannotOpenFile, errno};
    // A FIFO or character device that took the path's place after WriteWayOf is still accepted.
    if (!S_ISREG(info.st_mode) && !WrittenInPlace(info.st_mode))
        return WrongKind(CannotWriteFile, info.st_mode);
    file = std::move(opened);
    return std::nullopt;
}

std::optional<sFileError> MakeFolderToWriteInto(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode))
            return std::nullopt;
        const char* kind = FileKindName(info.st_mode);
        return sFileError{CannotMakeFolder, ENOTDIR, kind != nullptr ? kind : "файл, а не папка"};
    }
    // Only a missing path leads to making a folder; other failures, such as a denied search, are
    // reported as they are.
    if (errno != ENOENT)
        return sFileError{CannotMakeFolder, errno};
    // Its parents are made as `mkdir -p` makes them; each refuses what is no folder.
    const size_t parentEnd = path.find_last_of('/', path.find_last_not_of('/'));
    if (parentEnd != std::string::npos && parentEnd > 0) {
        if (std::optional<sFileError> parent = MakeFolderToWriteInto(path.substr(0, parentEnd)))
            return parent;
    }
    // EEXIST is accepted because another process may have made the folder since the stat above.
    if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST)
        return sFileError{CannotMakeFolder, errno};
    return std::nullopt;
}
