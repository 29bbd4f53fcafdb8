/*
 * Runs the link's operations over whichever transport the port name calls for, a serial port or a
 * network gateway. Connect opens, probes, closes and stores the settings that worked; a bulk read
 * then goes through OpenForRead, TransactWindow and EndRead, while a scan calls ProbeOpenPort
 * between OpenPort and EndProbes. The operations share the buffers, the echo mode and the answer's
 * position, so exchanges must follow one another. Failures travel as a LinkFault, which ResultOf
 * turns into a result code and NoteFault into the words behind it.
 */
#include "mbus.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "network_entry.h"
#include "rtu_frames.h"

// Callers step through memory by the first size while TransactWindow copies the second; were they
// to differ, chunks would overlap or leave gaps.
static_assert(MemoryWindowBytes == rtu::WindowDataBytes);

int ResultOf(LinkFault fault) {
    switch (fault) {
    case LinkFault::None:
        return ResultOk;
    case LinkFault::NoAnswer:
    case LinkFault::Short:
    case LinkFault::WrongAddress:
    case LinkFault::Cancelled:
    // The gateway heard nothing from the unit: what a silent device on a local line gives.
    case LinkFault::GatewayNoAnswer:
    // Another request's answer, as one from another address: nothing usable for this one.
    case LinkFault::WrongTransaction:
        return ResultReceiveError;
    case LinkFault::BadCrc:
    case LinkFault::Exception:
    case LinkFault::Malformed:
    // The gateway answered, but refused: an exception answer, as a device's own.
    case LinkFault::GatewayNoPath:
        return ResultExchangeError;
    case LinkFault::EchoMismatch:
        return ResultLineCollision;
    case LinkFault::PortLost:
        return ResultPortLost;
    }
    // Reached only by a value that no case names. Without a default label, a compiler that checks
    // enum switches can point out a new fault left unmapped.
    return ResultExchangeError;
}

TMBus::TMBus() = default;

TMBus::~TMBus() {
    ClosePort();
}

uint16_t TMBus::CRC16(const uint8_t* data, uint8_t count) {
    return rtu::Crc16(data, count);
}

void TMBus::SetInterrupt(const TLinkInterrupt* interrupt) {
    // Both transports are told, since a later OpenPort may switch from one to the other.
    Interrupt = interrupt;
    Serial.SetInterrupt(interrupt);
    Network.SetInterrupt(interrupt);
}

void TMBus::CheckThread(const char* operation) const {
    // A default-constructed id belongs to no running thread and stands for no ban.
    if (ForbiddenThread != std::thread::id() && std::this_thread::get_id() == ForbiddenThread) {
        std::fprintf(stderr, "tavrenix: %s on a thread that must not wait on the line\n", operation);
        std::abort();
    }
}

int TMBus::OpenPort(const std::string& portName, const sLineSettings& line) {
    CheckThread("port opened");
    // The old port is closed before Transport may be pointed at the other kind, or it would stay
    // open with nothing here left to close it.
    ClosePort();
    const bool network = IsNetworkEntry(portName);
    const std::string path = network ? portName : SerialPort::DevicePath(portName);
    const int32_t speed = SpeedIndexOf(line.BitsPerSecond);
    // Checked for network entries too, because the index picks the per-byte allowance below for
    // either transport.
    if (speed < 0) {
        PortFault = PortFaultOf(sPortFault::Kind::Plain, path, path + ": no such line setting");
        return ResultOpenError;
    }
    PortFault = {};
    Transport = network ? static_cast<ILinkTransport*>(&Network) : &Serial;
    if (std::string error; !Transport->Open(path, line, error)) {
        PortFault = PortFaultOf(sPortFault::Kind::System, path, std::move(error));
        PortFault.BusyCause = Transport->BusyCause();
        return ResultOpenError;
    }
    OpenName = path;
    OpenPerByte = std::chrono::milliseconds(SpeedTable[static_cast<size_t>(speed)].PerByteMs);
    return ResultOk;
}

void TMBus::ClosePort() {
    // A probe's late answer cannot reach another opening of the port. LateAnswerFrom is kept, so
    // what EndProbes found can still be read after closing.
    UnansweredProbe.reset();
    Transport->Close();
}

