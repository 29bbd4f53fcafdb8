/*
 * Plays one MODBUS device over a memory image: a window select stores an address, and the window
 * reads after it return the bytes found there. Receive is the main path: it drops requests for
 * other addresses, records the request if asked, picks a fault, builds the correct answer and lets
 * WithFault spoil it or mark how it is to be delivered. Count keeps the statistics separately.
 * Memory, counters and fault settings are shared under Lock, which Receive holds while FaultFor
 * and Answer run.
 */
#include "simulated_device.h"

#include <algorithm>

#include "link/rtu_frames.h"
#include "sim_journal.h"

namespace {

using Frame = SimulatedDevice::Frame;

constexpr size_t ShortRequestSize = rtu::ReadRequestBody + rtu::CrcSize; // functions 0x01..0x06
constexpr size_t MultipleRequestHeader = rtu::WriteDataAt;               // functions 0x0F and 0x10
constexpr uint8_t FnWriteMultipleCoils = 0x0F;
constexpr uint8_t ExceptionIllegalFunction = 0x01;
constexpr uint8_t ExceptionIllegalAddress = 0x02;
constexpr uint8_t ExceptionDeviceFailure = 0x04;
constexpr uint16_t ProbeValue = 0x0001;
// Line noise behind an answer, longer than any frame: a client can neither take it all in
// with the answer nor have it pass for the start of the next one.
constexpr size_t StrayByteCount = 2 * rtu::MaxFrameSize;
constexpr uint8_t StrayByte = 0xFF;

// High byte first, the reverse of the journal counters in the image. It does not check bounds, so
// the tests below compare the frame size before they call it.
uint16_t RegisterAt(const Frame& frame, size_t offset) {
    return static_cast<uint16_t>(frame[offset] << 8 | frame[offset + 1]);
}

bool IsProbe(const Frame& f) {
    return f.size() == ShortRequestSize && f[rtu::FunctionAt] == rtu::FnReadHoldingRegisters &&
           RegisterAt(f, rtu::FirstRegisterAt) == rtu::ProbeRegister &&
           RegisterAt(f, rtu::RegisterCountAt) == 1;
}

bool IsWindowSelect(const Frame& f) {
    return f.size() == rtu::SelectRequestSize && f[rtu::FunctionAt] == rtu::FnWriteMultipleRegisters &&
           RegisterAt(f, rtu::FirstRegisterAt) == rtu::WindowRegister &&
           RegisterAt(f, rtu::RegisterCountAt) == rtu::WindowSelectRegisters &&
           f[rtu::WriteByteCountAt] == 2 * rtu::WindowSelectRegisters;
}

bool IsWindowRead(const Frame& f) {
    return f.size() == ShortRequestSize && f[rtu::FunctionAt] == rtu::FnReadHoldingRegisters &&
           RegisterAt(f, rtu::FirstRegisterAt) == rtu::WindowRegister &&
           RegisterAt(f, rtu::RegisterCountAt) == rtu::WindowReadRegisters;
}

// The memory address travels least significant byte first.
uint32_t SelectedAddress(const Frame& f) {
    uint32_t address = 0;
    // Byte i is shifted up by 8 * i bits, so 34 12 followed by zeros gives 0x1234.
    for (size_t i = 0; i < rtu::SelectMemoryAddressBytes; ++i)
        address |= uint32_t{f[rtu::SelectMemoryAddressAt + i]} << (8 * i);
    return address;
}

// Appends the CRC over everything in the frame so far. A frame that already has one must lose it
// first.
Frame Sealed(Frame frame) {
    frame.resize(frame.size() + rtu::CrcSize);
    rtu::AppendCrc(frame.data(), frame.size() - rtu::CrcSize);
    return frame;
}

} // namespace

// Tells a reader how many bytes the request at the start of `pending` takes. NoLengthYet asks for
// more bytes; LengthByGap means that the function is unknown and its length cannot be worked out
// from the content. Answer also uses the latter to recognise unknown functions.
size_t SimulatedDevice::RequestLength(const Frame& pending) {
    if (pending.size() < 2)
        return NoLengthYet;
    const uint8_t function = pending[rtu::FunctionAt];
    if (function >= 0x01 && function <= 0x06)
        return ShortRequestSize;
    // The length depends on the byte count field, so the fixed part must be in first. With a byte
    // count of 6 the request is the header, 6 data bytes and the CRC.
    if (function == FnWriteMultipleCoils || function == rtu::FnWriteMultipleRegisters)
        return pending.size() < MultipleRequestHeader
                   ? NoLengthYet
                   : MultipleRequestHeader + pending[rtu::WriteByteCountAt] + rtu::CrcSize;
    return LengthByGap;
}

