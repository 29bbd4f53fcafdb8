#pragma once

// A serial port over POSIX termios: exclusive open, raw 8-bit line settings, writes and
// reads bounded by a monotonic clock, a port that went away told from a quiet one.
// Knows nothing of what the bytes mean.

#include <atomic>
#include <memory>
#include <string>

#include "fd_wait.h"
#include "transport.h"

struct termios; // kept out of this header: its macros would reach every user of the link

// A termios speed code (speed_t), named here without the terminal header.
using TerminalSpeedCode = unsigned int;
// The speed code a terminal takes for `bitsPerSecond`; false for a speed it has none for.
bool SpeedCodeOf(int32_t bitsPerSecond, TerminalSpeedCode& code);
// The bits per second of a speed code, or 0 for a code outside the table.
int32_t BitsPerSecondOfCode(TerminalSpeedCode code);

class SerialPort : public ILinkTransport {
  public:
    SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;
    ~SerialPort() override;

    // "/dev/" + name, or the name itself when it is an absolute path.
    static std::string DevicePath(const std::string& name);

    bool Open(const std::string& path, const sLineSettings& line, std::string& error) override;
    void Close() override;
    bool IsOpen() const override { return Fd >= 0; }
    bool Purge() override;
    sIo Write(const uint8_t* data, size_t count, Clock::time_point deadline) override;
    sIo ReadSome(uint8_t* data, size_t count, Clock::time_point deadline) override;
    const std::string& LostReason() const override { return Lost; }
    const std::string& BusyCause() const override { return Busy; }
    Clock::duration SendTime(size_t characters) const override;
    void SetInterrupt(const TLinkInterrupt* interrupt) override { Interrupt = interrupt; }

    // Takes the terminal out of exclusive mode, for a signal handler on its way to ending
    // the process: exclusive mode outlives the process while the terminal's other side
    // stays open. Async-signal-safe (an atomic load and one ioctl); the port stays open.
    void ReleaseForSignal() noexcept;

  private:
    bool Configure(const sLineSettings& line, std::string& error);
    FdReadiness WaitFor(short events, Clock::time_point deadline);
    sIo Gone(const char* reason);
    sIo GoneWithErrno();
    std::string BusyError(const char* step);

    int Fd = -1;
    // The descriptor a signal handler may release; set before exclusive mode is taken and
    // cleared after it is given back.
    std::atomic<int> SignalFd{-1};
    static_assert(std::atomic<int>::is_always_lock_free, "read from a signal handler");
    // The terminal's settings as Open found them, put back by Close.
    std::unique_ptr<termios> Found;
    std::string Path;
    std::string Lost;
    std::string Busy;
    int BitsPerCharacter = 10;
    int32_t BitsPerSecond = 19200;
    const TLinkInterrupt* Interrupt = nullptr;
};
