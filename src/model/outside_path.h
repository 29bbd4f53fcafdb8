#pragma once

// Paths handed in from outside (the command line, a file dialog, a folder to export to)
// may name anything: a FIFO that no one writes or reads, a device, a folder, a link to
// /dev/zero. Every file the tool opens by such a path is opened here: never waiting
// (O_NONBLOCK at the open; opening a FIFO would otherwise wait for its other end for ever),
// never becoming the controlling terminal (O_NOCTTY), looked at with stat before it is
// opened and with fstat after, and refused with its name and what it is when it is not
// what its use needs. Writing such a file whole goes through ReplaceFileWith (safe_file.h).

#include <optional>
#include <string>
#include <sys/stat.h>

#include "safe_file.h"

// A descriptor closed on every way out.
class TFileHandle {
  public:
    TFileHandle() = default;
    explicit TFileHandle(int fd) : Fd(fd) {}
    ~TFileHandle();
    TFileHandle(TFileHandle&& other) noexcept : Fd(other.Release()) {}
    TFileHandle& operator=(TFileHandle&& other) noexcept;
    TFileHandle(const TFileHandle&) = delete;
    TFileHandle& operator=(const TFileHandle&) = delete;

    int Get() const { return Fd; }
    bool Valid() const { return Fd >= 0; }
    int Release();
    // Closes now, so that a failing close is seen; false with errno set.
    bool Close();

  private:
    int Fd = -1;
};

// What a path that is no regular file names, as the refusals say it: "канал (FIFO)",
// "устройство", "папка", "сокет", a link to nothing; nullptr for a regular file.
const char* FileKindName(mode_t mode);

// Opens an existing regular file to read; `info` is what fstat says of it. Anything else
// is refused before it is opened, so that a device behind a link is never even opened:
// the error's Kind names what it is.
std::optional<sFileError> OpenFileToRead(const std::string& path, TFileHandle& file, struct stat& info);

// How a file is written where a path points.
enum class WriteWay {
    Replace, // a regular file or a new name: a whole new file beside it, renamed over it
    InPlace, // a FIFO or a character device (/dev/stdout, /dev/null): written as it is
};

// How `path` is written, found without opening it (opening a FIFO only to look would end
// its reader's input). Refused: a folder, a block device, a socket.
std::optional<sFileError> WriteWayOf(const std::string& path, WriteWay& way);

// Opens a FIFO or a character device to write into as it is. A FIFO that no one reads is
// refused at once. The descriptor stays non-blocking: a reader that stalls is waited on
// only inside WriteAll, which the interrupt given to it ends.
std::optional<sFileError> OpenInPlaceToWrite(const std::string& path, TFileHandle& file);

// Opens `path` to write a stream into as it comes (the frame trace): a regular file is
// created or emptied, a FIFO or character device is written in place.
std::optional<sFileError> OpenStreamToWrite(const std::string& path, TFileHandle& file);

// A folder to write files into, created when missing; refused when the path names
// something else.
std::optional<sFileError> MakeFolderToWriteInto(const std::string& path);
