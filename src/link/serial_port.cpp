#include "serial_port.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

struct sBaudEntry {
    int32_t BitsPerSecond;
    speed_t Code;
};

constexpr sBaudEntry BaudCodes[] = {
    {1200, B1200},   {2400, B2400},   {4800, B4800},     {9600, B9600},     {19200, B19200},
    {38400, B38400}, {57600, B57600}, {115200, B115200}, {230400, B230400},
};

bool BaudCode(int32_t bitsPerSecond, speed_t& code) {
    for (const sBaudEntry& entry : BaudCodes) {
        if (entry.BitsPerSecond == bitsPerSecond) {
            code = entry.Code;
            return true;
        }
    }
    return false;
}

std::string SystemError(const std::string& path, const char* step) {
    return path + ": " + step + ": " + std::strerror(errno);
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

timespec ToTimespec(SerialPort::Clock::duration duration) {
    using namespace std::chrono;
    const auto nanos = std::max(duration_cast<nanoseconds>(duration), nanoseconds::zero());
    return timespec{static_cast<time_t>(nanos.count() / 1'000'000'000),
                    static_cast<long>(nanos.count() % 1'000'000'000)};
}

} // namespace

std::string SerialPort::DevicePath(const std::string& name) {
    if (!name.empty() && name.front() == '/')
        return name;
    return "/dev/" + name;
}

bool SerialPort::Open(const std::string& path, const Settings& settings, std::string& error) {
    Close();
    Fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (Fd < 0) {
        error = SystemError(path, "open");
        return false;
    }
    // The lock comes before anything is changed, so a port that another program holds
    // keeps its settings. root ignores TIOCEXCL; the lock still holds against it.
    if (flock(Fd, LOCK_EX | LOCK_NB) != 0) {
        error = SystemError(path, "lock");
        Close();
        return false;
    }
    if (ioctl(Fd, TIOCEXCL) != 0) {
        error = SystemError(path, "exclusive mode");
        Close();
        return false;
    }
    if (!Configure(settings, error) || !Purge()) {
        if (error.empty())
            error = SystemError(path, "flush");
        else
            error = path + ": " + error;
        Close();
        return false;
    }
    return true;
}

bool SerialPort::Configure(const Settings& settings, std::string& error) {
    speed_t baud{};
    if (!BaudCode(settings.BitsPerSecond, baud)) {
        error = "unsupported speed " + std::to_string(settings.BitsPerSecond);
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
    if (settings.LineParity != Parity::None) {
        tio.c_cflag |= PARENB;
        tio.c_iflag |= INPCK;
    }
    if (settings.LineParity == Parity::Odd)
        tio.c_cflag |= PARODD;
    if (settings.TwoStopBits)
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
    return true;
}

void SerialPort::Close() {
    if (Fd < 0)
        return;
    // Another descriptor of the terminal may stay open (a simulator, a second program):
    // left exclusive, the terminal would refuse our own next open.
    (void)ioctl(Fd, TIOCNXCL);
    ::close(Fd);
    Fd = -1;
}

bool SerialPort::Purge() {
    return Fd >= 0 && tcflush(Fd, TCIOFLUSH) == 0;
}

bool SerialPort::WaitFor(short events, Clock::time_point deadline) {
    pollfd entry{Fd, events, 0};
    for (;;) {
        const timespec timeout = ToTimespec(deadline - Clock::now());
        const int ready = ppoll(&entry, 1, &timeout, nullptr);
        if (ready > 0)
            return true; // an error or hang-up shows in the call that follows
        if (ready == 0 || errno != EINTR)
            return false;
    }
}

bool SerialPort::Write(const uint8_t* data, size_t count, Clock::time_point deadline) {
    size_t written = 0;
    while (written < count) {
        const ssize_t n = ::write(Fd, data + written, count - written);
        if (n > 0) {
            written += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK) || !WaitFor(POLLOUT, deadline))
            return false;
    }
    return true;
}

long SerialPort::ReadSome(uint8_t* data, size_t count, Clock::time_point deadline) {
    for (;;) {
        if (!WaitFor(POLLIN, deadline))
            return Clock::now() >= deadline ? 0 : -1;
        const ssize_t n = ::read(Fd, data, count);
        if (n > 0)
            return static_cast<long>(n);
        if (n == 0)
            return -1; // readable but empty: the device went away
        if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)
            return -1;
    }
}
