// tavrenix-sim, run as the start command and the benchmarks run it.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <poll.h>
#include <termios.h>

#include <thread>

#include "device_simulator.h"
#include "image_builder.h"
#include "link/rtu_frames.h"
#include "sim_journal.h"

#include "link/mbus.h"
#include "program_run.h"

namespace {

class SimProgram : public testing::Test {
  protected:
    void SetUp() override {
        // A short image: the rest of the memory reads as zeros.
        std::ofstream(Scratch.Path / "image.bin", std::ios::binary)
            .write("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A", 10);
    }

    // Starts the simulator and returns the port it printed.
    std::string Start(std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"--image", (Scratch.Path / "image.bin").string()};
        args.insert(args.end(), extra.begin(), extra.end());
        Run = StartProgram(TAVRENIX_SIM, args, Scratch.Path, true);
        return ReadFirstLine(Run);
    }

    ProgramOutcome Stop() {
        kill(Run.Pid, SIGTERM);
        return WaitForProgram(Run);
    }

    ScratchDir Scratch;
    ProgramRun Run;
    TMBus Bus;
};

TEST_F(SimProgram, ServesItsImageAtItsAddressUntilTerminated) {
    const std::string port = Start({"--address", "3"});
    ASSERT_EQ(port.rfind("/dev/pts/", 0), 0u) << port;
    EXPECT_EQ(Bus.Connect(port, PresetLine, 1), ResultReceiveError);
    ASSERT_EQ(Bus.Connect(port, PresetLine, 3), ResultOk);
    std::vector<uint8_t> chunks(16, 0xEE);
    ASSERT_EQ(ReadRange(Bus, 0, chunks.data(), 2).Result, ResultOk);
    EXPECT_EQ(chunks, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0, 0, 0, 0, 0, 0}));

    const ProgramOutcome outcome = Stop();
    EXPECT_EQ(outcome.Status, 0);
    EXPECT_NE(outcome.Err.find("5 transactions"), std::string::npos) << outcome.Err;
}

// SIGUSR1 makes the device log an event, as a device in the field goes on logging.
TEST_F(SimProgram, LogsAnEventOnSigusr1) {
    const std::string port = Start();
    ASSERT_EQ(Bus.Connect(port, PresetLine, 1), ResultOk);
    ASSERT_EQ(kill(Run.Pid, SIGUSR1), 0);
    std::vector<uint8_t> counters(ChunkSize);
    for (int attempt = 0; attempt < 500 && counters[0] == 0; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(ReadRange(Bus, LogCounterA, counters.data(), 1).Result, ResultOk);
    }
    EXPECT_EQ(counters, (std::vector<uint8_t>{1, 0, 0, 0, 0, 0, 0, 0}));
    std::vector<uint8_t> record(2 * ChunkSize);
    ASSERT_EQ(ReadRange(Bus, LogRecordArea, record.data(), 2).Result, ResultOk);
    EXPECT_EQ(std::vector<uint8_t>(record.begin(), record.begin() + LogRecordSize),
              (std::vector<uint8_t>{1, 0, 2, 1, 0, 0, 0, 0, 0, 1, 1, 24}));
    EXPECT_EQ(Stop().Status, 0);
}

// --live-events makes the device log by itself, as many as --live-count says; SIGUSR2 resets
// its journal.
TEST_F(SimProgram, LogsEventsByItselfAndResetsItsJournalOnSigusr2) {
    const std::string port = Start({"--live-events", "0.02", "--live-count", "3"});
    ASSERT_EQ(Bus.Connect(port, PresetLine, 1), ResultOk);
    const auto counters = [this] {
        std::vector<uint8_t> chunk(ChunkSize);
        EXPECT_EQ(ReadRange(Bus, LogCounterA, chunk.data(), 1).Result, ResultOk);
        return chunk[0] | chunk[1] << 8;
    };
    for (int attempt = 0; attempt < 500 && counters() < 3; ++attempt)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // no fourth one comes
    EXPECT_EQ(counters(), 3);
    ASSERT_EQ(kill(Run.Pid, SIGUSR2), 0);
    for (int attempt = 0; attempt < 500 && counters() != 0; ++attempt)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(counters(), 0);
    EXPECT_EQ(Stop().Status, 0);
}

TEST_F(SimProgram, RefusesLiveEventsItCannotLog) {
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"--live-events", "0"},
                                               {"--live-events", "-1"},
                                               {"--live-events", "1s"},
                                               {"--live-count", "3"}}) {
        std::vector<std::string> all = {"--image", (Scratch.Path / "image.bin").string()};
        all.insert(all.end(), args.begin(), args.end());
        ProgramRun run = StartProgram(TAVRENIX_SIM, all, Scratch.Path);
        bool hung = false;
        EXPECT_EQ(WaitAtMost(run, std::chrono::seconds(10), &hung).Status, 2) << args[0] << " " << args[1];
        EXPECT_FALSE(hung);
    }
}