int TMBus::Connect(const std::string& portName, const sLineSettings& line, int32_t address, EchoMode echo) {
    ProbeFault = LinkFault::None;
    ProbeHeardRequest = false;
    const int opened = OpenPort(portName, line);
    if (opened != ResultOk)
        return opened;
    if (!Transport->Purge()) {
        ClosePort();
        return ResultOpenError;
    }
    Echo = echo == EchoMode::On    ? EchoHandling::On
           : echo == EchoMode::Off ? EchoHandling::Off
                                   : EchoHandling::Detect;
    EchoNoticed = false;
    const size_t requestSize = rtu::BuildProbeRequest(TxBuf, address);
    const LinkFault fault = Transact(requestSize, address);
    // Noted while the port is still open, because the reason may have to be asked of the
    // transport.
    NoteFault(fault);
    ProbeFault = fault;
    // TxBuf still holds the request after the exchange, so a line that echoes shows as received
    // bytes that begin with the very same bytes.
    ProbeHeardRequest = fault != LinkFault::None && echo == EchoMode::Off && LastReceived >= requestSize &&
                        std::equal(TxBuf, TxBuf + requestSize, RxBuf);
    ClosePort();
    if (fault != LinkFault::None)
        return ResultOf(fault); // a failed probe leaves the settings of an earlier one in force
    PortSettings = sPortCtrl{};
    PortSettings.PortName = portName;
    PortSettings.Line = line;
    PortSettings.Address = address;
    PortSettings.Connected = true;
    PortSettings.Echo = echo;
    // Auto is settled here once: later reads use plain On or Off from this flag and do not detect
    // again.
    PortSettings.EchoOn = echo == EchoMode::On || (echo == EchoMode::Auto && EchoNoticed);
    PortSettings.StableName = StablePortName(portName, StableDirectory);
    return ResultOk;
}

void TMBus::Disconnect() {
    PortSettings.Connected = false;
}

// The select request carries the memory address and the read request does not, so the select must
// succeed first. The data is copied only after both have, from behind any echo, which leaves dest
// untouched on failure.
LinkFault TMBus::TransactWindow(int32_t address, uint8_t* dest) {
    const int32_t slave = PortSettings.Address;
    LinkFault fault = Transact(rtu::BuildSelectRequest(TxBuf, slave, static_cast<uint32_t>(address)), slave);
    if (fault != LinkFault::None)
        return fault;
    fault = Transact(rtu::BuildWindowReadRequest(TxBuf, slave), slave);
    if (fault != LinkFault::None)
        return fault;
    std::memcpy(dest, rtu::WindowData(RxBuf + AnswerAt), rtu::WindowDataBytes);
    return LinkFault::None;
}

int TMBus::ReadWindow(int32_t address, uint8_t* dest) {
    // Set on each call because OpenPort leaves the echo mode as it was, unlike OpenForRead.
    Echo = PortSettings.EchoOn ? EchoHandling::On : EchoHandling::Off;
    const LinkFault fault = TransactWindow(address, dest);
    NoteFault(fault);
    return ResultOf(fault);
}

int TMBus::OpenForRead() {
    PortFault = {}; // what an earlier operation left says nothing of this one
    if (!PortSettings.Connected)
        return ResultNotConnected;
    // A re-plugged adapter may come back as another ttyUSBn; its stable name finds it.
    const std::string& name =
        PortSettings.StableName.empty() ? PortSettings.PortName : PortSettings.StableName;
    const int opened = OpenPort(name, PortSettings.Line);
    if (opened != ResultOk)
        return opened;
    if (!Transport->Purge()) {
        ClosePort();
        return ResultOpenError;
    }
    Echo = PortSettings.EchoOn ? EchoHandling::On : EchoHandling::Off;
    return ResultOk;
}

void TMBus::DropPending() {
    Transport->Purge();
}

void TMBus::EndRead(LinkFault fault) {
    NoteFault(fault);
    // A cancelled read may have left an answer on its way; after other faults the port is closed
    // as it stands.
    if (fault == LinkFault::None || fault == LinkFault::Cancelled)
        Transport->Purge();
    ClosePort();
}

