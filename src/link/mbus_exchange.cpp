// One exchange on the line: the request out, the echo (if the line has one) and the answer
// in, taken whole however the adapter splits them, each frame traced and timed.

#include <algorithm>

#include "mbus.h"
#include "rtu_frames.h"

namespace {

using Clock = ILinkTransport::Clock;
using IoStatus = ILinkTransport::IoStatus;

// While an answer is awaited under a watch, the watch gets a turn this often.
constexpr auto KeepAliveSlice = std::chrono::milliseconds(50);

LinkFault FaultOf(IoStatus status, const ILinkTransport& transport) {
    switch (status) {
    case IoStatus::Done:
        return LinkFault::None;
    case IoStatus::TimedOut:
        return LinkFault::NoAnswer;
    case IoStatus::Interrupted:
        return LinkFault::Cancelled;
    case IoStatus::Gone:
        return LinkFault::PortLost;
    case IoStatus::Rejected:
        return transport.RejectedAs();
    }
    return LinkFault::NoAnswer;
}

// Where an echo was awaited the answer itself came: a line with no echo, not a collision.
bool AnswerInPlaceOfEcho(std::span<const uint8_t> request, std::span<const uint8_t> received,
                         int32_t address) {
    const size_t answerSize = std::min(received.size(), rtu::ExpectedAnswerSize(request, received));
    const LinkFault fault = rtu::JudgeAnswer(request, received.first(answerSize), address);
    return fault == LinkFault::None || fault == LinkFault::Exception;
}

} // namespace

LinkFault TMBus::Transact(size_t requestSize, int32_t address) {
    const std::span<const uint8_t> request(TxBuf, requestSize);
    size_t received = 0;
    ExchangeFault = {};
    AnswerWithoutEcho = false;
    const LinkFault failure = Exchange(requestSize, received);
    LastReceived = received;
    if (failure != LinkFault::None)
        return failure;
    const bool echoCame = received >= AnswerAt && std::equal(TxBuf, TxBuf + AnswerAt, RxBuf);
    if (AnswerAt > 0 && !echoCame && AnswerInPlaceOfEcho(request, {RxBuf, received}, address)) {
        ExchangeFault =
            PortFaultOf(sPortFault::Kind::EchoMissing, OpenName,
                        OpenName + ": the request's echo did not come although the line's echo is "
                                   "on: the device answered without it, this line has no echo");
        AnswerWithoutEcho = true;
        return LinkFault::NoAnswer;
    }
    if (AnswerAt > 0) {
        if (received < AnswerAt)
            return received == 0 ? LinkFault::NoAnswer : LinkFault::Short;
        if (!std::equal(TxBuf, TxBuf + AnswerAt, RxBuf))
            return LinkFault::EchoMismatch;
    }
    const std::span<const uint8_t> arrived(RxBuf + AnswerAt, received - AnswerAt);
    const size_t answerSize = std::min(arrived.size(), rtu::ExpectedAnswerSize(request, arrived));
    const LinkFault fault = rtu::JudgeAnswer(request, arrived.first(answerSize), address);
    // Bytes behind a good answer answer nothing. Whatever of them still waits in the driver
    // would open the next answer and cost a retry: drop it. After a failed answer the
    // caller purges before it tries again.
    if (fault == LinkFault::None && arrived.size() > answerSize)
        Transport->Purge();
    return fault;
}

LinkFault TMBus::Exchange(size_t requestSize, size_t& received) {
    CheckThread("exchange");
    const auto perByte = OpenPerByte;
    const auto written = Clock::now();
    if (Watch != nullptr)
        Watch->ExchangeStarted();
    const auto writeDeadline =
        written + std::chrono::milliseconds(WriteTimeoutConstantMs) + perByte * static_cast<int>(requestSize);
    const ILinkTransport::sIo sent = Transport->Write(TxBuf, requestSize, writeDeadline);
    TraceSent(written, requestSize);
    // Nothing can answer a request that did not go out.
    if (sent.Status != IoStatus::Done)
        return FaultOf(sent.Status, *Transport);
    return ReceiveAnswer({TxBuf, requestSize}, written, received);
}

