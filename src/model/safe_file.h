#pragma once

// Writing files so that a failure never leaves a half-written file where a whole one
// stood, and checking a target before a long read is spent on it. Paths from outside are
// looked at and opened through outside_path.h.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

class TLinkInterrupt;

// A failed file step: what failed (a Russian text for the operator) and errno; for a path
// that names the wrong kind of thing (a FIFO, a device, a folder), what it is instead.
struct sFileError {
    const char* What;
    int Errno;
    const char* Kind = nullptr; // "канал (FIFO)", "устройство", "папка", ...
};

inline constexpr const char* CannotOpenFile = "Не удалось открыть файл";
inline constexpr const char* CannotCreateFile = "Не удалось создать файл";
inline constexpr const char* CannotReadFile = "Не удалось прочитать файл";
inline constexpr const char* CannotWriteFile = "Не удалось записать файл";

// Writes `bytes` as the whole of `path`. A regular file (or a new name) is replaced: the
// bytes go to a temporary file beside it, synced, then renamed over it, keeping the old
// file's permissions; the old file stays until the new one is whole on disk, and the
// temporary file is removed on every failure. A file the user may not write to is left
// alone. A FIFO with a reader or a character device is written in place, waiting for a
// slow reader until `interrupt` (when not null) is raised; a FIFO no one reads, a folder,
// a block device and a socket are refused.
std::optional<sFileError> ReplaceFileWith(const std::string& path, std::span<const uint8_t> bytes,
                                          const TLinkInterrupt* interrupt = nullptr);

// Whether `bytes` more bytes (and files beside it) can be written where `path` goes: its
// folder exists and takes new files, the file system has the room, and an existing `path`
// is a file the user may write to or something written in place, not a folder, a block
// device or a socket. Nothing is left behind, and nothing but a probe beside it is opened.
std::optional<sFileError> CheckWritableTarget(const std::string& path, size_t bytes);

// Writes all `size` bytes to `fd`, through short writes and interrupted calls, waiting for
// room in a non-blocking pipe until `interrupt` (when not null) is raised; false with
// errno set (EIO for a write that took nothing).
bool WriteAll(int fd, const uint8_t* data, size_t size, const TLinkInterrupt* interrupt = nullptr);

// "это канал (FIFO)" for a path of the wrong kind ("это папка (Is a directory)"), else the
// system's reason.
std::string FileErrorReason(const sFileError& error);
// "<what> "<path>": <reason>".
std::string DescribeFileError(const sFileError& error, const std::string& path);