LinkFault TMBus::ProbeOpenPort(int32_t address, EchoMode echo, std::chrono::milliseconds allowance) {
    const std::optional<int32_t> unanswered = UnansweredProbe;
    // Must come before the probe below, whose purge would throw the late answer away.
    LateAnswerFrom = LateAnswerCame() ? unanswered : std::nullopt;
    const auto probe = [&] {
        Echo = echo == EchoMode::On    ? EchoHandling::On
               : echo == EchoMode::Off ? EchoHandling::Off
                                       : EchoHandling::Detect;
        EchoNoticed = false;
        // Whatever else an earlier probe left behind would pass for this one's answer.
        Transport->Purge();
        return Transact(rtu::BuildProbeRequest(TxBuf, address), address);
    };
    ScanAllowance = allowance;
    LinkFault fault = probe();
    // Say address 5 stayed silent and 6 is probed now: if 5's answer arrives in this wait, the
    // exchange fails with a wrong address, 5 is recorded as answering late, and 6 is asked once
    // more. When 5's answer was already taken in above, there is no second try.
    if (fault == LinkFault::WrongAddress && unanswered && !LateAnswerFrom &&
        AnswerIsProbeAnswerOf(*unanswered)) {
        // The earlier probe's answer took this one's wait: this one is asked again.
        LateAnswerFrom = unanswered;
        // Read before the second probe, which sets AnswerAt anew.
        LateAnswerEchoed = AnswerAt > 0;
        fault = probe();
    }
    // Covers both tries, then goes, so that later exchanges are not held to a scan's short wait.
    ScanAllowance.reset();
    // Only silence or a cut-off answer leaves something to wait for; any other outcome clears the
    // address.
    const bool mayStillCome = fault == LinkFault::NoAnswer || fault == LinkFault::Short;
    UnansweredProbe = mayStillCome ? std::optional<int32_t>(address) : std::nullopt;
    NoteFault(fault);
    return fault;
}

// Call this before ClosePort, which forgets the unanswered address. With nothing late,
// LateAnswerFrom ends up empty.
void TMBus::EndProbes() {
    const std::optional<int32_t> unanswered = UnansweredProbe;
    LateAnswerFrom = LateAnswerCame() ? unanswered : std::nullopt;
}

void TMBus::NoteFault(LinkFault fault) {
    switch (fault) {
    case LinkFault::PortLost:
        PortFault = PortFaultOf(sPortFault::Kind::System, OpenName, Transport->LostReason());
        break;
    case LinkFault::GatewayNoPath:
        PortFault =
            PortFaultOf(sPortFault::Kind::Plain, OpenName,
                        OpenName + ": gateway exception 0x0A: no path to the unit: the gateway does not "
                                   "route its address, or its serial side is busy or down");
        break;
    case LinkFault::GatewayNoAnswer:
        PortFault =
            PortFaultOf(sPortFault::Kind::Plain, OpenName,
                        OpenName + ": gateway exception 0x0B: the unit did not answer the gateway: check "
                                   "the address and the gateway's line settings");
        break;
    // The wait is rounded to the nearest millisecond, so 1499.6 ms is told as 1500. When neither
    // source has anything to say, PortFault stays as it was.
    case LinkFault::NoAnswer:
    case LinkFault::Short:
    case LinkFault::BadCrc:
    case LinkFault::WrongAddress:
    case LinkFault::Malformed:
    case LinkFault::WrongTransaction:
        // The exchange's own words (a refused frame, a missing echo), else what a network
        // entry's time-out saw; a serial line's time-outs need none.
        if (ExchangeFault.What != sPortFault::Kind::None)
            PortFault = ExchangeFault;
        else if (sPortFault missed =
                     Transport->MissedAnswer(std::chrono::round<std::chrono::milliseconds>(LastAnswerWait));
                 missed.What != sPortFault::Kind::None)
            PortFault = std::move(missed);
        break;
    // Success, a cancel, a device's exception and a changed echo add no words; the result code
    // alone tells them.
    default:
        break;
    }
}