SimulatedDevice::SimulatedDevice(std::vector<uint8_t> memory, uint8_t address)
    : Address(address), Memory(std::move(memory)) {}

std::optional<SimulatedDevice::Reply> SimulatedDevice::Receive(const Frame& request) {
    if (request.size() < 2 || request[rtu::AddressAt] != Address)
        return std::nullopt; // another device's, or a broadcast, which gets no answer
    std::lock_guard guard(Lock);
    if (Recording)
        Requests.push_back(request);
    const Fault fault = FaultFor(request);
    // The answer is built even when the fault then withholds it, so a window select that gets no
    // answer has still moved the window.
    return WithFault(Answer(request), fault);
}

void SimulatedDevice::Count(const Frame& request) {
    std::lock_guard guard(Lock);
    // Every request counts as a transaction, and at most one of the three kinds below is counted
    // with it; a request of another kind raises only the total.
    ++Counters.Transactions;
    if (IsProbe(request))
        ++Counters.Probes;
    else if (IsWindowSelect(request))
        ++Counters.WindowWrites;
    else if (IsWindowRead(request))
        ++Counters.WindowReads;
}

SimulatedDevice::Fault SimulatedDevice::FaultFor(const Frame& request) {
    if (IsWindowSelect(request)) {
        // A failure tied to this window comes before the general fault and does not use up its
        // count. Entries that have run out are passed over, so a later one for the same address
        // can take effect.
        for (WindowFailure& failure : WindowFailures) {
            if (failure.ChunkAddress == SelectedAddress(request) && failure.Times > 0) {
                --failure.Times;
                return failure.With;
            }
        }
    }
    // 0 means no fault or one that is used up, a positive number counts down, and a negative one
    // lasts. With 2, two requests get the fault and the third is answered normally.
    if (FaultTimes == 0)
        return Fault::None;
    if (FaultTimes > 0)
        --FaultTimes;
    return CurrentFault;
}

Frame SimulatedDevice::Answer(const Frame& request) {
    if (IsProbe(request))
        return Sealed({Address, rtu::FnReadHoldingRegisters, 2, ProbeValue >> 8, ProbeValue & 0xFF});
    if (IsWindowSelect(request)) {
        Selected = SelectedAddress(request);
        // Grows with each select until ResetStats clears it.
        Counters.SelectedAddresses.push_back(Selected);
        // The echo of a function 0x10 request: address, function, first register, count.
        return Sealed(Frame(request.begin(), request.begin() + rtu::WriteByteCountAt));
    }
    if (IsWindowRead(request)) {
        Frame answer{Address, rtu::FnReadHoldingRegisters, rtu::WindowDataBytes};
        // Bytes past the end of the image read as zero: with 100 bytes of memory and address 96
        // selected, four come from memory and the rest are 0. Reading does not move the window, so
        // a repeated read returns the same bytes.
        for (size_t i = 0; i < rtu::WindowDataBytes; ++i)
            answer.push_back(Selected + i < Memory.size() ? Memory[Selected + i] : 0);
        return Sealed(std::move(answer));
    }
    // A known function asking for something not served here, such as 0x04, gets "illegal address";
    // one that RequestLength does not know gets "illegal function".
    const bool knownFunction = RequestLength(request) != LengthByGap;
    return ExceptionAnswer(request[rtu::FunctionAt],
                           knownFunction ? ExceptionIllegalAddress : ExceptionIllegalFunction);
}

Frame SimulatedDevice::ExceptionAnswer(uint8_t function, uint8_t code) const {
    return Sealed({Address, static_cast<uint8_t>(function | rtu::ExceptionFlag), code});
}

