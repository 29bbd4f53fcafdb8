#pragma once

// The frame trace: one line per frame on the line, "<seconds since the start, 6 decimals>
// TX|RX <bytes in hex separated by blanks>", received bytes as they came (a short or
// corrupted answer shows as it was, an echo with the answer behind it). What to send
// first when a device answers oddly.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

class TFrameTrace {
  public:
    using Clock = std::chrono::steady_clock;
    enum class Direction { Sent, Received };

    TFrameTrace() = default;
    ~TFrameTrace();
    TFrameTrace(const TFrameTrace&) = delete;
    TFrameTrace& operator=(const TFrameTrace&) = delete;

    // Creates or empties `path`; the times count from here. False with `error` naming the
    // file and the system's reason.
    bool Open(const std::string& path, std::string& error);
    void Frame(Direction direction, Clock::time_point at, const uint8_t* bytes, size_t count);
    // Writes out what is buffered and closes the file; false with `error` set when any of
    // the trace could not be written.
    bool Close(std::string& error);

  private:
    std::FILE* File = nullptr;
    std::string Path;
    Clock::time_point Start;
    int WriteError = 0;
};
