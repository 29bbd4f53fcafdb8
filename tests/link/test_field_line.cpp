// The link on lines as real adapters make them: answers in pieces, an adapter's latency
// timer, a 2-wire line that echoes, collisions, a port pulled out mid-read, a cancel
// during retries. All through a real pseudo-terminal against the simulator.
#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "link/rtu_frames.h"
#include "link_fixture.h"
#include "support/scratch_dir.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr int32_t Speed2400 = 2400;
constexpr int32_t Speed115200 = 115200;

// `bitsPerSecond`, no parity, two stop bits.
constexpr sLineSettings LineAt(int32_t bitsPerSecond) {
    return {bitsPerSecond, sLineSettings::Parity::None, /*TwoStopBits*/ true};
}

class FieldLine : public LinkTest {
  protected:
    // Connects at `bitsPerSecond` and forgets what the probe did on the line.
    void ConnectAt(int32_t bitsPerSecond, EchoMode echo = EchoMode::Auto) {
        ASSERT_EQ(Bus.Connect(Sim->PortPath(), LineAt(bitsPerSecond), 1, echo), ResultOk);
        Sim->ResetStats();
    }

    // Reads `count` chunks from `start` and checks them against the image.
    // The statistics of the last ExpectRead.
    sLinkStats ReadStats;

    void ExpectRead(int32_t start, int32_t count, const std::string& what) {
        Bytes buffer(static_cast<size_t>(count) * ChunkSize, Untouched);
        const sReadOutcome read = ReadRange(Bus, start, buffer.data(), count);
        ReadStats = read.Stats;
        ASSERT_EQ(read.Result, ResultOk) << what;
        EXPECT_EQ(buffer, ImageBytes(static_cast<size_t>(start), buffer.size())) << what;
    }

    std::vector<uint32_t> Chunks(uint32_t start, uint32_t count) const {
        std::vector<uint32_t> chunks;
        for (uint32_t i = 0; i < count; ++i)
            chunks.push_back(start + ChunkSize * i);
        return chunks;
    }
};

// Pauses inside an answer that a USB adapter leaves (its packets, its latency timer) do not
// cut the answer short: no retry at the slowest and the fastest speed.
TEST_F(FieldLine, AnswersInPiecesAreTakenWholeWithoutARetry) {
    struct Case {
        const char* Name;
        size_t PieceBytes;
        std::chrono::microseconds Pause;
        std::chrono::milliseconds LatencyTimer;
    };
    const Case cases[] = {
        {"4 bytes 1 ms apart", 4, 1ms, 0ms},
        {"4 bytes 3 ms apart (USB packets)", 4, 3ms, 0ms},
        {"1 byte 15 ms apart", 1, 15ms, 0ms},
        {"latency timer of 16 ms", 0, 0ms, 16ms},
    };
    for (int32_t speed : {Speed2400, Speed115200}) {
        for (const Case& c : cases) {
            const std::string what = std::string(c.Name) + " at " + std::to_string(speed) + " bit/s";
            StartSimulator();
            Sim->SetPieces(c.PieceBytes, c.Pause);
            Sim->SetLatencyTimer(c.LatencyTimer);
            ConnectAt(speed);
            ExpectRead(0x400, 3, what);
            EXPECT_EQ(Sim->GetStats().SelectedAddresses, Chunks(0x400, 3)) << what;
            EXPECT_EQ(ReadStats.Retries, 0u) << what;
        }
    }
}

// A device that pauses for longer than any adapter does has stopped: the answer is given up
// as short, at the slowest and the fastest speed.
TEST_F(FieldLine, PauseBeyondTheAnswersTimeOutGivesReceiveError) {
    for (int32_t speed : {Speed2400, Speed115200}) {
        StartSimulator();
        ConnectAt(speed);
        Sim->SetPieces(4, 1500ms);
        ASSERT_EQ(Bus.OpenPort(Sim->PortPath(), LineAt(speed)), ResultOk);
        uint8_t chunk[ChunkSize];
        EXPECT_EQ(Bus.ReadWindow(0, chunk), ResultReceiveError) << speed;
        Bus.ClosePort();
    }
}

// A device that falls silent mid-answer has stopped: the answer is given up a moment after
// its last byte, not at the end of its time-out. A scan probe's wait, chosen seconds long
// here, sets the two far apart; the bound between them is loose for a loaded machine.
TEST_F(FieldLine, AnswerThatStopsMidwayIsGivenUpSoonAfterItsLastByte) {
    constexpr auto answerTimeOut = 6s;
    ASSERT_EQ(Bus.OpenPort(Sim->PortPath(), LineAt(Speed2400)), ResultOk);
    Sim->SetFault(Fault::ShortAnswer);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Bus.ProbeOpenPort(1, EchoMode::Off, answerTimeOut), LinkFault::Short);
    const auto took = std::chrono::steady_clock::now() - start;
    Bus.ClosePort();
    EXPECT_EQ(Sim->GetStats().Probes, 1u); // the answer came, cut short
    EXPECT_LT(took, answerTimeOut / 3);
}

