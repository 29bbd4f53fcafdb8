#pragma once

// The frame trace: one line per frame on the line, "<seconds since the start, 6 decimals>
// TX|RX <bytes in hex separated by blanks>", received bytes as they came (a short or
// corrupted answer shows as it was, an echo with the answer behind it). What to send
// first when a device answers oddly.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

class TLinkInterrupt;

class TFrameTrace {
  public:
    using Clock = std::chrono::steady_clock;
    enum class Direction { Sent, Received };

    TFrameTrace() = default;
    ~TFrameTrace();
    TFrameTrace(const TFrameTrace&) = delete;
    TFrameTrace& operator=(const TFrameTrace&) = delete;

    // Takes `fd`, open for writing the trace at `path`, and closes it in Close; the times
    // count from here. The caller opens it, so that a path from outside (a FIFO no one
    // reads, a folder) is refused before a trace is begun. A pipe whose reader stalls is
    // waited on until `interrupt` (when not null) is raised.
    void Open(int fd, std::string path, const TLinkInterrupt* interrupt = nullptr);
    void Frame(Direction direction, Clock::time_point at, const uint8_t* bytes, size_t count);
    // Writes out what is buffered and closes the file; false with `error` set when any of
    // the trace could not be written.
    bool Close(std::string& error);

  private:
    void Flush();

    int Fd = -1;
    std::string Path;
    std::string Buffered;
    const TLinkInterrupt* Interrupt = nullptr;
    Clock::time_point Start;
    int WriteError = 0;
};