// The journal the simulated device writes, as the journal decoding reads it back: while the
// ring fills, the next record is the one the first counter points at; once full, the counters
// stay and the record after the newest (the latest time) is overwritten.
TEST(SimJournal, EventsGoWhereTheDeviceWritesThem) {
    struct Case {
        const char* Name;
        uint16_t CounterA, CounterB; // before
        int Newest;                  // the record with the latest time
        int Record;                  // where the event goes
        uint16_t AfterA, AfterB;
    };
    const Case cases[] = {
        {"a journal with two records", 2, 0, 1, 2, 3, 0},
        {"the last free record", 1519, 0, 1518, 1519, 1520, 1520},
        {"a full ring, written up to record 5", 1520, 1520, 4, 5, 1520, 1520},
        {"a full ring at its last record", 1520, 1520, 1518, 1519, 1520, 1520},
        {"a full ring that wrapped", 1520, 1520, 1519, 0, 1520, 1520},
        {"a full ring whose first counter says otherwise", 3, 1520, 700, 701, 3, 1520},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        ImageBuilder builder;
        builder.AddBlock({3, 18, "Насос", {"пуск", "стоп"}, {"работа"}});
        builder.SetEvent(c.Newest, {3, 3, true, MakeLogTime(24, 12, 31, 23, 59, 59, 7)});
        builder.SetCounters(c.CounterA, c.CounterB);
        std::vector<uint8_t> image = builder.Build();
        const JournalEvent next = NextJournalEvent(image);
        AppendJournalEvent(image, next);

        const auto u16 = [&image](int32_t at) { return image[at] | image[at + 1] << 8; };
        EXPECT_EQ(u16(LogCounterA), c.AfterA);
        EXPECT_EQ(u16(LogCounterB), c.AfterB);
        const auto record = image.begin() + LogRecordArea + LogRecordSize * c.Record;
        // The newest record's signal, its event turned over, a second later (over the year's end).
        EXPECT_EQ(std::vector<uint8_t>(record, record + LogRecordSize),
                  (std::vector<uint8_t>{3, 0, 3, 0, 7, 0, 0, 0, 0, 1, 1, 25}));
    }
}

TEST_F(SimProgram, InjectsTheFaultsItIsAskedFor) {
    std::string port = Start({"--fault", "exception:1"});
    EXPECT_EQ(Bus.Connect(port, PresetLine, 1), ResultExchangeError);
    EXPECT_EQ(Bus.Connect(port, PresetLine, 1), ResultOk);
    Stop();

    port = Start({"--fail-window", "0x8:1", "--fault", "bad-crc:1"});
    EXPECT_EQ(Bus.Connect(port, PresetLine, 1), ResultExchangeError);
    ASSERT_EQ(Bus.Connect(port, PresetLine, 1), ResultOk);
    std::vector<uint8_t> chunks(16, 0xEE);
    EXPECT_EQ(ReadRange(Bus, 0, chunks.data(), 2).Result, ResultOk); // chunk 8 needed one retry
    EXPECT_EQ(chunks[8], 9);
    EXPECT_NE(Stop().Err.find("6 transactions"), std::string::npos);
}