// A USB adapter pulled out mid-read: the terminal hangs up in the middle of an answer.
TEST_F(FieldLine, PortThatGoesAwayMidAnswerEndsTheReadAtOnce) {
    ConnectQuietly();
    Sim->FailWindowAt(16, 1, Fault::HangUp);
    Bytes buffer(4 * ChunkSize, Untouched);
    sReadOutcome read = ReadRange(Bus, 0, buffer.data(), 4);
    EXPECT_EQ(read.Result, ResultPortLost);
    // No retry against a port that is gone.
    EXPECT_EQ(Sim->GetStats().SelectedAddresses, (std::vector<uint32_t>{0, 8, 16}));
    EXPECT_EQ(read.Stats.Retries, 0u);
    EXPECT_EQ(read.ChunksStored, 2);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 2 * ChunkSize), ImageBytes(0, 2 * ChunkSize));
    EXPECT_EQ(Bytes(buffer.begin() + 2 * ChunkSize, buffer.end()), Bytes(2 * ChunkSize, Untouched));
    EXPECT_EQ(Bus.LastPortFault().What, sPortFault::Kind::System);
    EXPECT_EQ(Bus.LastPortError(), Sim->PortPath() + ": the port went away: hang-up");
    EXPECT_EQ(Progress.Events.back(), u"close");
    EXPECT_FALSE(read.Cancelled);
    EXPECT_EQ(ResultMessage(ResultPortLost), u"COM порт отключен во время обмена");

    // The probe meets it the same way.
    StartSimulator();
    Sim->SetFault(Fault::HangUp, 1);
    EXPECT_EQ(Connect(), ResultPortLost);
}

// Off, on and auto, on a line with and without an echo.
TEST_F(FieldLine, EchoHandlingFollowsTheSettingAndTheLine) {
    struct Case {
        EchoMode Mode;
        bool LineEchoes;
        int Probe;
        bool EchoOn;
    };
    const Case cases[] = {
        {EchoMode::Off, false, ResultOk, false},
        // The echo is taken for the answer: a read of one register with no data.
        {EchoMode::Off, true, ResultExchangeError, false},
        {EchoMode::On, false, ResultReceiveError, false},
        {EchoMode::On, true, ResultOk, true},
        {EchoMode::Auto, false, ResultOk, false},
        {EchoMode::Auto, true, ResultOk, true},
    };
    for (const Case& c : cases) {
        const std::string what = "mode " + std::to_string(static_cast<int>(c.Mode)) +
                                 (c.LineEchoes ? ", line echoes" : ", no echo");
        StartSimulator();
        Sim->SetEcho(c.LineEchoes);
        ASSERT_EQ(Connect(1, c.Mode), c.Probe) << what;
        if (c.Probe != ResultOk)
            continue;
        EXPECT_EQ(Bus.Port().Echo, c.Mode) << what;
        EXPECT_EQ(Bus.Port().EchoOn, c.EchoOn) << what;
        Sim->ResetStats();
        ExpectRead(0x2000, 3, what);
        EXPECT_EQ(Sim->GetStats().SelectedAddresses, Chunks(0x2000, 3)) << what;
    }
}

// Echo handling on for a line that has none: the answer comes where the echo was awaited.
// The probe and a read say that no echo came, never that the line had a collision.
TEST_F(FieldLine, EchoOnWhereTheLineHasNoneSaysNoEchoCame) {
    EXPECT_EQ(Connect(1, EchoMode::On), ResultReceiveError);
    EXPECT_EQ(Bus.LastPortFault().What, sPortFault::Kind::EchoMissing);
    EXPECT_EQ(Bus.LastPortFault().Where, Sim->PortPath());
    EXPECT_EQ(Bus.LastPortError(), Sim->PortPath() +
                                       ": the request's echo did not come although the line's echo "
                                       "is on: the device answered without it, this line has no echo");

    // The window read's answer is longer than its request: it once passed for a garbled echo.
    Sim->SetEcho(true);
    ConnectAt(Speed115200, EchoMode::On);
    Sim->SetEcho(false);
    Bytes buffer(ChunkSize, Untouched);
    sReadOutcome read = ReadRange(Bus, 0, buffer.data(), 1);
    EXPECT_EQ(read.Result, ResultReceiveError);
    EXPECT_EQ(Bus.LastPortFault().What, sPortFault::Kind::EchoMissing) << Bus.LastPortError();
    EXPECT_EQ(Bus.LastPortFault().Where, Sim->PortPath());
    EXPECT_EQ(read.Stats.RetriesFor(LinkFault::EchoMismatch), 0u);

    // A real collision is still one.
    Sim->SetEcho(true);
    Sim->SetFault(Fault::Collision);
    read = ReadRange(Bus, 0, buffer.data(), 1);
    EXPECT_EQ(read.Result, ResultLineCollision);
    EXPECT_EQ(Bus.LastPortError(), "");
}

