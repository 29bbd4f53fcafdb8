#pragma once

// A server on a port of the loopback the system chooses, served by a thread of its own
// until it is told to stop through an eventfd that its polls watch beside their sockets.
// The test servers (the TCP relay, the hostile gateway) are built on it.

#include <netinet/in.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <thread>

class LoopbackServer {
  public:
    LoopbackServer() = default;
    ~LoopbackServer() {
        Stop();
        for (int fd : {Listener, Wake})
            if (fd >= 0)
                ::close(fd);
    }
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

  protected:
    // Listens, then runs `serve` on the thread; false when it cannot listen.
    bool Listen(std::function<void()> serve) {
        Listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        Wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (Listener < 0 || Wake < 0 ||
            ::bind(Listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(Listener, 4) != 0 ||
            ::getsockname(Listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return false;
        Port = ntohs(address.sin_port);
        Worker = std::thread(std::move(serve));
        return true;
    }
    // Wakes the thread and waits for it: a server calls this first in its destructor, so
    // that the thread is gone before the members it uses.
    void Stop() {
        if (!Worker.joinable())
            return;
        const uint64_t one = 1;
        (void)!::write(Wake, &one, sizeof one);
        Worker.join();
    }

    int Listener = -1;
    int Wake = -1;
    uint16_t Port = 0;

  private:
    std::thread Worker;
};
