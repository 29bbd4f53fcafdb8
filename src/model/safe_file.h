#pragma once

// Writing files so that a failure never leaves a half-written file where a whole one
// stood, and checking a target before a long read is spent on it.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

// A failed file step: what failed (a Russian text for the operator) and errno.
struct sFileError {
    const char* What;
    int Errno;
};

// Replaces `path` with `bytes`: written to a temporary file beside it, synced, then
// renamed over it, keeping the old file's permissions; the old file stays until the new one
// is whole on disk, and the temporary file is removed on every failure. A file the user may
// not write to is left alone.
std::optional<sFileError> ReplaceFileWith(const std::string& path, std::span<const uint8_t> bytes);

// Whether `bytes` more bytes (and files beside it) can be written where `path` goes: its
// folder exists and takes new files, the file system has the room, and an existing `path`
// is a file the user may write to, not a folder. Nothing is left behind.
std::optional<sFileError> CheckWritableTarget(const std::string& path, size_t bytes);

// Writes all `size` bytes to `fd`, through short writes and interrupted calls; false with
// errno set (EIO for a write that took nothing).
bool WriteAll(int fd, const uint8_t* data, size_t size);

// "<what> "<path>": <system's reason>".
std::string DescribeFileError(const sFileError& error, const std::string& path);
