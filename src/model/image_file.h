#pragma once

// The image file: the raw image, no header. Failures are reported through the reporter
// given (none when null) with the file name and the system's reason, and change nothing.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

class IErrorReporter;
class TLinkInterrupt;
class TUdz;

// Held while an image file is renewed (loaded, its journal fetched, written back), so
// that a second renewal of the same file is refused instead of one of them being lost.
// Released when destroyed.
class TImageFileLock {
  public:
    explicit TImageFileLock(int fd) : Fd(fd) {}
    TImageFileLock(TImageFileLock&& other) noexcept : Fd(other.Fd) { other.Fd = -1; }
    TImageFileLock& operator=(TImageFileLock&&) = delete;
    TImageFileLock(const TImageFileLock&) = delete;
    ~TImageFileLock();

  private:
    int Fd;
};

// The image in the file at `path`. Only a regular file of exactly ImageSize bytes is
// taken; anything else (a short or long file, a directory, a pipe, a device, a read kept
// for continuing) is refused with a message naming the file and what it is, without
// waiting on it.
std::optional<std::vector<uint8_t>> ReadImageFile(const std::string& path, IErrorReporter* reporter);
// Replaces the file at `path` by `image`; a pipe's slow reader is waited on only until
// `interrupt` (none when null) is raised.
bool WriteImageFile(const std::string& path, std::span<const uint8_t> image, const TLinkInterrupt* interrupt,
                    IErrorReporter* reporter);
// For the renewal of an image file: refused, with a message, while another program
// renews the same file.
std::optional<TImageFileLock> LockImageFile(const std::string& path, IErrorReporter* reporter);

// A read not yet whole (stopped after phase 1) is not saved: says why through the model's
// reporter and gives true; false for an image that can be saved.
bool RefusesUnfinishedSave(const TUdz& model);

// The image file read into `model` (TUdz::HoldImage, from a file), which then decodes its
// configuration; refused while a read runs. Reported through the model's reporter.
bool LoadImageFile(TUdz& model, const std::string& path);
// The image `model` holds written to `path`; refused while a read runs, and with a message
// while its decodings describe a read not yet whole (the file would hold another image than
// the one the operator sees).
bool SaveImageFile(const TUdz& model, const std::string& path);
