#pragma once

// MODBUS RTU frames of the device link: the CRC, the requests the link sends and the
// checks of the answers it gets. Knows nothing of how the bytes travel.

#include <cstddef>
#include <cstdint>
#include <span>

#include "link_fault.h"

namespace rtu {

constexpr uint8_t FnReadHoldingRegisters = 0x03;
constexpr uint8_t FnWriteMultipleRegisters = 0x10;
// Added to the function code of an exception answer.
constexpr uint8_t ExceptionFlag = 0x80;
// The exception codes a gateway answers with for the device behind it.
constexpr uint8_t ExceptionGatewayPathUnavailable = 0x0A;
constexpr uint8_t ExceptionGatewayTargetFailed = 0x0B;

constexpr uint16_t ProbeRegister = 0x0070;
// The memory window: two registers select a memory address, four read 8 bytes there.
constexpr uint16_t WindowRegister = 0x1000;
constexpr uint16_t WindowSelectRegisters = 2;
constexpr uint16_t WindowReadRegisters = 4;
constexpr size_t WindowDataBytes = 8;

// Where the fields of a request stand (an answer's address and function stand alike).
// Registers and counts travel high byte first.
constexpr size_t AddressAt = 0;
constexpr size_t FunctionAt = 1;
constexpr size_t FirstRegisterAt = 2;
constexpr size_t RegisterCountAt = 4;
constexpr size_t ReadRequestBody = 6;  // a read request before its CRC
constexpr size_t WriteByteCountAt = 6; // a write of several registers: the bytes that follow
constexpr size_t WriteDataAt = 7;
// The window select's data: the memory address in 24 bits, least significant byte first,
// and a zero byte.
constexpr size_t SelectMemoryAddressAt = WriteDataAt;
constexpr size_t SelectMemoryAddressBytes = 3;
// A read's answer: its byte count after the function, the registers after it.
constexpr size_t AnswerByteCountAt = 2;
constexpr size_t AnswerDataAt = 3;

constexpr size_t CrcSize = 2;
constexpr size_t MaxFrameSize = 256;
constexpr size_t ProbeRequestSize = 8;
constexpr size_t ProbeAnswerSize = 7;
constexpr size_t ProbeReadRoom = 9; // the probe's read asks for two bytes more than its answer
constexpr size_t SelectRequestSize = 13;
constexpr size_t SelectAnswerSize = 8;
constexpr size_t WindowReadRequestSize = 8;
constexpr size_t WindowReadAnswerSize = 13;
// Address, function | 0x80, exception code, CRC.
constexpr size_t ExceptionAnswerSize = 5;

// CRC-16/MODBUS (reflected 0xA001, initial 0xFFFF, no final XOR).
uint16_t Crc16(const uint8_t* data, size_t count);
// Writes the CRC of frame[0..count) after it, low byte first; returns the frame's size.
size_t AppendCrc(uint8_t* frame, size_t count);
// True when the last two bytes of `frame` are the CRC of the bytes before them.
bool HasValidCrc(std::span<const uint8_t> frame);

// Each builder writes a whole request, CRC included, from out[0] and returns its size.
// `address` is the slave address; frames carry its low 8 bits.
size_t BuildProbeRequest(uint8_t* out, int32_t address);
size_t BuildSelectRequest(uint8_t* out, int32_t address, uint32_t memoryAddress);
size_t BuildWindowReadRequest(uint8_t* out, int32_t address);

// How many bytes the answer to `request` has, judged from what has come so far: the
// shorter exception answer once its function byte shows the flag, a read's answer by the
// byte count it gives, otherwise the answer the request calls for.
size_t ExpectedAnswerSize(std::span<const uint8_t> request, std::span<const uint8_t> received);

// How many bytes the read of the answer to `request` asks for, which its time-out counts:
// the answer's, and for the connect probe ProbeReadRoom.
size_t BytesAskedFor(std::span<const uint8_t> request);

// Judges `answer` (the bytes that really arrived) against the request it answers, in the
// order the bytes come: address, function, byte count or header, length, CRC. None for a
// good answer; a gateway's exception answers as GatewayNoPath and GatewayNoAnswer; never
// EchoMismatch, WrongTransaction, PortLost or Cancelled, which are not the answer's.
LinkFault JudgeAnswer(std::span<const uint8_t> request, std::span<const uint8_t> answer, int32_t address);

// The 8 memory bytes of a good window-read answer.
inline const uint8_t* WindowData(const uint8_t* answer) {
    return answer + AnswerDataAt;
}

} // namespace rtu
