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

#include "image_file.h"
#include "image_read.h"
#include "outside_path.h"
#include "partial_image.h"
#include "safe_file.h"
#include "udz.h"
#include "utf8.h"

namespace {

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

void ReportFileError(IErrorReporter* reporter, const sFileError& error, const std::string& path) {
    if (reporter)
        reporter->ShowError(ErrorCaption, FromUtf8(DescribeFileError(error, path)));
}

void ReportNotAnImage(IErrorReporter* reporter, const std::string& path, const std::string& what) {
    if (reporter)
        reporter->ShowError(ErrorCaption,
                            FromUtf8("Файл \"" + path + "\" не является образом памяти устройства: " + what));
}

// A pipe or a device named as an image is no image; a folder or a missing file is a
// mistake of the name.
void ReportOpenRefusal(IErrorReporter* reporter, const sFileError& refused, const std::string& path) {
    if (refused.Kind != nullptr && refused.Errno != EISDIR)
        ReportNotAnImage(reporter, path, FileErrorReason(refused));
    else
        ReportFileError(reporter, refused, path);
}

} // namespace

TImageFileLock::~TImageFileLock() {
    if (Fd >= 0)
        ::close(Fd); // releases the lock
}

std::optional<std::vector<uint8_t>> ReadImageFile(const std::string& path, IErrorReporter* reporter) {
    TFileHandle file;
    struct stat info {};
    if (const std::optional<sFileError> refused = OpenFileToRead(path, file, info)) {
        ReportOpenRefusal(reporter, *refused, path);
        return std::nullopt;
    }
    if (HoldsPartialRead(file.Get())) {
        if (reporter)
            reporter->ShowError(ErrorCaption, PartialFileRefusal(path));
        return std::nullopt;
    }
    if (info.st_size != ImageSize) {
        ReportNotAnImage(reporter, path, SizeText(info.st_size));
        return std::nullopt;
    }
    // One byte more than an image, so that a file that changed since fstat is still caught.
    std::vector<uint8_t> buffer(ImageSize + 1);
    const ssize_t size = ReadUpTo(file.Get(), buffer.data(), buffer.size());
    if (size < 0) {
        ReportFileError(reporter, {CannotReadFile, errno}, path);
        return std::nullopt;
    }
    if (size != ImageSize) {
        ReportNotAnImage(reporter, path, SizeText(size));
        return std::nullopt;
    }
    buffer.resize(ImageSize);
    return buffer;
}

bool WriteImageFile(const std::string& path, std::span<const uint8_t> image, const TLinkInterrupt* interrupt,
                    IErrorReporter* reporter) {
    const std::optional<sFileError> error = ReplaceFileWith(path, image, interrupt);
    if (error)
        ReportFileError(reporter, *error, path);
    return !error;
}

std::optional<TImageFileLock> LockImageFile(const std::string& path, IErrorReporter* reporter) {
    for (int attempt = 0; attempt < LockAttempts; ++attempt) {
        TFileHandle file;
        struct stat locked {};
        if (const std::optional<sFileError> refused = OpenFileToRead(path, file, locked)) {
            ReportOpenRefusal(reporter, *refused, path);
            return std::nullopt;
        }
        if (::flock(file.Get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK) {
                ReportFileError(reporter, {"Не удалось заблокировать файл", errno}, path);
            } else if (reporter) {
                reporter->ShowError(
                    ErrorCaption,
                    FromUtf8("Файл \"" + path + "\" сейчас обновляет другая программа; он не изменён"));
            }
            return std::nullopt;
        }
        struct stat named {};
        if (::stat(path.c_str(), &named) == 0 && SameFile(locked, named))
            return TImageFileLock(file.Release());
    }
    ReportFileError(reporter, {"Не удалось заблокировать файл", EAGAIN}, path);
    return std::nullopt;
}

// Into a buffer first, so that a failing read leaves the image held as it was.
bool LoadImageFile(TUdz& model, const std::string& path) {
    if (model.ReadRunning())
        return false;
    const std::optional<std::vector<uint8_t>> image = ReadImageFile(path, model.Reporter());
    if (!image)
        return false;
    model.HoldImage(*image, ImageOrigin::File);
    return true;
}

bool RefusesUnfinishedSave(const TUdz& model) {
    if (!model.DecodesUnfinishedRead())
        return false;
    if (model.Reporter())
        model.Reporter()->ShowError(ErrorCaption, UnfinishedImageNotSavedText);
    return true;
}

bool SaveImageFile(const TUdz& model, const std::string& path) {
    if (model.ReadRunning() || RefusesUnfinishedSave(model))
        return false;
    // A pipe's slow reader is waited on only until the link's interrupt is raised: an
    // ending signal ends the save too.
    return WriteImageFile(path, model.ImageBytes(), model.WatchedInterrupt(), model.Reporter());
}
