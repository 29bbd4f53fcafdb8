/*
 * Checks the serial frame code against values worked out independently of it. Two checksum
 * functions are compared with fixed vectors and with a slow bit-by-bit reference. The other tests
 * build requests with the rtu builders, seal hand-written answers with a checksum, and look at the
 * fault and result code each pair gives. The last tests check how many bytes an answer is expected
 * to have, first from the request alone and then from the answer bytes received so far.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "link/mbus.h"
#include "link/rtu_frames.h"

namespace {

using Bytes = std::vector<uint8_t>;

// CRC-16/MODBUS bit by bit, to hold the two lookup tables against.
uint16_t BitwiseCrc(const Bytes& data) {
    // The register starts at all ones, so an empty message gives 0xFFFF, the first of the known
    // vectors.
    uint16_t crc = 0xFFFF;
    for (uint8_t byte : data) {
        // The byte enters the low half and bits leave on the right, so 0xA001 is the polynomial
        // 0x8005 with its bits reversed.
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit)
            crc =
                (crc & 1) != 0 ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
    }
    return crc;
}

TEST(Crc16, KnownVectors) {
    struct Case {
        Bytes Data;
        uint16_t Crc;
    };
    const Case cases[] = {
        {{}, 0xFFFF},
        {{'1', '2', '3', '4', '5', '6', '7', '8', '9'}, 0x4B37},
        {{0x01, 0x03, 0x00, 0x70, 0x00, 0x01}, 0xD185},
        {{0x01, 0x10, 0x10, 0x00, 0x00, 0x02, 0x04, 0x00, 0x00, 0x00, 0x00}, 0x6F3E},
        {{0x01, 0x10, 0x10, 0x00, 0x00, 0x02}, 0x0845},
        {{0x01, 0x03, 0x10, 0x00, 0x00, 0x04}, 0xC940},
        {{0x01, 0x10, 0x10, 0x00, 0x00, 0x02, 0x04, 0xF8, 0x73, 0x02, 0x00}, 0xB4FF},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rtu::Crc16(c.Data.data(), c.Data.size()), c.Crc);
        EXPECT_EQ(TMBus::CRC16(c.Data.data(), static_cast<uint8_t>(c.Data.size())), c.Crc);
    }
}

TEST(Crc16, TablesAgreeWithTheBitwiseDefinitionForEveryByteAndLength) {
    // The fixed seed gives the same bytes on every run, so a failing length can be reproduced.
    std::mt19937 random(7);
    Bytes data;
    for (int length = 0; length <= 255; ++length) {
        // The check comes before the push, so data holds exactly length bytes here. Length 0 is
        // covered first, and 255 is the largest size the uint8_t cast can carry.
        EXPECT_EQ(TMBus::CRC16(data.data(), static_cast<uint8_t>(data.size())), BitwiseCrc(data)) << length;
        data.push_back(static_cast<uint8_t>(random()));
    }
    // From a register of 0xFFFF, the byte XOR 0xFF takes each value from 0 to 255 once, so these
    // one-byte messages reach every entry of a 256-entry table.
    for (int byte = 0; byte < 256; ++byte) {
        const Bytes single{static_cast<uint8_t>(byte)};
        EXPECT_EQ(rtu::Crc16(single.data(), 1), BitwiseCrc(single)) << byte;
    }
}

TEST(Crc16, CountIsLimitedTo255Bytes) {
    // The buffer goes on with the same bytes past the 255 counted, so reading beyond the count
    // would change the result. Cast to uint8_t, the full 300 would become 44.
    const Bytes data(300, 0x5A);
    EXPECT_EQ(TMBus::CRC16(data.data(), static_cast<uint8_t>(255)), BitwiseCrc(Bytes(255, 0x5A)));
}

// The two checksum bytes must exist before AppendCrc writes them, and the length passed leaves
// them out: {1, 3, 2, 0, 1} grows to 7 bytes with the checksum over the first 5.
Bytes Sealed(Bytes frame) {
    frame.resize(frame.size() + 2);
    rtu::AppendCrc(frame.data(), frame.size() - 2);
    return frame;
}

// The answer checks name what is wrong with an answer, in the order its bytes come; the
// cause decides 3 (nothing usable came from this device) against 4 (the device answered,
// but not as asked).
TEST(AnswerCheck, FaultForEachKindOfAnswer) {
    uint8_t probe[rtu::MaxFrameSize];
    // The build call fills the buffer and returns the frame length. Both arguments are evaluated
    // before the vector copies, so it copies the finished frame.
    const Bytes probeRequest(probe, probe + rtu::BuildProbeRequest(probe, 1));
    uint8_t select[rtu::MaxFrameSize];
    const Bytes selectRequest(select, select + rtu::BuildSelectRequest(select, 1, 0x1234));
    uint8_t read[rtu::MaxFrameSize];
    const Bytes readRequest(read, read + rtu::BuildWindowReadRequest(read, 1));

    const Bytes goodProbe = Sealed({1, 3, 2, 0, 1});
    Bytes badCrc = goodProbe;
    // Flipping one bit of the last byte keeps the length right, so only the checksum can be at
    // fault.
    badCrc.back() ^= 1;
    Bytes badExceptionCrc = Sealed({1, 0x83, 4});
    badExceptionCrc.back() ^= 1;
    struct Case {
        const char* Name;
        // A reference, so the request vectors above must outlive the table.
        const Bytes& Request;
        Bytes Answer;
        int32_t Address;
        LinkFault Expected;
        int Code;
    };
    using F = LinkFault;
    // Where two faults meet, the cases fix which one wins: a wrong address or a bad checksum comes
    // before the exception. Address 256 has the low byte 0, yet an answer from 0 must not match
    // it, so the address is compared at full width.
    const Case cases[] = {
        {"good probe", probeRequest, goodProbe, 1, F::None, 0},
        {"nothing", probeRequest, {}, 1, F::NoAnswer, 3},
        {"short probe", probeRequest, Bytes(goodProbe.begin(), goodProbe.end() - 1), 1, F::Short, 3},
        {"address byte alone", probeRequest, {1}, 1, F::Short, 3},
        {"other address", probeRequest, Sealed({2, 3, 2, 0, 1}), 1, F::WrongAddress, 3},
        {"address 256", probeRequest, Sealed({0, 3, 2, 0, 1}), 256, F::WrongAddress, 3},
        {"bad crc", probeRequest, badCrc, 1, F::BadCrc, 4},
        {"byte count", probeRequest, Sealed({1, 3, 1, 0}), 1, F::Malformed, 4},
        {"exception", probeRequest, Sealed({1, 0x83, 4}), 1, F::Exception, 4},
        {"exception with a bad crc", probeRequest, badExceptionCrc, 1, F::BadCrc, 4},
        {"exception from elsewhere", probeRequest, Sealed({2, 0x83, 4}), 1, F::WrongAddress, 3},
        {"short exception", probeRequest, {1, 0x83, 4, 0}, 1, F::Short, 3},
        {"exception for another function", probeRequest, Sealed({1, 0x84, 4}), 1, F::Malformed, 4},
        {"good select", selectRequest, Sealed({1, 0x10, 0x10, 0x00, 0x00, 0x02}), 1, F::None, 0},
        {"select echo of another register", selectRequest, Sealed({1, 0x10, 0x10, 0x01, 0x00, 0x02}), 1,
         F::Malformed, 4},
        {"short select echo", selectRequest, {1, 0x10, 0x10, 0x00, 0x00}, 1, F::Short, 3},
        {"good window", readRequest, Sealed({1, 3, 8, 1, 2, 3, 4, 5, 6, 7, 8}), 1, F::None, 0},
        {"window of wrong function", readRequest, Sealed({1, 4, 8, 1, 2, 3, 4, 5, 6, 7, 8}), 1, F::Malformed,
         4},
        // Another byte count is the device answering otherwise than asked, whole and
        // checked, not a short answer.
        {"window with a shorter byte count", readRequest, Sealed({1, 3, 6, 1, 2, 3, 4, 5, 6}), 1,
         F::Malformed, 4},
        {"window cut short", readRequest, {1, 3, 8, 1, 2, 3}, 1, F::Short, 3},
    };
    for (const Case& c : cases) {
        const LinkFault fault = rtu::JudgeAnswer(c.Request, c.Answer, c.Address);
        EXPECT_EQ(fault, c.Expected) << c.Name;
        EXPECT_EQ(ResultOf(fault), c.Code) << c.Name;
    }
}

TEST(AnswerCheck, ExceptionFlagShortensTheExpectedAnswer) {
    uint8_t read[rtu::MaxFrameSize];
    const Bytes request(read, read + rtu::BuildWindowReadRequest(read, 1));
    EXPECT_EQ(rtu::ExpectedAnswerSize(request, {}), rtu::WindowReadAnswerSize);
    // The high bit of the function byte (0x83 is 3 with 0x80 set) marks an exception, so two bytes
    // are enough to stop waiting for a whole window.
    const Bytes exceptionHead{1, 0x83};
    EXPECT_EQ(rtu::ExpectedAnswerSize(request, exceptionHead), rtu::ExceptionAnswerSize);
}

// The time-out of each read counts the bytes it asks for: the probe asks for up to 9.
TEST(AnswerCheck, BytesAskedForByEachRequest) {
    uint8_t frame[rtu::MaxFrameSize];
    EXPECT_EQ(rtu::BytesAskedFor({frame, rtu::BuildProbeRequest(frame, 1)}), 9u);
    EXPECT_EQ(rtu::BytesAskedFor({frame, rtu::BuildSelectRequest(frame, 1, 0)}), 8u);
    // 3 head bytes, 8 data bytes and 2 checksum bytes make 13.
    EXPECT_EQ(rtu::BytesAskedFor({frame, rtu::BuildWindowReadRequest(frame, 1)}), 13u);
}

// A read's answer ends where its own byte count says, so an answer with another count is
// judged as soon as it is whole instead of after the quiet gap.
TEST(AnswerCheck, ByteCountSetsTheExpectedAnswer) {
    uint8_t read[rtu::MaxFrameSize];
    const Bytes request(read, read + rtu::BuildWindowReadRequest(read, 1));
    // The byte count has not arrived yet, so the size stays the one the request implies.
    EXPECT_EQ(rtu::ExpectedAnswerSize(request, Bytes{1, 3}), rtu::WindowReadAnswerSize);
    EXPECT_EQ(rtu::ExpectedAnswerSize(request, Bytes{1, 3, 6}), 11u);
    // A count of 255 would make 3 + 255 + 2 = 260 bytes; the expected size is MaxFrameSize
    // instead.
    EXPECT_EQ(rtu::ExpectedAnswerSize(request, Bytes{1, 3, 0xFF}), rtu::MaxFrameSize);
    uint8_t select[rtu::MaxFrameSize];
    const Bytes selectRequest(select, select + rtu::BuildSelectRequest(select, 1, 0));
    // The third byte of a select echo belongs to the register number. Read as a byte count, 0x10
    // would give 3 + 16 + 2 = 21.
    EXPECT_EQ(rtu::ExpectedAnswerSize(selectRequest, Bytes{1, 0x10, 0x10}), rtu::SelectAnswerSize);
}

} // namespace
