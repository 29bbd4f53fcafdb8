#include "frame_trace.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "fd_wait.h"

namespace {

// The longest frame line: time, direction, three characters a byte for a full buffer.
constexpr size_t MaxLineBytes = 32 + 3 * 1024;
// Frames come thousands a second; a line at a time would cost a system call each.
constexpr size_t FlushBytes = 1 << 16;
constexpr char HexDigits[] = "0123456789ABCDEF";

} // namespace

TFrameTrace::~TFrameTrace() {
    std::string ignored;
    Close(ignored);
}

void TFrameTrace::Open(int fd, std::string path, const TLinkInterrupt* interrupt) {
    std::string ignored;
    Close(ignored);
    Fd = fd;
    Path = std::move(path);
    Interrupt = interrupt;
    Buffered.clear();
    Buffered.reserve(FlushBytes + MaxLineBytes);
    WriteError = 0;
    Start = Clock::now();
}

void TFrameTrace::Frame(Direction direction, Clock::time_point at, const uint8_t* bytes, size_t count) {
    if (Fd < 0)
        return;
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(at - Start).count();
    char line[MaxLineBytes];
    int length =
        std::snprintf(line, sizeof line, "%lld.%06lld %s", static_cast<long long>(micros / 1'000'000),
                      static_cast<long long>(micros % 1'000'000), direction == Direction::Sent ? "TX" : "RX");
    auto used = static_cast<size_t>(length);
    for (size_t i = 0; i < count && used + 4 < sizeof line; ++i) {
        line[used++] = ' ';
        line[used++] = HexDigits[bytes[i] >> 4];
        line[used++] = HexDigits[bytes[i] & 0x0F];
    }
    line[used++] = '\n';
    Buffered.append(line, used);
    if (Buffered.size() >= FlushBytes)
        Flush();
}

// After the first failure the rest is dropped: the trace is already not whole, and a
// reader that went away must not cost every exchange a failing write.
void TFrameTrace::Flush() {
    if (WriteError == 0 && !WriteAllUnlessRaised(Fd, Buffered.data(), Buffered.size(), Interrupt))
        WriteError = errno;
    Buffered.clear();
}

bool TFrameTrace::Close(std::string& error) {
    if (Fd < 0)
        return true;
    Flush();
    if (::close(Fd) != 0 && WriteError == 0)
        WriteError = errno;
    Fd = -1;
    if (WriteError == 0)
        return true;
    error = Path + ": the trace could not be written whole: " + std::strerror(WriteError);
    return false;
}
