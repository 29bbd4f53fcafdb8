#pragma once

// A network gateway that misbehaves, for the tests of what the link does with a gateway it
// cannot trust: a small server on the loopback that answers the first requests as a device
// would (every register reads as zero) and then does one of the things a broken or hostile
// gateway does. It serves one client at a time, as many gateways do; the count of requests
// runs on across connections, so a connect probe may be answered well and the read after it
// not. Streams of bytes go out as fast as the client takes them, and stop when it goes.

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "link/rtu_frames.h"

#include "loopback_server.h"

class HostileGateway : public LoopbackServer {
  public:
    using Clock = std::chrono::steady_clock;
    using Bytes = std::vector<uint8_t>;

    enum class Framing { Rtu, ModbusTcp }; // tcp://, mbtcp://

    enum class Behaviour {
        Honest,               // every request answered well
        Silent,               // nothing more is answered
        ShortFrameThenStream, // an answer whose MBAP length is shorter than its byte count, then bytes
                              // without end
        EndlessLateAnswers,   // after LateBy, copies of the answer without end, whatever is asked next
        OneByteASecond,       // the answer, one byte a second
        Garbage,              // bytes that are no frame, without end
        HugeLength,           // a header that claims 65535 bytes, then bytes without end
        ResetMidAnswer,       // half the answer, then the connection reset
    };

    struct sPlan {
        Framing Over = Framing::ModbusTcp;
        Behaviour Then = Behaviour::Honest;
        int HonestRequests = 0;       // answered well before it misbehaves
        std::vector<int> Units = {1}; // the addresses that answer; the others are silent
        int SlowUnit = -1;            // this unit's good answers go out SlowBy late
        std::chrono::milliseconds SlowBy{0};
        std::chrono::milliseconds LateBy{0}; // EndlessLateAnswers: after the client gave up
    };

    explicit HostileGateway(sPlan plan) : Plan(std::move(plan)) {}
    ~HostileGateway() { Stop(); }
    HostileGateway(const HostileGateway&) = delete;
    HostileGateway& operator=(const HostileGateway&) = delete;

    // Listens on a port of the loopback the system chooses; false when it cannot.
    bool Start() {
        return Listen([this] { Run(); });
    }

    // tcp://127.0.0.1:PORT or mbtcp://127.0.0.1:PORT, with `query` ("?timeout=500") behind.
    std::string Entry(const std::string& query = "") const {
        return std::string(Plan.Over == Framing::ModbusTcp ? "mbtcp" : "tcp") +
               "://127.0.0.1:" + std::to_string(Port) + query;
    }

  private:
    struct sOutput {
        Clock::time_point Due;
        Bytes Data;
        bool ResetAfter = false;
    };
    struct sConnection {
        int Fd = -1;
        Bytes In;
        std::deque<sOutput> Out; // in the order due
        Bytes Stream;            // sent again and again from StreamAt, StreamPause apart
        Clock::time_point StreamAt = Clock::time_point::max();
        Clock::duration StreamPause{};
    };

    void Run() {
        for (;;) {
            pollfd fds[2] = {{Listener, POLLIN, 0}, {Wake, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 || fds[1].revents != 0)
                return;
            sConnection connection;
            connection.Fd = ::accept4(Listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (connection.Fd < 0)
                continue;
            const bool stopped = Serve(connection);
            ::close(connection.Fd);
            if (stopped)
                return;
        }
    }

    // Until the client goes (false) or the gateway is stopped (true).
    bool Serve(sConnection& c) {
        for (;;) {
            const auto now = Clock::now();
            auto next = c.StreamAt;
            if (!c.Out.empty())
                next = std::min(next, c.Out.front().Due);
            const bool sendNow = next <= now;
            // Something due waits for room on the socket; otherwise until it falls due.
            const int timeout =
                next == Clock::time_point::max() || sendNow
                    ? -1
                    : static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(next - now).count());
            pollfd fds[2] = {{c.Fd, static_cast<short>(POLLIN | (sendNow ? POLLOUT : 0)), 0},
                             {Wake, POLLIN, 0}};
            if (::poll(fds, 2, timeout) < 0 || fds[1].revents != 0)
                return true;
            if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && !Receive(c))
                return false;
            if (!SendDue(c))
                return false;
        }
    }

    bool Receive(sConnection& c) {
        uint8_t block[4096];
        const ssize_t n = ::recv(c.Fd, block, sizeof block, 0);
        if (n <= 0)
            return n < 0 && (errno == EAGAIN || errno == EINTR);
        c.In.insert(c.In.end(), block, block + n);
        for (size_t size = RequestSize(c.In); size > 0 && size <= c.In.size(); size = RequestSize(c.In)) {
            const Bytes request(c.In.begin(), c.In.begin() + static_cast<ptrdiff_t>(size));
            c.In.erase(c.In.begin(), c.In.begin() + static_cast<ptrdiff_t>(size));
            Answer(c, request);
        }
        return true;
    }