std::optional<SimulatedDevice::Reply> SimulatedDevice::WithFault(Frame answer, Fault fault) const {
    // The answer arrives complete with its CRC. Cases that break send the altered bytes in the
    // normal way; those that return a Reply leave the bytes correct and have the caller misbehave
    // in delivering them.
    switch (fault) {
    case Fault::None:
        break;
    case Fault::NoAnswer:
        return std::nullopt;
    case Fault::BadCrc:
        // Flipping every bit of the last CRC byte guarantees a mismatch.
        answer.back() ^= 0xFF;
        break;
    case Fault::WrongAddress:
        answer[rtu::AddressAt] = static_cast<uint8_t>(Address + 1);
        // Sealed again with a matching CRC, so that the address is the only thing wrong. After
        // address 255 the cast wraps to 0.
        answer = Sealed(Frame(answer.begin(), answer.end() - rtu::CrcSize));
        break;
    case Fault::Exception:
        // The answer may already be an exception, so the flag is cleared to get back the plain
        // function code before ExceptionAnswer sets it.
        answer = ExceptionAnswer(answer[rtu::FunctionAt] & ~rtu::ExceptionFlag, ExceptionDeviceFailure);
        break;
    case Fault::ShortAnswer:
        answer.resize(answer.size() - rtu::CrcSize);
        break;
    case Fault::StrayBytes:
        answer.insert(answer.end(), StrayByteCount, StrayByte);
        break;
    case Fault::ShortByteCount:
        // Only a register read answer has a byte count to shorten. It loses its last register, and
        // the count and CRC are made to agree, so the frame is valid but holds less than was asked
        // for. Other answers go out unchanged.
        if (answer[rtu::FunctionAt] == rtu::FnReadHoldingRegisters && answer[rtu::AnswerByteCountAt] >= 2) {
            answer.resize(answer.size() - rtu::CrcSize - 2);
            answer[rtu::AnswerByteCountAt] = static_cast<uint8_t>(answer[rtu::AnswerByteCountAt] - 2);
            answer = Sealed(std::move(answer));
        }
        break;
    case Fault::LateAnswer:
        return Reply{std::move(answer), Delivery::Late};
    case Fault::Collision:
        return Reply{std::move(answer), Delivery::Collision};
    case Fault::HangUp:
        return Reply{std::move(answer), Delivery::HangUp};
    case Fault::WrongTransaction:
        return Reply{std::move(answer), Delivery::OtherTransaction};
    }
    return Reply{std::move(answer), Delivery::Whole};
}

void SimulatedDevice::SetFault(Fault fault, int times) {
    std::lock_guard guard(Lock);
    CurrentFault = fault;
    // Fault::None sets the count to 0, so FaultFor returns early whatever `times` was.
    FaultTimes = fault == Fault::None ? 0 : times;
}

void SimulatedDevice::FailWindowAt(uint32_t chunkAddress, int times, Fault fault) {
    std::lock_guard guard(Lock);
    // Entries add up, and for the same address the earlier one is used up first.
    WindowFailures.push_back({chunkAddress, times, fault});
}

void SimulatedDevice::WriteMemory(uint32_t offset, const std::vector<uint8_t>& bytes) {
    std::lock_guard guard(Lock);
    // Grows the image when the bytes reach past its end; a gap before `offset` is filled with
    // zeros.
    if (Memory.size() < offset + bytes.size())
        Memory.resize(offset + bytes.size());
    std::copy(bytes.begin(), bytes.end(), Memory.begin() + offset);
}

void SimulatedDevice::LogEvents(int count) {
    std::lock_guard guard(Lock);
    for (int i = 0; i < count; ++i)
        AppendJournalEvent(Memory, NextJournalEvent(Memory));
}

void SimulatedDevice::ResetJournal() {
    std::lock_guard guard(Lock);
    ::ResetJournal(Memory);
}

std::vector<uint8_t> SimulatedDevice::MemoryNow() const {
    std::lock_guard guard(Lock);
    // Returns a copy made under the lock, so the caller sees one consistent state while serving
    // goes on.
    return Memory;
}

void SimulatedDevice::SetRecording(bool on) {
    std::lock_guard guard(Lock);
    Recording = on;
}

DeviceSimulator::Stats SimulatedDevice::GetStats() const {
    std::lock_guard guard(Lock);
    return Counters;
}

void SimulatedDevice::ResetStats() {
    std::lock_guard guard(Lock);
    // Clears the counters and the recorded requests; recording itself, the faults and the selected
    // window stay as they are.
    Counters = DeviceSimulator::Stats{};
    Requests.clear();
}

std::vector<Frame> SimulatedDevice::RecordedRequests() const {
    std::lock_guard guard(Lock);
    return Requests;
}