LinkFault TMBus::ReceiveAnswer(std::span<const uint8_t> request, Clock::time_point written,
                               size_t& received) {
    const auto perByte = OpenPerByte;
    // Inside an answer an adapter may pause for its latency timer; a longer silence there
    // means the device stopped. A network stream loses no bytes: it pauses, it does not stop.
    const Clock::duration gap = std::max<Clock::duration>(perByte, AdapterGapAllowance);
    const bool gapEndsAnswer = Transport->AnswerTimeout() == Clock::duration::zero();
    const size_t echoBytes = Echo == EchoHandling::Off ? 0 : request.size();
    // Until the probe tells, an echo is assumed: the answer is waited for behind it.
    AnswerAt = echoBytes;
    size_t expected = rtu::ExpectedAnswerSize(request, {});
    const auto giveUp = AnswerDeadline(request, written, echoBytes);
    LastAnswerWait = giveUp - written;
    auto deadline = giveUp;
    auto lastByte = written;
    auto keepAliveAt = Watch != nullptr ? written + KeepAliveSlice : Clock::time_point::max();
    LinkFault fault = LinkFault::None;
    bool finalRead = false;
    received = 0;
    while (received < AnswerAt + expected) {
        // Room for more than the answer: bytes that came in behind it are taken in the same
        // call, so telling whether any did costs no call of its own.
        const ILinkTransport::sIo io =
            Transport->ReadSome(RxBuf + received, sizeof RxBuf - received, std::min(deadline, keepAliveAt));
        if (io.Status == IoStatus::TimedOut && Clock::now() < deadline) {
            keepAliveAt = Clock::now() + KeepAliveSlice;
            if (Watch->KeepWaiting())
                continue;
            fault = LinkFault::Cancelled;
            break;
        }
        if (io.Status != IoStatus::Done) {
            fault = io.Status == IoStatus::TimedOut ? LinkFault::None : FaultOf(io.Status, *Transport);
            if (io.Status == IoStatus::Rejected)
                ExchangeFault = PortFaultOf(sPortFault::Kind::Plain, OpenName, Transport->RejectReason());
            break;
        }
        received += io.Count;
        lastByte = Clock::now();
        if (Echo == EchoHandling::Detect)
            DecideEcho(request, received);
        if (received >= AnswerAt)
            expected = rtu::ExpectedAnswerSize(request, {RxBuf + AnswerAt, received - AnswerAt});
        // Between the echo and the answer the device takes its turn, which the time-out
        // bounds; inside either, a gap longer than an adapter leaves ends it.
        deadline = received == AnswerAt || !gapEndsAnswer ? giveUp : std::min(giveUp, lastByte + gap);
        if (AnswerAt > 0 && received >= AnswerAt && !std::equal(RxBuf, RxBuf + AnswerAt, request.begin()))
            break; // a collision: the answer behind it is not waited for
        // Bytes that keep coming do not stretch the answer's time-out: past it, what is
        // already there is taken once more and the answer judged as it stands.
        if (finalRead)
            break;
        finalRead = lastByte >= giveUp;
    }
    if (Echo == EchoHandling::Detect) {
        // Bytes that stopped while they still looked like the request: an answer cut short.
        Echo = EchoHandling::Off;
        AnswerAt = 0;
    }
    if (received > 0 && Watch != nullptr)
        Watch->AnswerTook(lastByte - written);
    TraceReceived(lastByte, received);
    return fault;
}

