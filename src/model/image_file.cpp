#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "image_read.h"
#include "partial_image.h"
#include "safe_file.h"
#include "udz.h"
#include "utf8.h"

namespace {

// Closes a descriptor on every way out.
class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : Fd(fd) {}
    ~FileDescriptor() {
        if (Fd >= 0)
            ::close(Fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int Get() const { return Fd; }
    bool Valid() const { return Fd >= 0; }
    int Release() {
        const int fd = Fd;
        Fd = -1;
        return fd;
    }
    // Closes now, so that a failing close is seen; errno tells why.
    bool Close() {
        const int fd = Fd;
        Fd = -1;
        return ::close(fd) == 0;
    }

  private:
    int Fd;
};

// Reads up to `size` bytes; a short count means the end of the file. -1 on error.
ssize_t ReadUpTo(int fd, uint8_t* buffer, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, buffer + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

bool WriteImageTo(FileDescriptor& file, const uint8_t* image) {
    return WriteAll(file.Get(), image, ImageSize) && ::fsync(file.Get()) == 0 && file.Close();
}

// A device or pipe as target (/dev/stdout, a FIFO) cannot be replaced by a rename; it is
// written in place. Regular files and new names go through a temporary file.
bool IsSpecialFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode);
}

// The name the save really replaces: a symbolic link keeps pointing at its new contents.
std::string ResolvedTarget(const std::string& path) {
    char resolved[PATH_MAX];
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode) && ::realpath(path.c_str(), resolved))
        return resolved;
    return path;
}

// A new file beside `target`, so that the rename stays within one file system.
FileDescriptor CreateTemporaryBeside(const std::string& target, std::string& name) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = target + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return FileDescriptor(fd);
    }
    return FileDescriptor(-1);
}

// The replacement keeps the permissions of the file it replaces.
bool KeepModeOf(const std::string& target, const FileDescriptor& file) {
    struct stat info {};
    if (::stat(target.c_str(), &info) != 0)
        return true; // a new file: the creation mode and umask decide
    return ::fchmod(file.Get(), info.st_mode & 07777) == 0;
}

struct FileError {
    const char* What;
    int Errno;
};

// Opening a pipe that no one reads would wait for a reader for ever: it is opened without
// waiting (and refused when no reader is there), then written as usual.
std::optional<FileError> WriteInPlace(const std::string& path, const uint8_t* image) {
    FileDescriptor file(::open(path.c_str(), O_WRONLY | O_TRUNC | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file.Valid())
        return FileError{"Не удалось записать файл", errno};
    const int flags = ::fcntl(file.Get(), F_GETFL);
    if (flags < 0 || ::fcntl(file.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0 ||
        !WriteAll(file.Get(), image, ImageSize) || !file.Close())
        return FileError{"Не удалось записать файл", errno};
    return std::nullopt;
}

// The old file stays in place until the new one is whole on disk: a full disk or a lost
// mount must not leave a truncated image where a good one stood.
std::optional<FileError> ReplaceFile(const std::string& path, const uint8_t* image) {
    const std::string target = ResolvedTarget(path);
    // The rename would replace a file we may not write to; such a file stays as it is.
    if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0 && errno != ENOENT)
        return FileError{"Не удалось открыть файл", errno};
    std::string temporary;
    FileDescriptor file = CreateTemporaryBeside(target, temporary);
    if (!file.Valid())
        return FileError{"Не удалось создать файл", errno};
    if (!KeepModeOf(target, file) || !WriteImageTo(file, image) ||
        ::rename(temporary.c_str(), target.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        return FileError{"Не удалось записать файл", error};
    }
    return std::nullopt;
}

// What a file that is not a regular file is, for the message that refuses it.
std::string KindOf(mode_t mode) {
    if (S_ISFIFO(mode))
        return "канал (FIFO)";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "устройство";
    if (S_ISSOCK(mode))
        return "сокет";
    return "не обычный файл";
}

std::string SizeText(long long size) {
    return "его размер " + std::to_string(size) + " байт, а образ занимает ровно " +
           std::to_string(ImageSize) + " байт";
}

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A renewal replaces the file by a new one; a lock taken on the old one meanwhile guards
// nothing, so a lock is tried a few times on whatever the name names.
constexpr int LockAttempts = 5;

// A read kept for resuming is never taken for an image: its own header says so.
bool HoldsPartialRead(int fd) {
    uint8_t head[64] = {};
    const ssize_t size = ::pread(fd, head, sizeof head, 0);
    return size > 0 && IsPartialFileHead({head, static_cast<size_t>(size)});
}

} // namespace

TImageFileLock::~TImageFileLock() {
    if (Fd >= 0)
        ::close(Fd); // releases the lock
}

bool TUdz::LoadImageFile(const std::string& path) {
    if (Reading)
        return false;
    // Without O_NONBLOCK opening a pipe waits for a writer, for ever when none comes; a
    // device given by mistake must not become the controlling terminal either.
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file.Valid()) {
        ReportFileError("Не удалось открыть файл", path, errno);
        return false;
    }
    struct stat info {};
    if (::fstat(file.Get(), &info) != 0) {
        ReportFileError("Не удалось прочитать файл", path, errno);
        return false;
    }
    if (S_ISDIR(info.st_mode)) {
        ReportFileError("Не удалось открыть файл", path, EISDIR);
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        ReportNotAnImage(path, "это " + KindOf(info.st_mode));
        return false;
    }
    if (HoldsPartialRead(file.Get())) {
        if (Reporter)
            Reporter->ShowError(ErrorCaption, PartialFileRefusal(path));
        return false;
    }
    if (info.st_size != ImageSize) {
        ReportNotAnImage(path, SizeText(info.st_size));
        return false;
    }
    // Into a buffer first, so that a failing read leaves the image as it was; one byte
    // more than an image, so that a file that changed since fstat is still caught.
    std::vector<uint8_t> buffer(ImageSize + 1);
    const ssize_t size = ReadUpTo(file.Get(), buffer.data(), buffer.size());
    if (size < 0) {
        ReportFileError("Не удалось прочитать файл", path, errno);
        return false;
    }
    if (size != ImageSize) {
        ReportNotAnImage(path, SizeText(size));
        return false;
    }
    HoldImage(std::span(buffer).first(ImageSize), ImageOrigin::File);
    return true;
}