    bool SendDue(sConnection& c) {
        const auto now = Clock::now();
        while (!c.Out.empty() && c.Out.front().Due <= now) {
            const sOutput out = c.Out.front();
            c.Out.pop_front();
            if (!SendAll(c.Fd, out.Data))
                return false;
            if (out.ResetAfter) {
                const linger reset{1, 0};
                ::setsockopt(c.Fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
                return false;
            }
        }
        if (c.StreamAt <= now) {
            const ssize_t n = ::send(c.Fd, c.Stream.data(), c.Stream.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && errno != EAGAIN && errno != EINTR)
                return false;
            c.StreamAt = now + c.StreamPause;
        }
        return true;
    }

    static bool SendAll(int fd, const Bytes& data) {
        for (size_t sent = 0; sent < data.size();) {
            const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
            if (n < 0 && errno == EAGAIN) {
                pollfd out{fd, POLLOUT, 0};
                ::poll(&out, 1, 100);
                continue;
            }
            if (n <= 0)
                return false;
            sent += static_cast<size_t>(n);
        }
        return true;
    }

    // The whole request at the start of `in`, 0 while its length is not known.
    size_t RequestSize(const Bytes& in) const {
        if (Plan.Over == Framing::ModbusTcp)
            return in.size() < 6 ? 0 : 6 + size_t(in[4] << 8 | in[5]);
        if (in.size() < 2)
            return 0;
        if (in[1] != rtu::FnWriteMultipleRegisters)
            return 8;
        return in.size() < 7 ? 0 : 9 + size_t{in[6]};
    }

    // A device's answer to the RTU request `request`, with its CRC.
    static Bytes RtuAnswer(const Bytes& request) {
        Bytes answer = {request[0], request[1]};
        if (request[1] == rtu::FnReadHoldingRegisters) {
            const auto count = static_cast<uint8_t>(2 * request[5]);
            answer.push_back(count);
            answer.resize(answer.size() + count, 0);
        } else if (request[1] == rtu::FnWriteMultipleRegisters) {
            for (size_t i = rtu::FirstRegisterAt; i < rtu::ReadRequestBody; ++i)
                answer.push_back(request[i]); // the first register and the count, as asked
        } else {
            answer = {request[0], static_cast<uint8_t>(request[1] | rtu::ExceptionFlag), 0x01};
        }
        answer.resize(answer.size() + rtu::CrcSize);
        rtu::AppendCrc(answer.data(), answer.size() - rtu::CrcSize);
        return answer;
    }

    static Bytes Header(uint16_t transaction, uint16_t length, uint8_t unit) {
        return {static_cast<uint8_t>(transaction >> 8), static_cast<uint8_t>(transaction), 0,   0,
                static_cast<uint8_t>(length >> 8),      static_cast<uint8_t>(length),      unit};
    }

    void Answer(sConnection& c, const Bytes& request) {
        const bool mbap = Plan.Over == Framing::ModbusTcp;
        // The RTU request the frame carries: unit id and PDU (its CRC is not looked at).
        const Bytes rtuRequest = mbap ? Bytes(request.begin() + 6, request.end()) : request;
        const uint16_t transaction = mbap ? static_cast<uint16_t>(request[0] << 8 | request[1]) : 0;
        if (rtuRequest.size() < 6 || c.StreamAt != Clock::time_point::max())
            return; // a stream under way answers nothing more
        const uint8_t unit = rtuRequest[0];
        Bytes answer = RtuAnswer(rtuRequest);
        if (mbap) {
            Bytes frame = Header(transaction, static_cast<uint16_t>(answer.size() - rtu::CrcSize), unit);
            frame.insert(frame.end(), answer.begin() + 1, answer.end() - rtu::CrcSize);
            answer = frame;
        }
        const auto now = Clock::now();
        if (++Requests <= Plan.HonestRequests || Plan.Then == Behaviour::Honest) {
            if (std::find(Plan.Units.begin(), Plan.Units.end(), unit) != Plan.Units.end())
                Queue(c,
                      {now + (unit == Plan.SlowUnit ? Plan.SlowBy : std::chrono::milliseconds(0)), answer});
            return;
        }
        switch (Plan.Then) {
        case Behaviour::Honest:
        case Behaviour::Silent:
            break;
        case Behaviour::ShortFrameThenStream: {
            // Claims 8 bytes of data and holds 2 of them.
            const Bytes frame = {static_cast<uint8_t>(transaction >> 8),
                                 static_cast<uint8_t>(transaction),
                                 0,
                                 0,
                                 0,
                                 5,
                                 unit,
                                 rtuRequest[1],
                                 0x08,
                                 0x00,
                                 0x00};
            Queue(c, {now, frame});
            StartStream(c, Bytes(64 * 1024, 0x55), now, {});
            break;
        }
        case Behaviour::EndlessLateAnswers: {
            Bytes copies;
            while (copies.size() < 64 * 1024)
                copies.insert(copies.end(), answer.begin(), answer.end());
            StartStream(c, copies, now + Plan.LateBy, {});
            break;
        }
        case Behaviour::OneByteASecond:
            for (size_t i = 0; i < answer.size(); ++i)
                Queue(c, {now + std::chrono::seconds(i), Bytes{answer[i]}});
            break;
        case Behaviour::Garbage: {
            Bytes garbage(64 * 1024);
            for (size_t i = 0; i < garbage.size(); ++i)
                garbage[i] = static_cast<uint8_t>(0xDE + 37 * i);
            StartStream(c, garbage, now, {});
            break;
        }
        case Behaviour::HugeLength:
            Queue(c, {now, Header(transaction, 0xFFFF, unit)});
            StartStream(c, Bytes(64 * 1024, 0x00), now, {});
            break;
        case Behaviour::ResetMidAnswer:
            Queue(c, {now, Bytes(answer.begin(), answer.begin() + static_cast<ptrdiff_t>(answer.size() / 2)),
                      true});
            break;
        }
    }

    static void Queue(sConnection& c, sOutput out) {
        const auto at = std::upper_bound(c.Out.begin(), c.Out.end(), out.Due,
                                         [](Clock::time_point due, const sOutput& o) { return due < o.Due; });
        c.Out.insert(at, std::move(out));
    }

    static void StartStream(sConnection& c, Bytes block, Clock::time_point from, Clock::duration pause) {
        c.Stream = std::move(block);
        c.StreamAt = from;
        c.StreamPause = pause;
    }

    sPlan Plan;
    int Requests = 0;
};
