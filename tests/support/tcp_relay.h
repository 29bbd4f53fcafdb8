#pragma once

// A serial device server in miniature, for the tests of tcp:// entries: it accepts one TCP
// client at a time and carries its bytes to a serial port (the simulator's pseudo-terminal)
// and back, unchanged. The port is opened when a client connects and closed when it goes,
// as a device server holds its serial line for the client it serves.

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <thread>

#include "loopback_server.h"

class TcpRelay : public LoopbackServer {
  public:
    explicit TcpRelay(std::string portPath) : PortPath(std::move(portPath)) {}
    ~TcpRelay() { Stop(); }
    TcpRelay(const TcpRelay&) = delete;
    TcpRelay& operator=(const TcpRelay&) = delete;

    // Listens on a port of the loopback the system chooses; false when it cannot.
    bool Start() {
        return Listen([this] { Run(); });
    }

    // The entry a client uses: tcp://127.0.0.1:PORT.
    std::string Entry() const { return "tcp://127.0.0.1:" + std::to_string(Port); }

  private:
    void Run() {
        for (;;) {
            pollfd fds[2] = {{Listener, POLLIN, 0}, {Wake, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 || fds[1].revents != 0)
                return;
            const int client = ::accept4(Listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            const int serial = OpenSerial();
            const bool stopped = serial >= 0 && Carry(client, serial);
            if (serial >= 0)
                ::close(serial);
            ::close(client);
            if (stopped)
                return;
        }
    }

    // The device server's own line settings: raw 8-bit at 19,200 bit/s, two stop bits.
    int OpenSerial() const {
        const int fd = ::open(PortPath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios tio{};
        if (fd < 0 || ::tcgetattr(fd, &tio) != 0)
            return fd;
        ::cfmakeraw(&tio);
        tio.c_cflag |= CLOCAL | CREAD | CSTOPB;
        ::cfsetispeed(&tio, B19200);
        ::cfsetospeed(&tio, B19200);
        ::tcsetattr(fd, TCSANOW, &tio);
        return fd;
    }

    // Until the client goes (false) or the relay is stopped (true).
    bool Carry(int client, int serial) {
        for (;;) {
            pollfd fds[3] = {{client, POLLIN, 0}, {serial, POLLIN, 0}, {Wake, POLLIN, 0}};
            if (::poll(fds, 3, -1) < 0 || fds[2].revents != 0)
                return true;
            if (fds[0].revents != 0 && !Forward(client, serial))
                return false;
            if (fds[1].revents != 0 && !Forward(serial, client))
                return false;
        }
    }

    static bool Forward(int from, int to) {
        uint8_t block[512];
        const ssize_t n = ::read(from, block, sizeof block);
        return n > 0 && ::write(to, block, static_cast<size_t>(n)) == n;
    }

    std::string PortPath;
};

// An entry of a port on the loopback that nobody listens on: the listener is closed before
// the entry is used.
inline std::string RefusingEntry(const std::string& scheme) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(fd, reinterpret_cast<sockaddr*>(&address), length);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return scheme + "://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
}