// Each fault injected once costs exactly one retry, counted under its cause; the read
// still returns the image.
TEST_F(FieldLine, RetryCountsEqualTheFaultsInjected) {
    Sim->SetEcho(true);
    ConnectAt(Speed115200);
    ASSERT_TRUE(Bus.Port().EchoOn);
    struct Injected {
        Fault With;
        int Times;
        LinkFault Cause;
    };
    const Injected faults[] = {
        {Fault::NoAnswer, 2, LinkFault::NoAnswer},   {Fault::ShortAnswer, 1, LinkFault::Short},
        {Fault::BadCrc, 3, LinkFault::BadCrc},       {Fault::WrongAddress, 1, LinkFault::WrongAddress},
        {Fault::Exception, 2, LinkFault::Exception}, {Fault::Collision, 1, LinkFault::EchoMismatch},
    };
    uint64_t retries = 0;
    for (size_t i = 0; i < std::size(faults); ++i) {
        Sim->FailWindowAt(static_cast<uint32_t>(i * ChunkSize), faults[i].Times, faults[i].With);
        retries += static_cast<uint64_t>(faults[i].Times);
    }
    ExpectRead(0, 8, "faults");
    const sLinkStats stats = ReadStats;
    EXPECT_EQ(stats.Retries, retries);
    for (const Injected& fault : faults)
        EXPECT_EQ(stats.RetriesFor(fault.Cause), static_cast<uint64_t>(fault.Times))
            << static_cast<int>(fault.Cause);
    EXPECT_EQ(stats.RetriesFor(LinkFault::Malformed), 0u);
    // Two exchanges a chunk, and one for each failed attempt (its first half fails).
    EXPECT_EQ(stats.Exchanges, 2 * 8 + retries);
    EXPECT_EQ(Progress.Retries, retries);
}

TEST_F(FieldLine, CollisionOnEveryAttemptGivesItsOwnCode) {
    Sim->SetEcho(true);
    ConnectQuietly();
    Sim->FailWindowAt(8, 5, Fault::Collision);
    Bytes buffer(2 * ChunkSize);
    sReadOutcome read = ReadRange(Bus, 0, buffer.data(), 2);
    EXPECT_EQ(read.Result, ResultLineCollision);
    EXPECT_EQ(read.Stats.RetriesFor(LinkFault::EchoMismatch), 4u);
    EXPECT_EQ(ResultMessage(ResultLineCollision), u"Коллизия на линии: эхо запроса не совпало с запросом");
}

// An answer whose byte count is lower than asked, with a good CRC: the device answered
// otherwise than asked (4), not a short answer (3).
TEST_F(FieldLine, ShorterByteCountWithAGoodCrcGivesExchangeError) {
    ConnectQuietly();
    ASSERT_EQ(Bus.OpenPort(Sim->PortPath(), Line19200), ResultOk);
    uint8_t chunk[ChunkSize];
    std::fill(std::begin(chunk), std::end(chunk), Untouched);
    Sim->SetFault(Fault::ShortByteCount, 2); // the first goes to the selection, which has no count
    EXPECT_EQ(Bus.ReadWindow(64, chunk), ResultExchangeError);
    EXPECT_EQ(Bytes(chunk, chunk + ChunkSize), Bytes(ChunkSize, Untouched));
    Bus.ClosePort();
    StartSimulator();
    Sim->SetFault(Fault::ShortByteCount, 1);
    EXPECT_EQ(Connect(), ResultExchangeError);
}

TEST_F(FieldLine, PathThatIsNoSerialPortIsNamedSo) {
    ScratchDir dir;
    const fs::path file = dir.Path / "image.img";
    std::ofstream(file) << "not a port";
    const fs::path fifo = dir.Path / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {file.string(), std::string("/dev/null"), fifo.string()}) {
        EXPECT_EQ(Bus.Connect(path, Line19200, 1), ResultOpenError) << path;
        EXPECT_NE(Bus.LastPortError().find(path + ": not a serial port"), std::string::npos)
            << Bus.LastPortError();
    }
}

