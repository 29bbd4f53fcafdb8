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

} // namespace

TImageFileLock::~TImageFileLock() {
    if (Fd >= 0)
        ::close(Fd); // releases the lock
}

bool TUdz::LoadImageFile(const std::string& path) {
    if (Reading)
        return false;
    TFileHandle file;
    struct stat info {};
    if (const std::optional<sFileError> refused = OpenFileToRead(path, file, info)) {
        ReportOpenRefusal(*refused, path);
        return false;
    }
    if (HoldsPartialRead(file.Get())) {
        if (Errors)
            Errors->ShowError(ErrorCaption, PartialFileRefusal(path));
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
        ReportFileError({CannotReadFile, errno}, path);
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
    std::copy_n(bytes.begin(), taken, HeldImage.begin());
    std::fill(HeldImage.begin() + taken, HeldImage.begin() + ImageSize, uint8_t{0});
    UnfinishedReadDecoded = false; // the decodings now describe this image
    UnfinishedBytes.reset();
    Loaded = true;
    HeldOrigin = origin;
    ++Changes;
    DecodeConfig();
}

bool TUdz::SaveImageFile(const std::string& path) {
    if (Reading)
        return false;
    // The journal shown is then that of a read not yet whole, not of the image held: the
    // file would hold another image than the one the operator sees.
    if (UnfinishedReadDecoded) {
        if (Errors)
            Errors->ShowError(ErrorCaption, UnfinishedImageNotSavedText);
        return false;
    }
    // A pipe's slow reader is waited on only until the link's interrupt is raised: an
    // ending signal ends the save too.
    const std::optional<sFileError> error = ReplaceFileWith(path, std::span<const uint8_t>(HeldImage), WatchedInterrupt());
    if (error)
        ReportFileError(*error, path);
    return !error;
}

std::optional<TImageFileLock> TUdz::LockImageFile(const std::string& path) const {
    for (int attempt = 0; attempt < LockAttempts; ++attempt) {
        TFileHandle file;
        struct stat locked {};
        if (const std::optional<sFileError> refused = OpenFileToRead(path, file, locked)) {
            ReportOpenRefusal(*refused, path);
            return std::nullopt;
        }
        if (::flock(file.Get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK) {
                ReportFileError({"Не удалось заблокировать файл", errno}, path);
            } else if (Errors) {
                Errors->ShowError(
                    ErrorCaption,
                    FromUtf8("Файл \"" + path + "\" сейчас обновляет другая программа; он не изменён"));
            }
            return std::nullopt;
        }
        struct stat named {};
        if (::stat(path.c_str(), &named) == 0 && SameFile(locked, named))
            return TImageFileLock(file.Release());
    }
    ReportFileError({"Не удалось заблокировать файл", EAGAIN}, path);
    return std::nullopt;
}

// A pipe or a device named as an image is no image; a folder or a missing file is a
// mistake of the name.
void TUdz::ReportOpenRefusal(const sFileError& refused, const std::string& path) const {
    if (refused.Kind != nullptr && refused.Errno != EISDIR)
        ReportNotAnImage(path, FileErrorReason(refused));
    else
        ReportFileError(refused, path);
}

void TUdz::ReportNotAnImage(const std::string& path, const std::string& what) const {
    if (Errors)
        Errors->ShowError(ErrorCaption,
                            FromUtf8("Файл \"" + path + "\" не является образом памяти устройства: " + what));
}

void TUdz::ReportFileError(const sFileError& error, const std::string& path) const {
    if (Errors)
        Errors->ShowError(ErrorCaption, FromUtf8(DescribeFileError(error, path)));
}
