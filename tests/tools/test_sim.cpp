// tavrenix-sim, run as the start command and the benchmarks run it.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>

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
    EXPECT_EQ(Bus.Connect(port, 3, 0, 1, 1), ResultReceiveError);
    ASSERT_EQ(Bus.Connect(port, 3, 0, 1, 3), ResultOk);
    std::vector<uint8_t> chunks(16, 0xEE);
    ASSERT_EQ(Bus.ReadRange(0, chunks.data(), 2), ResultOk);
    EXPECT_EQ(chunks, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0, 0, 0, 0, 0, 0}));

    const ProgramOutcome outcome = Stop();
    EXPECT_EQ(outcome.Status, 0);
    EXPECT_NE(outcome.Err.find("5 transactions"), std::string::npos) << outcome.Err;
}

TEST_F(SimProgram, InjectsTheFaultsItIsAskedFor) {
    std::string port = Start({"--fault", "exception:1"});
    EXPECT_EQ(Bus.Connect(port, 3, 0, 1, 1), ResultExchangeError);
    EXPECT_EQ(Bus.Connect(port, 3, 0, 1, 1), ResultOk);
    Stop();

    port = Start({"--fail-window", "0x8:1", "--fault", "bad-crc:1"});
    EXPECT_EQ(Bus.Connect(port, 3, 0, 1, 1), ResultExchangeError);
    ASSERT_EQ(Bus.Connect(port, 3, 0, 1, 1), ResultOk);
    std::vector<uint8_t> chunks(16, 0xEE);
    EXPECT_EQ(Bus.ReadRange(0, chunks.data(), 2), ResultOk); // chunk 8 needed one retry
    EXPECT_EQ(chunks[8], 9);
    EXPECT_NE(Stop().Err.find("6 transactions"), std::string::npos);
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
        {"--image"},
    };
    for (const auto& args : bad) {
        const ProgramOutcome outcome = RunProgram(TAVRENIX_SIM, args, Scratch.Path);
        EXPECT_EQ(outcome.Status, 2) << testing::PrintToString(args);
        EXPECT_NE(outcome.Err.find("usage: tavrenix-sim"), std::string::npos);
    }
}

} // namespace