// A progress display that presses cancel as soon as the read shows its first retry, so
// the press lands in the pause before it.
class CancelOnRetry : public RecordingProgress {
  public:
    void SetRetries(uint64_t retries) override {
        RecordingProgress::SetRetries(retries);
        CancelNow = true;
        CallsAtRetry = EventCalls;
    }
    void ProcessEvents() override {
        RecordingProgress::ProcessEvents();
        if (CancelNow)
            Press();
    }
    bool CancelNow = false;
    int CallsAtRetry = 0;
};

TEST_F(FieldLine, CancelIsTakenDuringARetryPause) {
    ConnectQuietly();
    CancelOnRetry progress;
    Bus.SetProgress(&progress);
    Sim->FailWindowAt(8, 5, Fault::NoAnswer);
    Bytes buffer(4 * ChunkSize, Untouched);
    sReadOutcome read = ReadRange(Bus, 0, buffer.data(), 4);
    EXPECT_EQ(read.Result, ResultOk);
    EXPECT_TRUE(read.Cancelled);
    // The second chunk was tried once; its retries never went out.
    EXPECT_EQ(Sim->GetStats().SelectedAddresses, (std::vector<uint32_t>{0, 8}));
    EXPECT_EQ(read.ChunksStored, 1);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + ChunkSize), ImageBytes(0, ChunkSize));
    // The display got turns while the silent device was awaited and in the pause.
    EXPECT_GT(progress.CallsAtRetry, 2);
    EXPECT_GT(progress.EventCalls, progress.CallsAtRetry);
    EXPECT_EQ(progress.Events.back(), u"close");
    EXPECT_FALSE(Sim->ExclusiveModeOn());
}

// The interrupt a signal handler raises ends a read that is waiting for a silent device,
// inside that wait: the device sees one attempt only.
TEST_F(FieldLine, RaisedInterruptEndsTheWaitForASilentDevice) {
    ConnectQuietly();
    TLinkInterrupt interrupt;
    Bus.SetInterrupt(&interrupt);
    Bus.SetProgress(nullptr);
    Sim->SetFault(Fault::NoAnswer);
    std::thread raiser([&] {
        while (Sim->RecordedRequests().empty())
            std::this_thread::sleep_for(1ms);
        interrupt.Raise();
    });
    Bytes buffer(2 * ChunkSize);
    sReadOutcome read = ReadRange(Bus, 0, buffer.data(), 2);
    EXPECT_EQ(read.Result, ResultOk);
    raiser.join();
    EXPECT_TRUE(read.Cancelled);
    EXPECT_EQ(Sim->RecordedRequests().size(), 1u);
    EXPECT_FALSE(Sim->ExclusiveModeOn());
    // A probe under a raised interrupt stops before its answer is awaited.
    Sim->SetFault(Fault::None);
    EXPECT_EQ(Connect(), ResultReceiveError);
    EXPECT_EQ(Bus.LastProbeFault(), LinkFault::Cancelled);
}

TEST_F(FieldLine, ExclusiveModeIsClearedOnEveryWayOutAndForASignal) {
    ConnectQuietly();
    Bytes buffer(2 * ChunkSize);
    ASSERT_EQ(ReadRange(Bus, 0, buffer.data(), 2).Result, ResultOk);
    EXPECT_FALSE(Sim->ExclusiveModeOn());
    Sim->FailWindowAt(0, 5, Fault::Exception);
    ASSERT_EQ(ReadRange(Bus, 0, buffer.data(), 2).Result, ResultExchangeError);
    EXPECT_FALSE(Sim->ExclusiveModeOn());

    ASSERT_EQ(Bus.OpenPort(Sim->PortPath(), Line19200), ResultOk);
    EXPECT_TRUE(Sim->ExclusiveModeOn());
    Bus.ReleasePortForSignal(); // what a handler of a terminating signal calls
    EXPECT_FALSE(Sim->ExclusiveModeOn());
    Bus.ClosePort();
}