// The faults real adapters bring, asked for on the command line: an echoing line whose
// probe notices it, answers in pieces, a latency timer, a collision, a hang-up.
TEST_F(SimProgram, BehavesAsTheAdapterItIsAskedToBe) {
    std::string port = Start({"--echo", "--pieces", "3:2", "--latency-timer", "5"});
    ASSERT_EQ(Bus.Connect(port, PresetLine, 1), ResultOk);
    EXPECT_TRUE(Bus.Port().EchoOn);
    std::vector<uint8_t> chunks(16, 0xEE);
    sReadOutcome read = ReadRange(Bus, 0, chunks.data(), 2);
    ASSERT_EQ(read.Result, ResultOk);
    EXPECT_EQ(chunks, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(read.Stats.Retries, 0u);
    EXPECT_NE(Stop().Err.find("5 transactions"), std::string::npos);

    port = Start({"--echo", "--fail-window", "8:1:collision", "--fault", "short-count:1"});
    EXPECT_EQ(Bus.Connect(port, PresetLine, 1), ResultExchangeError);
    ASSERT_EQ(Bus.Connect(port, PresetLine, 1), ResultOk);
    read = ReadRange(Bus, 0, chunks.data(), 2);
    EXPECT_EQ(read.Result, ResultOk);
    EXPECT_EQ(read.Stats.RetriesFor(LinkFault::EchoMismatch), 1u);
    Stop();

    port = Start({"--fail-window", "8:1:hang-up"});
    ASSERT_EQ(Bus.Connect(port, PresetLine, 1), ResultOk);
    read = ReadRange(Bus, 0, chunks.data(), 2);
    EXPECT_EQ(read.Result, ResultPortLost);
    EXPECT_EQ(Stop().Status, 0);
}

TEST_F(SimProgram, MissingImageOrBadArgumentsAreRefused) {
    const ProgramOutcome missing =
        RunProgram(TAVRENIX_SIM, {"--image", "/nonexistent/image.bin"}, Scratch.Path);
    EXPECT_EQ(missing.Status, 1);
    EXPECT_NE(missing.Err.find("/nonexistent/image.bin: No such file or directory"), std::string::npos)
        << missing.Err;
    EXPECT_EQ(missing.Out, "");

    const std::vector<std::vector<std::string>> bad = {
        {},
        {"--address", "1"},
        {"--image", "x", "--fault", "slow"},
        {"--image", "x", "--fault", "late:0"},
        {"--image", "x", "--fail-window", "8"},
        {"--image", "x", "--pace", "fast"},
        {"--image", "x", "--pieces", "0:3"},
        {"--image", "x", "--pieces", "4"},
        {"--image", "x", "--latency-timer", "0"},
        {"--image", "x", "--fail-window", "8:1:sometimes"},
        {"--image"},
        // Several devices: an image for each address or one for all, each address once.
        {"--image", "x", "--image", "y", "--address", "1", "--address", "2", "--address", "3"},
        {"--image", "x", "--image", "y"},
        {"--image", "x", "--address", "4", "--address", "4"},
        // The network: a port, MODBUS TCP only with it, line settings only on a terminal.
        {"--image", "x", "--listen", "http"},
        {"--image", "x", "--listen", "70000"},
        {"--image", "x", "--mbtcp"},
        {"--image", "x", "--listen", "0", "--speed", "19200"},
        {"--image", "x", "--gateway", "0x0C"},
        {"--image", "x", "--stop-bits", "3"},
    };
    for (const auto& args : bad) {
        const ProgramOutcome outcome = RunProgram(TAVRENIX_SIM, args, Scratch.Path);
        EXPECT_EQ(outcome.Status, 2) << testing::PrintToString(args);
        EXPECT_NE(outcome.Err.find("usage: tavrenix-sim"), std::string::npos);
    }
}

// Several devices on one line, each with its own image, answering only at the line's speed
// and stop bits; and the same served over TCP.
TEST_F(SimProgram, ServesSeveralDevicesOnALineOrATcpPort) {
    std::ofstream(Scratch.Path / "other.bin", std::ios::binary).write("\x55\x66", 2);
    const std::string other = (Scratch.Path / "other.bin").string();
    std::string port =
        Start({"--address", "3", "--image", other, "--address", "17", "--speed", "9600", "--stop-bits", "1"});
    std::vector<uint8_t> chunk(8, 0xEE);
    EXPECT_EQ(Bus.Connect(port, {9600, sLineSettings::Parity::None, /*TwoStopBits*/ false}, 9),
              ResultReceiveError);
    EXPECT_EQ(Bus.Connect(port, {19200, sLineSettings::Parity::None, /*TwoStopBits*/ false}, 3),
              ResultReceiveError); // 19,200 bit/s
    EXPECT_EQ(Bus.Connect(port, {9600, sLineSettings::Parity::None, /*TwoStopBits*/ true}, 3),
              ResultReceiveError); // two stop bits
    ASSERT_EQ(Bus.Connect(port, {9600, sLineSettings::Parity::None, /*TwoStopBits*/ false}, 3), ResultOk);
    ASSERT_EQ(ReadRange(Bus, 0, chunk.data(), 1).Result, ResultOk);
    EXPECT_EQ(chunk, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    ASSERT_EQ(Bus.Connect(port, {9600, sLineSettings::Parity::None, /*TwoStopBits*/ false}, 17), ResultOk);
    ASSERT_EQ(ReadRange(Bus, 0, chunk.data(), 1).Result, ResultOk);
    EXPECT_EQ(chunk, (std::vector<uint8_t>{0x55, 0x66, 0, 0, 0, 0, 0, 0}));
    EXPECT_NE(Stop().Err.find("6 transactions"), std::string::npos);

    for (const char* scheme : {"tcp://", "mbtcp://"}) {
        std::vector<std::string> args = {"--listen", "127.0.0.1:0", "--address", "5", "--address", "6"};
        if (std::string(scheme) == "mbtcp://")
            args.push_back("--mbtcp");
        const std::string entry = Start(args);
        ASSERT_EQ(entry.rfind(std::string(scheme) + "127.0.0.1:", 0), 0u) << entry;
        EXPECT_EQ(Bus.Connect(entry, PresetLine, 4), ResultReceiveError);
        ASSERT_EQ(Bus.Connect(entry, PresetLine, 6), ResultOk);
        ASSERT_EQ(ReadRange(Bus, 0, chunk.data(), 1).Result, ResultOk);
        EXPECT_EQ(chunk, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
        EXPECT_EQ(Stop().Status, 0);
    }
}

using Bytes = std::vector<uint8_t>;

Bytes Sealed(Bytes frame) {
    frame.resize(frame.size() + rtu::CrcSize);
    rtu::AppendCrc(frame.data(), frame.size() - rtu::CrcSize);
    return frame;
}

// The simulator's side of the wire, spoken to byte by byte.
class SimWire : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(Sim.Start());
        Fd = open(Sim.PortPath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(Fd, 0);
        termios tio{};
        tcgetattr(Fd, &tio);
        cfmakeraw(&tio);
        tcsetattr(Fd, TCSANOW, &tio);
    }
    void TearDown() override { close(Fd); }

    // Sends `request` and reads `answerSize` bytes back (fewer only if none come for
    // many seconds, which fails the comparison).
    Bytes Exchange(const Bytes& request, size_t answerSize) {
        EXPECT_EQ(write(Fd, request.data(), request.size()), static_cast<ssize_t>(request.size()));
        Bytes answer(answerSize);
        size_t received = 0;
        pollfd entry{Fd, POLLIN, 0};
        while (received < answerSize && poll(&entry, 1, GiveUpMs) == 1) {
            const ssize_t n = read(Fd, answer.data() + received, answerSize - received);
            if (n <= 0)
                break;
            received += static_cast<size_t>(n);
        }
        answer.resize(received);
        return answer;
    }

    static constexpr int GiveUpMs = 10000;
    DeviceSimulator Sim{Bytes(32, 0x42), 7};
    int Fd = -1;
};

TEST_F(SimWire, AnswersWhatItServesAndAnExceptionToAnythingElse) {
    struct Case {
        const char* Name;
        Bytes Request;
        Bytes Answer;
    };
    const Case cases[] = {
        {"probe", Sealed({7, 0x03, 0x00, 0x70, 0x00, 0x01}), Sealed({7, 0x03, 0x02, 0x00, 0x01})},
        {"select", Sealed({7, 0x10, 0x10, 0x00, 0x00, 0x02, 0x04, 0x18, 0x00, 0x00, 0x00}),
         Sealed({7, 0x10, 0x10, 0x00, 0x00, 0x02})},
        {"window past the image end", Sealed({7, 0x03, 0x10, 0x00, 0x00, 0x04}),
         Sealed({7, 0x03, 0x08, 0x42, 0x42, 0x42, 0x42, 0x42, 0x42, 0x42, 0x42})},
        {"other register", Sealed({7, 0x03, 0x00, 0x71, 0x00, 0x01}), Sealed({7, 0x83, 0x02})},
        {"other function", Sealed({7, 0x04, 0x10, 0x00, 0x00, 0x04}), Sealed({7, 0x84, 0x02})},
        {"unknown function", Sealed({7, 0x2B, 0x0E, 0x01, 0x00}), Sealed({7, 0xAB, 0x01})},
        {"other device", Sealed({8, 0x03, 0x00, 0x70, 0x00, 0x01}), {}},
        {"broadcast", Sealed({0, 0x03, 0x00, 0x70, 0x00, 0x01}), {}},
        {"bad crc", {7, 0x03, 0x00, 0x70, 0x00, 0x01, 0x00, 0x00}, {}},
    };
    const Bytes probe = Sealed({7, 0x03, 0x00, 0x70, 0x00, 0x01});
    const Bytes probeAnswer = Sealed({7, 0x03, 0x02, 0x00, 0x01});
    for (const Case& c : cases) {
        EXPECT_EQ(Exchange(c.Request, c.Answer.size()), c.Answer) << c.Name;
        // The next bytes on the line answer the next request: nothing else came.
        EXPECT_EQ(Exchange(probe, probeAnswer.size()), probeAnswer) << c.Name;
    }
    // Byte by byte, the frame is still found by its length.
    for (size_t i = 0; i + 1 < probe.size(); ++i)
        Exchange({probe[i]}, 0);
    EXPECT_EQ(Exchange({probe.back()}, probeAnswer.size()), probeAnswer);
    EXPECT_EQ(Sim.GetStats().Probes, std::size(cases) + 2);
}

} // namespace
