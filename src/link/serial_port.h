#pragma once

// A serial port over POSIX termios: exclusive open, raw 8-bit line settings, writes and
// reads bounded by a monotonic clock. Knows nothing of what the bytes mean.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

class SerialPort {
  public:
    using Clock = std::chrono::steady_clock;

    enum class Parity { None, Even, Odd };

    struct Settings {
        int32_t BitsPerSecond = 19200;
        Parity LineParity = Parity::None;
        bool TwoStopBits = false;
    };

    SerialPort() = default;
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;
    ~SerialPort() { Close(); }

    // "/dev/" + name, or the name itself when it is an absolute path.
    static std::string DevicePath(const std::string& name);

    // Opens and configures the port for this process alone. On failure nothing stays
    // open and `error` names the path, the step and strerror(errno).
    bool Open(const std::string& path, const Settings& settings, std::string& error);
    void Close();
    bool IsOpen() const { return Fd >= 0; }

    // Discards whatever waits in both directions.
    bool Purge();
    // Writes all of `data` unless `deadline` passes first.
    bool Write(const uint8_t* data, size_t count, Clock::time_point deadline);
    // Reads up to `count` bytes, waiting for the first one until `deadline`. Returns the
    // number read: 0 when nothing came in time, -1 when the port failed or went away.
    long ReadSome(uint8_t* data, size_t count, Clock::time_point deadline);

  private:
    bool Configure(const Settings& settings, std::string& error);
    bool WaitFor(short events, Clock::time_point deadline);

    int Fd = -1;
};
