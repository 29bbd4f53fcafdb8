#include "mbap_frames.h"

#include <algorithm>
#include <cstdio>

#include "rtu_frames.h"

namespace mbap {
namespace {

constexpr size_t RtuOverhead = 1 + rtu::CrcSize; // address and CRC around the PDU
constexpr size_t MinPduSize = 1;                 // a function code
constexpr uint8_t ExceptionFlag = 0x80;
constexpr size_t ExceptionPduSize = 2; // function | 0x80, exception code
// A read's answer: function, byte count, the data.
constexpr size_t ReadPduHeader = 2;
// A write's answer: function, first register or coil, count or value.
constexpr size_t WritePduSize = 5;
// Bytes that follow an answer awaited answer nothing: this much of them is kept, for the
// late copy of an answer that may be among them; the rest is dropped as it comes.
constexpr size_t KeptAfterAnswer = MaxFrameSize;

uint16_t Get16(const uint8_t* bytes) {
    return static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
}

void Put16(uint8_t* out, uint16_t value) {
    out[0] = static_cast<uint8_t>(value >> 8);
    out[1] = static_cast<uint8_t>(value & 0xFF);
}

std::string Hex16(uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", value);
    return text;
}

std::string Hex8(uint8_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

} // namespace

sHeader ReadHeader(const uint8_t* bytes) {
    return {Get16(bytes), Get16(bytes + 2), Get16(bytes + 4), bytes[6]};
}

size_t PduSizeOf(std::span<const uint8_t> pdu) {
    if (pdu.empty())
        return 0;
    const uint8_t function = pdu[0];
    if ((function & ExceptionFlag) != 0)
        return ExceptionPduSize;
    switch (function) {
    case 0x01: // coils, inputs, holding and input registers
    case 0x02:
    case 0x03:
    case 0x04:
        return pdu.size() >= ReadPduHeader ? ReadPduHeader + pdu[1] : 0;
    case 0x05: // a single coil or register, several coils or registers
    case 0x06:
    case 0x0F:
    case 0x10:
        return WritePduSize;
    default:
        return 0;
    }
}

size_t FromRtu(std::span<const uint8_t> rtu, uint16_t transaction, uint8_t* out) {
    if (rtu.size() < RtuOverhead + MinPduSize || rtu.size() > RtuOverhead + MaxPduSize)
        return 0;
    const size_t pdu = rtu.size() - RtuOverhead;
    Put16(out, transaction);
    Put16(out + 2, ModbusProtocol);
    Put16(out + 4, static_cast<uint16_t>(1 + pdu));
    out[6] = rtu[0];
    std::copy_n(rtu.begin() + 1, pdu, out + HeaderSize);
    return HeaderSize + pdu;
}

size_t ToRtu(std::span<const uint8_t> frame, uint8_t* out) {
    out[0] = frame[6];
    std::copy(frame.begin() + HeaderSize, frame.end(), out + 1);
    return rtu::AppendCrc(out, 1 + frame.size() - HeaderSize);
}

void TAnswerReader::Restart() {
    Clear();
    Sent = 0;
    Current = 0;
}

void TAnswerReader::Expect(uint16_t transaction) {
    Current = transaction;
    Sent = std::min<uint32_t>(Sent + 1, UINT16_MAX);
    Rtu.clear();
    Given = 0;
    Whole = false;
}

void TAnswerReader::Clear() {
    Stream.clear();
    Rtu.clear();
    Given = 0;
    Whole = false;
}

void TAnswerReader::Skip(const uint8_t* bytes, size_t count) {
    Rtu.clear();
    Given = 0;
    Whole = false;
    Stream.insert(Stream.end(), bytes, bytes + count);
    while (Stream.size() >= HeaderSize) {
        const sHeader header = ReadHeader(Stream.data());
        if (header.Protocol != ModbusProtocol || header.Length < 1 + MinPduSize ||
            header.Length > 1 + MaxPduSize) {
            Stream.clear();
            return;
        }
        const size_t size = FrameSize(header);
        if (Stream.size() < size)
            return;
        Stream.erase(Stream.begin(), Stream.begin() + static_cast<ptrdiff_t>(size));
    }
}

// Transaction ids count up from the connection's first request; an earlier one answers a
// request that was given up.
bool TAnswerReader::IsEarlier(uint16_t transaction) const {
    const auto behind = static_cast<uint16_t>(Current - transaction);
    return behind >= 1 && behind < Sent;
}

bool TAnswerReader::Refuses(const sHeader& header, std::string& reason) {
    Refused = LinkFault::Malformed;
    if (header.Protocol != ModbusProtocol || header.Length < 1 + MinPduSize ||
        header.Length > 1 + MaxPduSize) {
        reason = "no MODBUS TCP answer: protocol id " + std::to_string(header.Protocol) + ", length " +
                 std::to_string(header.Length);
        return true;
    }
    if (header.Transaction != Current && !IsEarlier(header.Transaction)) {
        Refused = LinkFault::WrongTransaction;
        reason = "the answer's transaction id " + Hex16(header.Transaction) + " is not the request's " +
                 Hex16(Current);
        return true;
    }
    return false;
}

// Told as soon as the PDU's own fields are in: a frame shorter than the answer it claims
// would leave the rest of the answer to be waited for in whatever the gateway sends next.
bool TAnswerReader::PduDisagrees(const sHeader& header, std::string& reason) {
    const size_t present = std::min(Stream.size(), FrameSize(header)) - HeaderSize;
    const size_t pdu = PduSizeOf({Stream.data() + HeaderSize, present});
    if (pdu == 0 || pdu == size_t{header.Length} - 1)
        return false;
    Refused = LinkFault::Malformed;
    const uint8_t function = Stream[HeaderSize];
    const bool counted = (function & ExceptionFlag) == 0 && PduSizeOf({&function, 1}) == 0;
    reason = "the answer's MBAP length " + std::to_string(header.Length) +
             " disagrees with its PDU (function " + Hex8(function) +
             (counted ? ", byte count " + std::to_string(pdu - ReadPduHeader) : "") +
             "), which needs length " + std::to_string(pdu + 1);
    return true;
}

bool TAnswerReader::Take(const uint8_t* bytes, size_t count, std::string& reason) {
    if (Whole) {
        const size_t room = KeptAfterAnswer - std::min(KeptAfterAnswer, Stream.size());
        Stream.insert(Stream.end(), bytes, bytes + std::min(count, room));
        return true;
    }
    Stream.insert(Stream.end(), bytes, bytes + count);
    while (!Whole && Stream.size() >= HeaderSize) {
        const sHeader header = ReadHeader(Stream.data());
        if (Refuses(header, reason) || (header.Transaction == Current && PduDisagrees(header, reason)))
            return false;
        const size_t size = FrameSize(header);
        if (header.Transaction != Current) {
            if (Stream.size() < size)
                return true; // the rest of a late answer is still to come
            Stream.erase(Stream.begin(), Stream.begin() + static_cast<ptrdiff_t>(size));
            continue;
        }
        // The answer as far as it has come: what was handed on already stays as it was.
        const size_t present = std::min(Stream.size(), size);
        Rtu.assign(1, header.Unit);
        Rtu.insert(Rtu.end(), Stream.begin() + HeaderSize, Stream.begin() + static_cast<ptrdiff_t>(present));
        if (present == size) {
            Rtu.resize(Rtu.size() + rtu::CrcSize);
            rtu::AppendCrc(Rtu.data(), Rtu.size() - rtu::CrcSize);
            Stream.erase(Stream.begin(), Stream.begin() + static_cast<ptrdiff_t>(size));
            Whole = true;
        }
        break;
    }
    return true;
}

size_t TAnswerReader::Give(uint8_t* out, size_t room) {
    const size_t count = std::min(room, Rtu.size() - Given);
    std::copy_n(Rtu.begin() + static_cast<ptrdiff_t>(Given), count, out);
    Given += count;
    return count;
}

} // namespace mbap
