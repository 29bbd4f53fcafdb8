#include "frame_trace.h"

#include <cerrno>
#include <cstring>

namespace {

// The longest frame line: time, direction, three characters a byte for a full buffer.
constexpr size_t MaxLineBytes = 32 + 3 * 1024;
constexpr size_t FileBuffer = 1 << 16;
constexpr char HexDigits[] = "0123456789ABCDEF";

} // namespace

TFrameTrace::~TFrameTrace() {
    std::string ignored;
    Close(ignored);
}

bool TFrameTrace::Open(const std::string& path, std::string& error) {
    std::string ignored;
    Close(ignored);
    File = std::fopen(path.c_str(), "we");
    if (File == nullptr) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    // Frames come thousands a second; a line at a time would cost a system call each.
    std::setvbuf(File, nullptr, _IOFBF, FileBuffer);
    Path = path;
    WriteError = 0;
    Start = Clock::now();
    return true;
}

void TFrameTrace::Frame(Direction direction, Clock::time_point at, const uint8_t* bytes, size_t count) {
    if (File == nullptr)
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
    if (std::fwrite(line, 1, used, File) != used && WriteError == 0)
        WriteError = errno;
}

bool TFrameTrace::Close(std::string& error) {
    if (File == nullptr)
        return true;
    if (std::fflush(File) != 0 && WriteError == 0)
        WriteError = errno;
    if (std::fclose(File) != 0 && WriteError == 0)
        WriteError = errno;
    File = nullptr;
    if (WriteError == 0)
        return true;
    error = Path + ": the trace could not be written whole: " + std::strerror(WriteError);
    return false;
}
