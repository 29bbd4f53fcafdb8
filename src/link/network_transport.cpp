#include "network_transport.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "fd_wait.h"
#include "link_interrupt.h"

namespace {

// A purge takes at most this much: a gateway that keeps sending is not read for ever.
constexpr size_t PurgeLimit = 64 * 1024;
// What the trace keeps of the bytes received for one request.
constexpr size_t ReceivedKept = 1024;
constexpr size_t ReadBlock = 512;

std::string Milliseconds(std::chrono::milliseconds ms) {
    return std::to_string(ms.count()) + " ms";
}

// POSIX lets the two codes differ, so both are tested.
bool WouldBlock(int error) {
    return error == EAGAIN || error == EWOULDBLOCK;
}

} // namespace

bool NetworkTransport::Open(const std::string& entry, const sLineSettings& line, std::string& error) {
    (void)line;
    // A second Open without a Close would otherwise leak the old descriptor.
    Close();
    Name = entry;
    Lost.clear();
    Rejection.clear();
    Broken = false;
    if (!ParseNetworkEntry(entry, Entry, error))
        return false;
    // One deadline covers the lookup and all connection attempts: a lookup that takes 2000 ms
    // leaves 1000 ms of the 3000 for connecting.
    const auto deadline = Clock::now() + NetworkConnectTimeout;
    std::vector<sSocketAddress> addresses;
    std::string reason;
    switch (LookUpHost(Entry.Host, Entry.Port, deadline, Interrupt, addresses, reason)) {
    case LookupResult::Found:
        break;
    case LookupResult::NotFound:
        error = Name + ": host '" + Entry.Host + "' not found: " + reason;
        return false;
    case LookupResult::TimedOut:
        error = Name + ": host '" + Entry.Host + "' not found: the name server gave no answer within " +
                Milliseconds(NetworkConnectTimeout);
        return false;
    case LookupResult::Interrupted:
        error = Name + ": cancelled while looking up the host";
        return false;
    }
    if (!ConnectToAny(addresses, deadline, error))
        return false;
    // Write increments before use, so the first request on a new connection carries transaction 1.
    Transaction = 0;
    Answers.Restart();
    Sent.clear();
    Received.clear();
    return true;
}

// Each address the name gave in turn, within the one connect time-out; the message names
// the last one tried.
bool NetworkTransport::ConnectToAny(const std::vector<sSocketAddress>& addresses, Clock::time_point deadline,
                                    std::string& error) {
    for (const sSocketAddress& address : addresses) {
        if (ConnectTo(address, deadline, error))
            return true;
        // Without this an interrupt would end only the current attempt and the next address would
        // be tried.
        if (Interrupt != nullptr && Interrupt->Raised())
            break;
    }
    // With no address ConnectTo never ran, so nothing has filled in the error yet.
    if (addresses.empty())
        error = Name + ": host '" + Entry.Host + "' has no address";
    return false;
}

