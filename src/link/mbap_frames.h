#pragma once

// MODBUS TCP frames (the MBAP header: transaction id, protocol id 0, length, unit id; then
// the PDU) as the link's RTU frames travel in them: the RTU address is the unit id and the
// CRC is dropped on the way out and made anew on the way back, so the RTU frame checks
// judge a MODBUS TCP answer as they judge a serial one.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "link_fault.h"

namespace mbap {

constexpr size_t HeaderSize = 7; // transaction (2), protocol (2), length (2), unit id (1)
constexpr uint16_t ModbusProtocol = 0;
constexpr size_t MaxPduSize = 253;
constexpr size_t MaxFrameSize = HeaderSize + MaxPduSize;

struct sHeader {
    uint16_t Transaction = 0;
    uint16_t Protocol = ModbusProtocol;
    uint16_t Length = 0; // the bytes after the length field: the unit id and the PDU
    uint8_t Unit = 0;
};

sHeader ReadHeader(const uint8_t* bytes);
// The whole frame's size, header included, as its length field gives it.
inline size_t FrameSize(const sHeader& header) {
    return HeaderSize - 1 + header.Length;
}

// The RTU frame `rtu` (address, PDU, CRC) as a MODBUS TCP frame under `transaction`, into
// `out` (room for MaxFrameSize); its size, or 0 for a frame too short or too long.
size_t FromRtu(std::span<const uint8_t> rtu, uint16_t transaction, uint8_t* out);
// The MODBUS TCP frame `frame` (whole) as an RTU frame into `out` (room for the frame's
// size): unit id, PDU and their CRC; its size.
size_t ToRtu(std::span<const uint8_t> frame, uint8_t* out);

// How long the PDU `pdu` is by its own fields (function code, byte count), as far as they
// have come: 0 while they are not in, or for a function whose answer the link never meets.
size_t PduSizeOf(std::span<const uint8_t> pdu);

// Takes a MODBUS TCP answer off a byte stream and hands it on as an RTU frame as its bytes
// come: the unit id as the address, then the PDU, then the CRC once the frame is whole. An
// answer to an earlier request of the same connection (late, after its time-out) is dropped;
// one under any other transaction id, a header that is no MODBUS TCP, or an answer whose
// MBAP length disagrees with its own PDU (a byte count the frame does not hold) is refused.
// What it keeps is bounded by a frame or two, however much the gateway sends.
class TAnswerReader {
  public:
    // A new connection: no request sent yet.
    void Restart();
    // A request under `transaction` has gone out; the bytes that follow answer it.
    void Expect(uint16_t transaction);
    // Forgets the bytes taken so far, not the requests sent (a late answer stays late).
    void Clear();
    // Drops bytes that wait before a new request, whole frames at a time: the part of a
    // frame still to come stays, so that its rest is not taken for a header. A stream that
    // is no MODBUS TCP is dropped whole.
    void Skip(const uint8_t* bytes, size_t count);
    // Takes bytes from the stream; false when they are refused, with `reason` saying why.
    bool Take(const uint8_t* bytes, size_t count, std::string& reason);
    // Hands on up to `room` bytes of the RTU frame made so far; how many.
    size_t Give(uint8_t* out, size_t room);
    // The answer awaited has come whole and was handed on: nothing more answers the request.
    bool AnswerDone() const { return Whole && Given == Rtu.size(); }
    // What the last refusal was: an answer to another transaction, or no answer at all.
    LinkFault Refusal() const { return Refused; }
    // The bytes held, for the bound on them.
    size_t Held() const { return Stream.size() + Rtu.size(); }

  private:
    bool Refuses(const sHeader& header, std::string& reason);
    bool PduDisagrees(const sHeader& header, std::string& reason);
    bool IsEarlier(uint16_t transaction) const;

    std::vector<uint8_t> Stream; // bytes not yet made into the answer
    std::vector<uint8_t> Rtu;    // the answer as an RTU frame, as far as it has come
    size_t Given = 0;
    bool Whole = false;
    uint16_t Current = 0;
    uint32_t Sent = 0; // requests sent on the connection
    LinkFault Refused = LinkFault::WrongTransaction;
};

} // namespace mbap