// The answer's time-out runs from when the transmitter has sent the last request byte. Flow
// control is off, so that moment is known from the line rate: counting it in costs no system
// call, where asking the driver would cost one per exchange. A network entry has a time-out
// of its own; a scan's probe waits only as long as the line needs.
Clock::time_point TMBus::AnswerDeadline(std::span<const uint8_t> request, Clock::time_point written,
                                        size_t echoBytes) const {
    if (ScanAllowance) {
        // A line that echoes carries the echo while the request goes out, not after it.
        const size_t onLine = request.size() + rtu::ExpectedAnswerSize(request, {});
        return written + Transport->SendTime(onLine) + *ScanAllowance;
    }
    if (const Clock::duration timeout = Transport->AnswerTimeout(); timeout > Clock::duration::zero())
        return written + timeout;
    const auto perByte = OpenPerByte;
    return written + Transport->SendTime(request.size()) + std::chrono::milliseconds(ReadTimeoutConstantMs) +
           perByte * static_cast<int>(echoBytes + rtu::BytesAskedFor(request));
}

// The frames as they went on the wire: for MODBUS TCP with their MBAP headers.
void TMBus::TraceSent(Clock::time_point at, size_t requestSize) {
    if (Trace == nullptr)
        return;
    const std::span<const uint8_t> wire = Transport->WireSent();
    if (wire.empty())
        Trace->Frame(TFrameTrace::Direction::Sent, at, TxBuf, requestSize);
    else
        Trace->Frame(TFrameTrace::Direction::Sent, at, wire.data(), wire.size());
}

void TMBus::TraceReceived(Clock::time_point at, size_t received) {
    if (Trace == nullptr)
        return;
    const std::span<const uint8_t> wire = Transport->WireReceived();
    if (!wire.empty())
        Trace->Frame(TFrameTrace::Direction::Received, at, wire.data(), wire.size());
    else if (received > 0)
        Trace->Frame(TFrameTrace::Direction::Received, at, RxBuf, received);
}

// The probe under EchoMode::Auto: an echo is the whole request coming back unchanged,
// which no answer can be. The first byte that differs shows an answer; a good one differs
// at its byte count.
void TMBus::DecideEcho(std::span<const uint8_t> request, size_t received) {
    const size_t compared = std::min(received, request.size());
    if (!std::equal(RxBuf, RxBuf + compared, request.begin())) {
        Echo = EchoHandling::Off;
        AnswerAt = 0;
    } else if (compared == request.size()) {
        Echo = EchoHandling::On;
        EchoNoticed = true;
    }
}

// The last probe's answer after its wait: what came since, behind what came within it, read
// without waiting for more (a line that keeps sending fills the buffer and no more).
bool TMBus::LateAnswerCame() {
    if (!UnansweredProbe)
        return false;
    const int32_t address = *UnansweredProbe;
    UnansweredProbe.reset();
    size_t received = LastReceived;
    const size_t before = received;
    while (received < sizeof RxBuf) {
        const ILinkTransport::sIo io =
            Transport->ReadSome(RxBuf + received, sizeof RxBuf - received, Clock::now());
        if (io.Status != IoStatus::Done || io.Count == 0)
            break;
        received += io.Count;
    }
    if (received == before)
        return false;
    TraceReceived(Clock::now(), received);
    const std::span<const uint8_t> request(TxBuf, rtu::ProbeRequestSize);
    const size_t echo =
        received >= request.size() && std::equal(request.begin(), request.end(), RxBuf) ? request.size() : 0;
    const std::span<const uint8_t> arrived(RxBuf + echo, received - echo);
    const size_t answerSize = std::min(arrived.size(), rtu::ExpectedAnswerSize(request, arrived));
    LateAnswerEchoed = echo > 0;
    return rtu::JudgeAnswer(request, arrived.first(answerSize), address) == LinkFault::None;
}

// Whether the answer the last probe got is a good answer to a probe of `address`.
bool TMBus::AnswerIsProbeAnswerOf(int32_t address) const {
    uint8_t request[rtu::ProbeRequestSize];
    rtu::BuildProbeRequest(request, address);
    if (LastReceived < AnswerAt)
        return false;
    const std::span<const uint8_t> arrived(RxBuf + AnswerAt, LastReceived - AnswerAt);
    const size_t answerSize = std::min(arrived.size(), rtu::ExpectedAnswerSize(request, arrived));
    return rtu::JudgeAnswer(request, arrived.first(answerSize), address) == LinkFault::None;
}