// Works on the member Fd, and its failure paths leave it at -1, so the next address starts afresh
// and IsOpen() stays false after a failed Open.
bool NetworkTransport::ConnectTo(const sSocketAddress& address, Clock::time_point deadline,
                                 std::string& error) {
    const std::string where = Name + ": ";
    const std::string peer = AddressText(address);
    Fd = ::socket(address.Address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (Fd < 0) {
        error = where + "socket: " + std::strerror(errno);
        return false;
    }
    int failure = 0;
    if (::connect(Fd, reinterpret_cast<const sockaddr*>(&address.Address), address.Length) != 0) {
        failure = errno;
        // A non-blocking connect normally ends here: the handshake goes on in the background and
        // the socket turns writable once it is settled either way.
        if (failure == EINPROGRESS) {
            switch (WaitForFd(Fd, POLLOUT, deadline, Interrupt)) {
            case FdReadiness::TimedOut:
                error = where + "no connection to " + peer + " within " +
                        Milliseconds(NetworkConnectTimeout) +
                        ": the gateway is switched off, or a firewall drops the packets";
                Close();
                return false;
            case FdReadiness::Interrupted:
                error = where + "cancelled while connecting to " + peer;
                Close();
                return false;
            // Writable does not mean connected. SO_ERROR holds the outcome and overwrites
            // EINPROGRESS in `failure`, with 0 when the connection stands.
            default:
                socklen_t length = sizeof failure;
                if (::getsockopt(Fd, SOL_SOCKET, SO_ERROR, &failure, &length) != 0)
                    failure = errno;
            }
        }
    }
    if (failure == ECONNREFUSED)
        error = where + "connection refused by " + peer + ": nothing listens on that port";
    else if (failure != 0)
        error = where + "connect to " + peer + ": " + std::strerror(failure);
    if (failure != 0) {
        Close();
        return false;
    }
    // Each request goes out in one piece at once; none waits for the answer to the last.
    const int on = 1;
    (void)::setsockopt(Fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return true;
}

// Touches only the descriptor: LostReason, RejectReason and the wire bytes can still be read
// afterwards. Calling it again does nothing.
void NetworkTransport::Close() {
    if (Fd < 0)
        return;
    ::close(Fd);
    Fd = -1;
}

// Takes what has already arrived and never waits for more. It returns false only without a socket;
// a loss found on the way still gives true and shows up at the next Write or ReadSome.
bool NetworkTransport::Purge() {
    if (Fd < 0)
        return false;
    Received.clear();
    const bool framed = Entry.Framing == NetworkFraming::ModbusTcp;
    if (framed)
        Answers.Skip(nullptr, 0);
    uint8_t block[ReadBlock];
    // With full blocks of 512 bytes the limit of 65536 is reached after 128 reads.
    for (size_t taken = 0; taken < PurgeLimit && !Broken;) {
        const ssize_t n = ::recv(Fd, block, sizeof block, MSG_DONTWAIT);
        if (n > 0) {
            taken += static_cast<size_t>(n);
            if (framed)
                Answers.Skip(block, static_cast<size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && WouldBlock(errno)) {
            // The receive buffer is empty, which is the usual end of a purge.
            break;
        } else {
            // Said at the next exchange, as a port that went away.
            Lost = Name + ": " + LossReason(n == 0 ? 0 : errno);
            Broken = true;
        }
    }
    return true;
}

std::string NetworkTransport::LossReason(int error) const {
    if (error == 0)
        return "the gateway closed the connection";
    if (error == ECONNRESET)
        return "the connection was reset by the gateway";
    return std::string("the connection failed: ") + std::strerror(error);
}

// Leaves the descriptor open: IsOpen() stays true until Close, and Broken is what keeps later
// calls off the socket.
ILinkTransport::sIo NetworkTransport::Gone(const std::string& reason) {
    Lost = Name + ": " + reason;
    Broken = true;
    return {IoStatus::Gone, 0};
}

ILinkTransport::sIo NetworkTransport::Write(const uint8_t* data, size_t count, Clock::time_point deadline) {
    Heard = 0;
    if (Entry.Framing == NetworkFraming::RtuOverTcp)
        return Broken ? sIo{IoStatus::Gone, 0} : SendAll(data, count, deadline);
    // Sized for the largest frame so that FromRtu can write in place, then cut to the length it
    // returns. The transaction number is 16 bits wide and wraps from 65535 to 0.
    Sent.resize(mbap::MaxFrameSize);
    Sent.resize(mbap::FromRtu({data, count}, ++Transaction, Sent.data()));
    // Set before anything is sent, so that the reads that follow know which answer belongs to this
    // request.
    Answers.Expect(Transaction);
    Received.clear();
    if (Broken)
        return {IoStatus::Gone, 0};
    const sIo sent = SendAll(Sent.data(), Sent.size(), deadline);
    // The caller counts in RTU bytes, not in those of the wrapped frame: an 8-byte read request
    // travels as 12 bytes and is reported as 8. A frame sent only in part is reported as 0.
    return {sent.Status, sent.Status == IoStatus::Done ? count : 0};
}

ILinkTransport::sIo NetworkTransport::SendAll(const uint8_t* data, size_t count, Clock::time_point deadline) {
    size_t written = 0;
    while (written < count) {
        // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error; without it
        // SIGPIPE would by default end the program.
        const ssize_t n = ::send(Fd, data + written, count - written, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            written += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // Only a full send buffer is worth waiting for; other errors end the connection.
        if (n == 0 || !WouldBlock(errno))
            return Gone(LossReason(n == 0 ? 0 : errno));
        switch (WaitForFd(Fd, POLLOUT, deadline, Interrupt)) {
        case FdReadiness::Ready:
            continue;
        case FdReadiness::TimedOut:
            return {IoStatus::TimedOut, written};
        case FdReadiness::Interrupted:
            return {IoStatus::Interrupted, written};
        // The wait gives a state but no errno, so both cases use the wording of a reset.
        case FdReadiness::HungUp:
        case FdReadiness::Failed:
            return Gone(LossReason(ECONNRESET));
        }
    }
    return {IoStatus::Done, written};
}

ILinkTransport::sIo NetworkTransport::ReceiveRaw(uint8_t* data, size_t count, Clock::time_point deadline) {
    for (bool first = true;; first = false) {
        // A wake-up that brought nothing does not get the deadline waived again.
        if (!first && Clock::now() >= deadline)
            return {IoStatus::TimedOut, 0};
        // HungUp and Failed are deliberately passed on to recv, which still hands over buffered
        // bytes before it reports the end or the error.
        const FdReadiness readiness = WaitForFd(Fd, POLLIN, deadline, Interrupt);
        if (readiness == FdReadiness::TimedOut)
            return {IoStatus::TimedOut, 0};
        if (readiness == FdReadiness::Interrupted)
            return {IoStatus::Interrupted, 0};
        const ssize_t n = ::recv(Fd, data, count, MSG_DONTWAIT);
        if (n > 0) {
            // Counts raw bytes from the wire, MODBUS TCP headers and late answers included;
            // MissedAnswer reports this number.
            Heard += static_cast<size_t>(n);
            return {IoStatus::Done, static_cast<size_t>(n)};
        }
        if (n < 0 && (errno == EINTR || WouldBlock(errno)))
            continue;
        return Gone(LossReason(n == 0 ? 0 : errno));
    }
}

ILinkTransport::sIo NetworkTransport::ReadSome(uint8_t* data, size_t count, Clock::time_point deadline) {
    if (Broken)
        return {IoStatus::Gone, 0};
    if (Entry.Framing == NetworkFraming::RtuOverTcp)
        return ReceiveRaw(data, count, deadline);
    return ReadModbusTcp(data, count, deadline);
}

// Late answers dropped and bytes behind the answer taken in count against the deadline: a
// gateway that keeps sending holds the read no longer than one that is silent.
ILinkTransport::sIo NetworkTransport::ReadModbusTcp(uint8_t* data, size_t count, Clock::time_point deadline) {
    for (bool first = true;; first = false) {
        // Asked before the socket, so the caller does not wait for bytes that Answers can already
        // give.
        if (const size_t given = Answers.Give(data, count); given > 0)
            return {IoStatus::Done, given};
        if (!first && Clock::now() >= deadline)
            return {IoStatus::TimedOut, 0};
        uint8_t block[ReadBlock];
        const sIo io = ReceiveRaw(block, sizeof block, deadline);
        if (io.Status != IoStatus::Done)
            return io;
        // Kept before Take judges the block, so that the trace also shows the bytes of a refused
        // frame.
        KeepReceived(block, io.Count);
        if (!Answers.Take(block, io.Count, Rejection)) {
            Rejection = Name + ": " + Rejection;
            return {IoStatus::Rejected, 0};
        }
    }
}

void NetworkTransport::KeepReceived(const uint8_t* bytes, size_t count) {
    // The inner min keeps the unsigned subtraction from wrapping. With 1000 bytes held and 100
    // arriving, room is 24 and only the first 24 are added.
    const size_t room = ReceivedKept - std::min(ReceivedKept, Received.size());
    Received.insert(Received.end(), bytes, bytes + std::min(count, room));
}

// Heard separates a silent gateway from one that sent something unusable: 5 bytes in 1000 ms read
// as "5 bytes within 1000 ms, not an answer".
sPortFault NetworkTransport::MissedAnswer(std::chrono::milliseconds waited) const {
    sPortFault fault =
        Heard == 0 ? PortFaultOf(sPortFault::Kind::NoAnswerWithin, Name,
                                 Name + ": no answer within " + Milliseconds(waited))
                   : PortFaultOf(sPortFault::Kind::NotAnAnswerWithin, Name,
                                 Name + ": " + std::to_string(Heard) + (Heard == 1 ? " byte" : " bytes") +
                                     " within " + Milliseconds(waited) + ", not an answer");
    fault.Waited = waited;
    fault.BytesHeard = Heard;
    return fault;
}

std::span<const uint8_t> NetworkTransport::WireSent() const {
    return Entry.Framing == NetworkFraming::ModbusTcp ? std::span<const uint8_t>(Sent)
                                                      : std::span<const uint8_t>();
}

// The span looks into Received, which further reads can reallocate and a Purge or Write clears.
std::span<const uint8_t> NetworkTransport::WireReceived() const {
    return Entry.Framing == NetworkFraming::ModbusTcp ? std::span<const uint8_t>(Received)
                                                      : std::span<const uint8_t>();
}
