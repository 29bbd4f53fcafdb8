// Network entries as the operator types them, port lists as TAVRENIX_PORTS gives them, and
// MODBUS TCP frames as a gateway sends them, on their own.
#include <gtest/gtest.h>

#include "link/mbap_frames.h"
#include "link/network_entry.h"
#include "link/rtu_frames.h"

namespace {

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

TEST(NetworkEntry, ReadsHostPortFramingAndTimeOut) {
    struct Case {
        const char* Text;
        NetworkFraming Framing;
        const char* Host;
        uint16_t Port;
        std::chrono::milliseconds Timeout;
    };
    const Case cases[] = {
        {"tcp://10.0.0.5:4001", NetworkFraming::RtuOverTcp, "10.0.0.5", 4001, 1000ms},
        {"mbtcp://gateway.plant:502", NetworkFraming::ModbusTcp, "gateway.plant", 502, 1000ms},
        {"MBTCP://gw:502?timeout=2500", NetworkFraming::ModbusTcp, "gw", 502, 2500ms},
        {"tcp://[fe80::1]:502?timeout=1", NetworkFraming::RtuOverTcp, "fe80::1", 502, 1ms},
        {"tcp://[::1]:65535", NetworkFraming::RtuOverTcp, "::1", 65535, 1000ms},
    };
    for (const Case& c : cases) {
        sNetworkEntry entry;
        std::string error;
        EXPECT_TRUE(IsNetworkEntry(c.Text)) << c.Text;
        ASSERT_TRUE(ParseNetworkEntry(c.Text, entry, error)) << c.Text << ": " << error;
        EXPECT_EQ(entry.Framing, c.Framing) << c.Text;
        EXPECT_EQ(entry.Host, c.Host) << c.Text;
        EXPECT_EQ(entry.Port, c.Port) << c.Text;
        EXPECT_EQ(entry.AnswerTimeout, c.Timeout) << c.Text;
    }
    sNetworkEntry v6;
    std::string error;
    ASSERT_TRUE(ParseNetworkEntry("mbtcp://[fe80::1]:502?timeout=2000", v6, error));
    EXPECT_EQ(NetworkEntryText(v6), "mbtcp://[fe80::1]:502?timeout=2000");
}

TEST(NetworkEntry, SaysWhatIsWrongWithAMistypedEntry) {
    struct Case {
        const char* Text;
        const char* Says;
    };
    const Case cases[] = {
        {"tcp://10.0.0.5", "no port number"},
        {"tcp://10.0.0.5:0", "no port number"},
        {"tcp://10.0.0.5:70000", "no port number"},
        {"tcp://10.0.0.5:50x", "no port number"},
        {"tcp://:502", "no host"},
        {"tcp://fe80::1:502", "IPv6 address goes in brackets"},
        {"tcp://[fe80::1:502", "IPv6 address goes in brackets"},
        {"mbtcp://gw:502?timeout=0", "timeout must be a number of milliseconds"},
        {"mbtcp://gw:502?timeout=fast", "timeout must be a number of milliseconds"},
        {"mbtcp://gw:502?unit=3", "unknown setting 'unit=3'"},
        {"mbtcp://gw:502?timeout=", "timeout must be a number of milliseconds"},
        {"mbtcp://gw:502?timeout=100&timeout=100", "timeout is given twice"},
        {"tcp://gw:4001?timeout=100&timeout=2000", "timeout is given twice"},
        {"tcp://gw:4001?", "nothing after '?'"},
        {"udp://gw:502", "starts with tcp:// or mbtcp://"},
    };
    for (const Case& c : cases) {
        sNetworkEntry entry;
        std::string error;
        EXPECT_FALSE(ParseNetworkEntry(c.Text, entry, error)) << c.Text;
        EXPECT_NE(error.find(c.Says), std::string::npos) << c.Text << ": " << error;
        EXPECT_EQ(error.rfind(std::string("'") + c.Text + "': ", 0), 0u) << error;
    }
    EXPECT_FALSE(IsNetworkEntry("/dev/ttyUSB0"));
    EXPECT_FALSE(IsNetworkEntry("ttyS0"));
}

// TAVRENIX_PORTS was always split on ':'; a network entry has ':' in it and is taken whole.
TEST(NetworkEntry, PortListSplitsPathsAndNetworkEntries) {
    struct Case {
        const char* List;
        std::vector<std::string> Entries;
    };
    const Case cases[] = {
        {"/dev/pts/3:/dev/ttyV0", {"/dev/pts/3", "/dev/ttyV0"}},
        {"/dev/pts/3:tcp://10.0.0.5:4001:mbtcp://[fe80::1]:502?timeout=2000:/dev/ttyV0",
         {"/dev/pts/3", "tcp://10.0.0.5:4001", "mbtcp://[fe80::1]:502?timeout=2000", "/dev/ttyV0"}},
        {"mbtcp://gw:502", {"mbtcp://gw:502"}},
        {"::tcp://gw:4001::", {"tcp://gw:4001"}},
        {"tcp://gw", {"tcp://gw"}}, // mistyped, left whole for the link to say so
        {"", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SplitPortList(c.List), c.Entries) << c.List;
}

// The MODBUS application protocol's own example: read holding registers, transaction 1.
TEST(ModbusTcpFrames, RequestLosesItsCrcAndGainsItsHeader) {
    uint8_t rtu[rtu::MaxFrameSize];
    const size_t size = rtu::BuildProbeRequest(rtu, 17);
    uint8_t frame[mbap::MaxFrameSize];
    const size_t framed = mbap::FromRtu({rtu, size}, 0x0102, frame);
    EXPECT_EQ(Bytes(frame, frame + framed),
              (Bytes{0x01, 0x02, 0x00, 0x00, 0x00, 0x06, 17, 0x03, 0x00, 0x70, 0x00, 0x01}));
    uint8_t back[mbap::MaxFrameSize];
    EXPECT_EQ(Bytes(back, back + mbap::ToRtu({frame, framed}, back)), Bytes(rtu, rtu + size));
}

class AnswerReader : public testing::Test {
  protected:
    // A probe's answer from unit 1 under `transaction`.
    static Bytes Answer(uint16_t transaction, uint16_t protocol = 0) {
        return {static_cast<uint8_t>(transaction >> 8),
                static_cast<uint8_t>(transaction),
                static_cast<uint8_t>(protocol >> 8),
                static_cast<uint8_t>(protocol),
                0x00,
                0x05,
                0x01,
                0x03,
                0x02,
                0x00,
                0x2A};
    }
    static Bytes RtuAnswer() {
        Bytes rtu = {0x01, 0x03, 0x02, 0x00, 0x2A, 0, 0};
        rtu::AppendCrc(rtu.data(), 5);
        return rtu;
    }
    Bytes GiveAll() {
        Bytes out(300);
        out.resize(Reader.Give(out.data(), out.size()));
        return out;
    }

    mbap::TAnswerReader Reader;
    std::string Reason;
};

// The answer comes in pieces: each is handed on as it comes, the CRC once it is whole.
TEST_F(AnswerReader, HandsTheAnswerOnAsItComesWithItsCrcAtTheEnd) {
    Reader.Restart();
    Reader.Expect(1);
    const Bytes answer = Answer(1);
    ASSERT_TRUE(Reader.Take(answer.data(), 5, Reason));
    EXPECT_TRUE(GiveAll().empty());
    ASSERT_TRUE(Reader.Take(answer.data() + 5, 4, Reason));
    EXPECT_EQ(GiveAll(), (Bytes{0x01, 0x03, 0x02}));
    ASSERT_TRUE(Reader.Take(answer.data() + 9, 2, Reason));
    const Bytes rtu = RtuAnswer();
    EXPECT_EQ(GiveAll(), Bytes(rtu.begin() + 3, rtu.end()));
}

// A late answer to a request given up is dropped, also when it comes in one piece with the
// answer awaited; one under a transaction id never sent, or no MODBUS TCP, is refused.
TEST_F(AnswerReader, DropsLateAnswersAndRefusesForeignOnes) {
    Reader.Restart();
    for (uint16_t transaction = 1; transaction <= 3; ++transaction)
        Reader.Expect(transaction);
    Bytes stream = Answer(1);
    const Bytes awaited = Answer(3);
    stream.insert(stream.end(), awaited.begin(), awaited.end());
    ASSERT_TRUE(Reader.Take(stream.data(), stream.size(), Reason)) << Reason;
    EXPECT_EQ(GiveAll(), RtuAnswer());

    struct Case {
        Bytes Frame;
        const char* Says;
    };
    const Case cases[] = {
        {Answer(4), "transaction id 0x0004 is not the request's 0x0003"},
        {Answer(0x8003), "transaction id 0x8003 is not the request's 0x0003"},
        {Answer(3, 1), "no MODBUS TCP answer: protocol id 1"},
    };
    for (const Case& c : cases) {
        Reader.Clear();
        Reader.Expect(3);
        EXPECT_FALSE(Reader.Take(c.Frame.data(), c.Frame.size(), Reason)) << c.Says;
        EXPECT_NE(Reason.find(c.Says), std::string::npos) << Reason;
    }
    // A new connection has no earlier requests: an old transaction id is foreign there.
    Reader.Restart();
    Reader.Expect(1);
    const Bytes old = Answer(0xFFFF);
    EXPECT_FALSE(Reader.Take(old.data(), old.size(), Reason));
}

// An answer whose MBAP length disagrees with what its own PDU says it holds is refused as
// soon as the byte count is in, not waited for in what follows it.
TEST_F(AnswerReader, RefusesALengthThatDisagreesWithThePdu) {
    struct Case {
        Bytes Frame; // transaction 1, unit 1
        const char* Says;
    };
    const Case cases[] = {
        {{0, 1, 0, 0, 0, 5, 1, 0x03, 0x08, 0x00, 0x00},
         "MBAP length 5 disagrees with its PDU (function 0x03, byte count 8), which needs length 11"},
        {{0, 1, 0, 0, 0, 9, 1, 0x03, 0x02},
         "MBAP length 9 disagrees with its PDU (function 0x03, byte count 2)"},
        {{0, 1, 0, 0, 0, 4, 1, 0x83, 0x02, 0x00},
         "MBAP length 4 disagrees with its PDU (function 0x83), which needs length 3"},
        {{0, 1, 0, 0, 0, 3, 1, 0x10, 0x10},
         "MBAP length 3 disagrees with its PDU (function 0x10), which needs length 6"},
    };
    for (const Case& c : cases) {
        Reader.Restart();
        Reader.Expect(1);
        EXPECT_FALSE(Reader.Take(c.Frame.data(), c.Frame.size(), Reason)) << c.Says;
        EXPECT_NE(Reason.find(c.Says), std::string::npos) << Reason;
        EXPECT_EQ(Reader.Refusal(), LinkFault::Malformed) << c.Says;
    }
    // Refused as soon as the byte count is in: the rest of the frame is not waited for.
    Reader.Restart();
    Reader.Expect(1);
    const Bytes header = {0, 1, 0, 0, 0, 5, 1, 0x03, 0x08};
    EXPECT_FALSE(Reader.Take(header.data(), header.size(), Reason));
    // A foreign transaction stays told apart from a malformed frame.
    Reader.Restart();
    Reader.Expect(1);
    const Bytes foreign = Answer(7);
    EXPECT_FALSE(Reader.Take(foreign.data(), foreign.size(), Reason));
    EXPECT_EQ(Reader.Refusal(), LinkFault::WrongTransaction);
}

// Whatever comes behind the answer, and late answers dropped one after another, keep what
// the reader holds to a frame or two.
TEST_F(AnswerReader, HoldsNoMoreThanAFrameOrTwoHoweverMuchComes) {
    const Bytes block(512, 0x55);
    Reader.Restart();
    Reader.Expect(1);
    const Bytes answer = Answer(1);
    ASSERT_TRUE(Reader.Take(answer.data(), answer.size(), Reason));
    for (int i = 0; i < 4096; ++i)
        ASSERT_TRUE(Reader.Take(block.data(), block.size(), Reason));
    EXPECT_EQ(GiveAll(), RtuAnswer());
    EXPECT_TRUE(Reader.AnswerDone());
    EXPECT_LE(Reader.Held(), 2 * mbap::MaxFrameSize);

    Reader.Restart();
    Reader.Expect(1);
    Reader.Expect(2);
    Bytes late;
    for (int i = 0; i < 64; ++i)
        late.insert(late.end(), answer.begin(), answer.end());
    for (int i = 0; i < 1024; ++i) {
        ASSERT_TRUE(Reader.Take(late.data(), late.size(), Reason)) << Reason;
        ASSERT_LE(Reader.Held(), 2 * mbap::MaxFrameSize);
    }
    EXPECT_TRUE(GiveAll().empty());
}

} // namespace