void TUdz::HoldImage(std::span<const uint8_t> bytes, ImageOrigin origin) {
    const size_t taken = std::min<size_t>(bytes.size(), ImageSize);
    std::copy_n(bytes.begin(), taken, Image);
    std::fill(Image + taken, Image + ImageSize, uint8_t{0});
    UnfinishedReadDecoded = false; // the decodings now describe this image
    ImageLoaded = true;
    Origin = origin;
    ++ImageChanges;
    DecodeConfig();
}

bool TUdz::SaveImageFile(const std::string& path) {
    if (Reading)
        return false;
    // The journal shown is then that of a read not yet whole, not of the image held: the
    // file would hold another image than the one the operator sees.
    if (UnfinishedReadDecoded) {
        if (Reporter)
            Reporter->ShowError(ErrorCaption, UnfinishedImageNotSavedText);
        return false;
    }
    const std::optional<FileError> error =
        IsSpecialFile(path) ? WriteInPlace(path, Image) : ReplaceFile(path, Image);
    if (error)
        ReportFileError(error->What, path, error->Errno);
    return !error;
}

std::optional<TImageFileLock> TUdz::LockImageFile(const std::string& path) const {
    for (int attempt = 0; attempt < LockAttempts; ++attempt) {
        FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (!file.Valid()) {
            ReportFileError("Не удалось открыть файл", path, errno);
            return std::nullopt;
        }
        if (::flock(file.Get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK) {
                ReportFileError("Не удалось заблокировать файл", path, errno);
            } else if (Reporter) {
                Reporter->ShowError(
                    ErrorCaption,
                    FromUtf8("Файл \"" + path + "\" сейчас обновляет другая программа; он не изменён"));
            }
            return std::nullopt;
        }
        struct stat locked {
        }, named{};
        if (::fstat(file.Get(), &locked) == 0 && ::stat(path.c_str(), &named) == 0 && SameFile(locked, named))
            return TImageFileLock(file.Release());
    }
    ReportFileError("Не удалось заблокировать файл", path, EAGAIN);
    return std::nullopt;
}

void TUdz::ReportNotAnImage(const std::string& path, const std::string& what) const {
    if (Reporter)
        Reporter->ShowError(ErrorCaption,
                            FromUtf8("Файл \"" + path + "\" не является образом памяти устройства: " + what));
}

void TUdz::ReportFileError(const char* what, const std::string& path, int error) const {
    if (!Reporter)
        return;
    const std::string text = std::string(what) + " \"" + path + "\": " + std::strerror(error);
    Reporter->ShowError(ErrorCaption, FromUtf8(text));
}
