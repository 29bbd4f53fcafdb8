#include "serial_port.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <type_traits>
#include <unistd.h>

#include "busy_port.h"
#include "fd_wait.h"

namespace {

struct sBaudEntry {
    int32_t BitsPerSecond;
    speed_t Code;
};

// The one table of the speeds a terminal is set to, for the port and the simulator alike.
constexpr sBaudEntry BaudCodes[] = {
    {1200, B1200},   {2400, B2400},   {4800, B4800},     {9600, B9600},     {19200, B19200},
    {38400, B38400}, {57600, B57600}, {115200, B115200}, {230400, B230400},
};
static_assert(std::is_same_v<speed_t, TerminalSpeedCode>);

std::string SystemError(const std::string& path, const char* step) {
    return path + ": " + step + ": " + std::strerror(errno);
}

// A path that opens but is no terminal (a file, /dev/null, a FIFO) would only fail later
// at a terminal call, with a reason that does not say what is wrong.
const char* NotASerialPort(int fd) {
    struct stat info {};
    if (fstat(fd, &info) != 0)
        return nullptr; // the steps that follow report it
    if (S_ISREG(info.st_mode))
        return "not a serial port (a regular file)";
    if (S_ISFIFO(info.st_mode))
        return "not a serial port (a FIFO)";
    if (S_ISSOCK(info.st_mode))
        return "not a serial port (a socket)";
    if (!isatty(fd))
        return "not a serial port (a device that is no terminal)";
    return nullptr;
}

// Calls that a device without modem lines or a serial driver (a pseudo-terminal) does
// not support: "not here", not a failure.
bool NotSupportedHere() {
    return errno == ENOTTY || errno == EINVAL;
}

void RequestLowLatency(int fd) {
    serial_struct serial{};
    if (ioctl(fd, TIOCGSERIAL, &serial) != 0)
        return;
    serial.flags |= ASYNC_LOW_LATENCY;
    // Some drivers refuse it; the answers then only come in later.
    (void)ioctl(fd, TIOCSSERIAL, &serial);
}

// Whether the terminal has been hung up (a USB adapter pulled out, a pseudo-terminal's
// master closed), asked without waiting.
bool HungUp(int fd) {
    pollfd poll{fd, 0, 0};
    return ::poll(&poll, 1, 0) > 0 && (poll.revents & POLLHUP) != 0;
}

bool WouldBlock() {
    return errno == EAGAIN || errno == EWOULDBLOCK;
}

} // namespace

bool SpeedCodeOf(int32_t bitsPerSecond, TerminalSpeedCode& code) {
    for (const sBaudEntry& entry : BaudCodes) {
        if (entry.BitsPerSecond == bitsPerSecond) {
            code = entry.Code;
            return true;
        }
    }
    return false;
}

int32_t BitsPerSecondOfCode(TerminalSpeedCode code) {
    for (const sBaudEntry& entry : BaudCodes) {
        if (entry.Code == code)
            return entry.BitsPerSecond;
    }
    return 0;
}

SerialPort::SerialPort() = default;

SerialPort::~SerialPort() {
    Close();
}

// "Busy" does not tell which program to close: who holds the port, or that a killed program
// left it exclusive, as the program's busy-port finder says it, goes with the reason.
std::string SerialPort::BusyError(const char* step) {
    std::string error = SystemError(Path, step); // before the finder's calls change errno
    Busy = FindBusyPortCause(Path);
    return error;
}

std::string SerialPort::DevicePath(const std::string& name) {
    if (!name.empty() && name.front() == '/')
        return name;
    return "/dev/" + name;
}

bool SerialPort::Open(const std::string& path, const sLineSettings& line, std::string& error) {
    Close();
    Path = path;
    Lost.clear();
    Busy.clear();
    Fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (Fd < 0) {
        error = errno == EBUSY ? BusyError("open") : SystemError(path, "open");
        return false;
    }
    if (const char* notSerial = NotASerialPort(Fd)) {
        error = path + ": " + notSerial;
        Close();
        return false;
    }
    // The lock comes before anything is changed, so a port that another program holds
    // keeps its settings. root ignores TIOCEXCL; the lock still holds against it.
    if (flock(Fd, LOCK_EX | LOCK_NB) != 0) {
        error = WouldBlock() ? BusyError("lock") : SystemError(path, "lock");
        Close();
        return false;
    }
    SignalFd.store(Fd);
    // What the terminal was set to goes back at close: a console or another program that
    // shares the device finds it as it left it.
    auto found = std::make_unique<termios>();
    if (tcgetattr(Fd, found.get()) != 0) {
        error = SystemError(path, "read settings");
        Close();
        return false;
    }
    Found = std::move(found);
    if (ioctl(Fd, TIOCEXCL) != 0) {
        error = SystemError(path, "exclusive mode");
        Close();
        return false;
    }
    if (!Configure(line, error) || !Purge()) {
        if (error.empty())
            error = SystemError(path, "flush");
        else
            error = path + ": " + error;
        Close();
        return false;
    }
    return true;
}