// Every frame on the line, received bytes as they came.
TEST_F(FieldLine, TraceShowsEveryFrameAsItWasOnTheLine) {
    ScratchDir dir;
    const fs::path path = dir.Path / "trace.txt";
    TFrameTrace trace;
    std::string error;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    trace.Open(fd, path);
    Bus.SetTrace(&trace);
    ASSERT_EQ(Connect(), ResultOk);
    Sim->FailWindowAt(0, 1, Fault::ShortAnswer);
    Bytes chunk(ChunkSize);
    ASSERT_EQ(ReadRange(Bus, 0, chunk.data(), 1).Result, ResultOk);
    ASSERT_TRUE(trace.Close(error)) << error;

    std::ifstream in(path);
    std::vector<std::string> frames;
    double last = 0;
    const std::regex line(R"((\d+\.\d{6}) (TX|RX)((?: [0-9A-F]{2})+))");
    for (std::string text; std::getline(in, text);) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(text, match, line)) << text;
        EXPECT_GE(std::stod(match[1]), last);
        last = std::stod(match[1]);
        frames.push_back(match[2].str() + match[3].str());
    }
    const std::vector<std::string> expected = {
        "TX 01 03 00 70 00 01 85 D1",
        "RX 01 03 02 00 01 79 84",
        "TX 01 10 10 00 00 02 04 00 00 00 00 3E 6F",
        "RX 01 10 10 00 00 02", // short: its CRC never came
        "TX 01 10 10 00 00 02 04 00 00 00 00 3E 6F",
        "RX 01 10 10 00 00 02 45 08",
        "TX 01 03 10 00 00 04 40 C9",
    };
    ASSERT_EQ(frames.size(), expected.size() + 1);
    EXPECT_EQ(std::vector<std::string>(frames.begin(), frames.end() - 1), expected);
    EXPECT_EQ(frames.back().substr(0, 11), "RX 01 03 08");
}

TEST_F(FieldLine, AnswerTimesAreCounted) {
    ConnectQuietly();
    Bytes buffer(20 * ChunkSize);
    sReadOutcome read = ReadRange(Bus, 0, buffer.data(), 20);
    ASSERT_EQ(read.Result, ResultOk);
    const sLinkStats stats = read.Stats;
    EXPECT_EQ(stats.Exchanges, 40u);
    EXPECT_EQ(stats.Answers, 40u);
    EXPECT_GT(stats.MedianAnswer.count(), 0);
    EXPECT_LE(stats.MedianAnswer, stats.P99Answer);
    EXPECT_LE(stats.P99Answer, stats.SlowestAnswer);
}

TEST(LinkStats, SummaryLine) {
    TLinkStatsRecorder recorder;
    recorder.Start(4);
    for (int i = 0; i < 5; ++i)
        recorder.CountExchange();
    for (int micros : {1500, 2500, 1000, 9000})
        recorder.CountAnswerTime(std::chrono::microseconds(micros));
    recorder.CountRetry(LinkFault::NoAnswer);
    EXPECT_EQ(
        FormatLinkStats(recorder.Summary()),
        "link: 5 exchanges, 1 retries (no answer 1, short 0, bad CRC 0, wrong address 0, exception 0, echo "
        "0), answer median 1.50 ms, p99 9.00 ms, slowest 9.00 ms");
    recorder.CountRetry(LinkFault::Malformed);
    recorder.CountRetry(LinkFault::EchoMismatch);
    EXPECT_NE(FormatLinkStats(recorder.Summary()).find("echo 1, other 1), "), std::string::npos);
    recorder.Start(0);
    EXPECT_EQ(
        FormatLinkStats(recorder.Summary()),
        "link: 0 exchanges, 0 retries (no answer 0, short 0, bad CRC 0, wrong address 0, exception 0, echo "
        "0), no answers");
}

// udev's /dev/serial/by-id name follows an adapter that comes back as another ttyUSBn;
// the reads reopen the port by it.
TEST_F(FieldLine, ReadsReopenTheAdapterByItsStableName) {
    ScratchDir byId;
    const fs::path stable = byId.Path / "usb-FTDI_FT232R_USB_UART_A10KZP1B-if00-port0";
    fs::create_symlink(Sim->PortPath(), stable);
    Bus.SetStablePortDirectory(byId.Path);
    ConnectQuietly();
    EXPECT_EQ(Bus.Port().StableName, stable.string());
    EXPECT_EQ(StablePortName(stable, byId.Path), stable.string());
    EXPECT_EQ(StablePortName("/dev/null", byId.Path), "");

    Sim->FailWindowAt(8, 1, Fault::HangUp);
    Bytes buffer(2 * ChunkSize);
    ASSERT_EQ(ReadRange(Bus, 0, buffer.data(), 2).Result, ResultPortLost);
    // Plugged in again, under another name.
    StartSimulator();
    fs::remove(stable);
    fs::create_symlink(Sim->PortPath(), stable);
    ExpectRead(8, 1, "after re-plugging");
    EXPECT_EQ(Sim->GetStats().SelectedAddresses, std::vector<uint32_t>{8});
}

} // namespace
