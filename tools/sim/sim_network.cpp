/*
 * Provides the sockets and the frame conversion for serving over TCP, and keeps no state of its
 * own. ListenOn and Accept return descriptors that the caller has to close, and Reset is one way
 * to close a connection. For each request, FrameLength says how many bytes to wait for,
 * RtuRequestOf turns the frame into RTU, and ModbusTcpAnswerOf wraps the answer under the same
 * transaction id.
 */
#include "sim_network.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "link/mbap_frames.h"

namespace simnet {

int ListenOn(const std::string& host, uint16_t port, std::string& hostAndPort, std::string& error) {
    sockaddr_storage address{};
    socklen_t length = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    // Only numeric addresses are parsed, IPv4 first; a host name is not looked up.
    if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        length = sizeof *v4;
    } else if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        length = sizeof *v6;
    } else {
        error = host + ": not a numeric IPv4 or IPv6 address";
        return -1;
    }
    const int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, 8) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // The message is made before close, which could change errno.
        error = host + ":" + std::to_string(port) + ": " + std::strerror(errno);
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    // getsockname has overwritten the address, so this is the real port even when 0 was asked for.
    const uint16_t bound = ntohs(address.ss_family == AF_INET ? v4->sin_port : v6->sin6_port);
    hostAndPort = (address.ss_family == AF_INET6 ? "[" + host + "]" : host) + ":" + std::to_string(bound);
    return fd;
}

int Accept(int listener) {
    return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
}

size_t FrameLength(const Frame& pending) {
    if (pending.size() < mbap::HeaderSize)
        return 0;
    // A length that leaves no function code still takes one byte: the frame is then garbage
    // that gets an answer nobody asked for, not a read past its end.
    return std::max(mbap::FrameSize(mbap::ReadHeader(pending.data())), mbap::HeaderSize + 1);
}

Frame RtuRequestOf(const Frame& frame, uint16_t& transaction) {
    transaction = mbap::ReadHeader(frame.data()).Transaction;
    // Room for the address byte, what follows the header, and two CRC bytes; then cut to the
    // length ToRtu reports.
    Frame rtu(frame.size() - mbap::HeaderSize + 3);
    rtu.resize(mbap::ToRtu(frame, rtu.data()));
    return rtu;
}

Frame ModbusTcpAnswerOf(const Frame& rtuAnswer, uint16_t transaction) {
    Frame frame(mbap::MaxFrameSize);
    frame.resize(mbap::FromRtu(rtuAnswer, transaction, frame.data()));
    return frame;
}

void Reset(int fd) {
    // Lingering for zero seconds makes close drop unsent data and send a reset instead of an
    // orderly end.
    const linger abort{1, 0};
    (void)::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    ::close(fd);
}

} // namespace simnet