bool SerialPort::Configure(const sLineSettings& line, std::string& error) {
    speed_t baud{};
    if (!SpeedCodeOf(line.BitsPerSecond, baud)) {
        error = "unsupported speed " + std::to_string(line.BitsPerSecond);
        return false;
    }
    termios tio{};
    if (tcgetattr(Fd, &tio) != 0) {
        error = std::string("read settings: ") + std::strerror(errno);
        return false;
    }
    cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8;
    // A fresh tty often has XON/XOFF on, which would swallow 0x11 and 0x13 of a frame.
    tio.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK | IGNPAR);
    if (line.LineParity != sLineSettings::Parity::None) {
        tio.c_cflag |= PARENB;
        tio.c_iflag |= INPCK;
    }
    if (line.LineParity == sLineSettings::Parity::Odd)
        tio.c_cflag |= PARODD;
    if (line.TwoStopBits)
        tio.c_cflag |= CSTOPB;
    // Reads never block in the driver; the time-outs are ours, on a monotonic clock.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (cfsetispeed(&tio, baud) != 0 || cfsetospeed(&tio, baud) != 0 || tcsetattr(Fd, TCSANOW, &tio) != 0) {
        error = std::string("apply settings: ") + std::strerror(errno);
        return false;
    }
    const int modemLines = TIOCM_DTR | TIOCM_RTS;
    if (ioctl(Fd, TIOCMBIC, &modemLines) != 0 && !NotSupportedHere()) {
        error = std::string("modem lines: ") + std::strerror(errno);
        return false;
    }
    RequestLowLatency(Fd);
    BitsPerSecond = line.BitsPerSecond;
    BitsPerCharacter = BitsPerCharacterOf(line);
    return true;
}

void SerialPort::Close() {
    if (Fd < 0)
        return;
    // Another descriptor of the terminal may stay open (a simulator, a second program):
    // left exclusive, the terminal would refuse every later open but root's.
    (void)ioctl(Fd, TIOCNXCL);
    SignalFd.store(-1);
    // A port that went away has no settings to give back; that is no error.
    if (Found)
        (void)tcsetattr(Fd, TCSANOW, Found.get());
    Found.reset();
    ::close(Fd);
    Fd = -1;
}

void SerialPort::ReleaseForSignal() noexcept {
    const int fd = SignalFd.load();
    if (fd >= 0)
        (void)ioctl(fd, TIOCNXCL);
}

bool SerialPort::Purge() {
    return Fd >= 0 && tcflush(Fd, TCIOFLUSH) == 0;
}

ILinkTransport::Clock::duration SerialPort::SendTime(size_t characters) const {
    return std::chrono::duration_cast<std::chrono::microseconds>(
        LineTime(characters, BitsPerSecond, BitsPerCharacter));
}

FdReadiness SerialPort::WaitFor(short events, Clock::time_point deadline) {
    return WaitForFd(Fd, events, deadline, Interrupt);
}

ILinkTransport::sIo SerialPort::Gone(const char* reason) {
    Lost = Path + ": the port went away: " + reason;
    return {IoStatus::Gone, 0};
}

ILinkTransport::sIo SerialPort::GoneWithErrno() {
    return Gone(std::strerror(errno));
}

ILinkTransport::sIo SerialPort::Write(const uint8_t* data, size_t count, Clock::time_point deadline) {
    size_t written = 0;
    while (written < count) {
        const ssize_t n = ::write(Fd, data + written, count - written);
        if (n > 0) {
            written += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0 || !WouldBlock())
            return n == 0 ? Gone("nothing could be written") : GoneWithErrno();
        switch (WaitFor(POLLOUT, deadline)) {
        case FdReadiness::Ready:
            continue;
        case FdReadiness::TimedOut:
            return {IoStatus::TimedOut, written};
        case FdReadiness::Interrupted:
            return {IoStatus::Interrupted, written};
        case FdReadiness::HungUp:
            return Gone("hang-up");
        case FdReadiness::Failed:
            return GoneWithErrno();
        }
    }
    return {IoStatus::Done, written};
}

ILinkTransport::sIo SerialPort::ReadSome(uint8_t* data, size_t count, Clock::time_point deadline) {
    for (bool first = true;; first = false) {
        // A wake-up that brought nothing (a signal, a readiness the read did not bear out)
        // does not get the deadline waived again: a descriptor that stays readable must not
        // hold the read for ever.
        if (!first && Clock::now() >= deadline)
            return {IoStatus::TimedOut, 0};
        const FdReadiness readiness = WaitFor(POLLIN, deadline);
        if (readiness == FdReadiness::TimedOut)
            return {IoStatus::TimedOut, 0};
        if (readiness == FdReadiness::Interrupted)
            return {IoStatus::Interrupted, 0};
        if (readiness == FdReadiness::Failed)
            return GoneWithErrno();
        const ssize_t n = ::read(Fd, data, count);
        if (n > 0)
            return {IoStatus::Done, static_cast<size_t>(n)};
        // Readable but empty, or a hang-up with nothing left to read: the other side is
        // gone (a USB adapter pulled out, a pseudo-terminal's master closed). Waiting again
        // would only spin.
        if (n == 0 || (n < 0 && WouldBlock() && readiness == FdReadiness::HungUp))
            return Gone("hang-up");
        if (n < 0 && (errno == EINTR || WouldBlock()))
            continue;
        // A hung-up terminal fails a read with EIO or is seen hung up by the wait, whichever
        // the read meets first: one event, told one way.
        if (n < 0 && errno == EIO && HungUp(Fd))
            return Gone("hang-up");
        return GoneWithErrno(); // EIO, ENODEV, ...
    }
}
