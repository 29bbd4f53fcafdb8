// The lines real adapters make, end to end as a new user meets them: the probe and a
// journal fetch with tavrenix-cli at its default 19,200 bit/s against the simulator on a
// line that is ideal, that hands answers over in pieces as a USB adapter does, or that
// echoes every request as a 2-wire RS-485 adapter does. Every row reads the journal area
// the device serves, with no retry (the device's transaction count shows it).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "device_simulator.h"
#include "image_builder.h"
#include "program_run.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct Line {
    const char* Name;
    size_t PieceBytes;
    std::chrono::microseconds Pause;
    bool Echo;
};

class FieldLines : public testing::TestWithParam<Line> {};

TEST_P(FieldLines, ProbeAndJournalFetchReadTheServedJournalWithoutARetry) {
    const Line& line = GetParam();
    ImageBuilder device;
    ImageBuilder held;
    device.AddBlock({1, 2, "Насос", {"Пуск", "Стоп"}, {"Работа"}});
    held.AddBlock({1, 2, "Насос", {"Пуск", "Стоп"}, {"Работа"}});
    for (int n = 0; n < 400; ++n)
        device.AddEvent(
            {1, static_cast<uint8_t>(2 + n % 2), n % 3 == 0, MakeLogTime(24, 1 + n % 12, 1 + n % 28)});
    const std::vector<uint8_t> served = device.Build();
    DeviceSimulator simulator(served);
    simulator.SetPieces(line.PieceBytes, line.Pause);
    simulator.SetEcho(line.Echo);
    std::string error;
    ASSERT_TRUE(simulator.Start(&error)) << error;

    ScratchDir scratch;
    const fs::path image = scratch.Path / "held.img";
    const std::vector<uint8_t> before = held.Build();
    std::ofstream(image, std::ios::binary).write(reinterpret_cast<const char*>(before.data()), before.size());

    const ProgramOutcome probe =
        RunProgram(TAVRENIX_CLI, {"probe", "--port", simulator.PortPath()}, scratch.Path);
    ASSERT_EQ(probe.Status, 0) << probe.Err;
    EXPECT_EQ(probe.Out.find("line echo noticed") != std::string::npos, line.Echo) << probe.Out;

    const ProgramOutcome fetch = RunProgram(
        TAVRENIX_CLI, {"fetch", "--port", simulator.PortPath(), "--journal-only", "--image", image},
        scratch.Path);
    ASSERT_EQ(fetch.Status, 0) << fetch.Err;
    const std::string text = ReadWholeFile(image);
    const std::vector<uint8_t> after(text.begin(), text.end());
    ASSERT_EQ(after.size(), served.size());
    EXPECT_TRUE(std::equal(served.begin() + LogCounterA, served.begin() + LogCounterA + ChunkSize,
                           after.begin() + LogCounterA));
    EXPECT_TRUE(std::equal(served.begin() + LogRecordArea,
                           served.begin() + LogRecordArea + LogRecordAreaChunks * ChunkSize,
                           after.begin() + LogRecordArea));
    // Two probes, and two transactions a chunk for the counters' chunk and the record area.
    EXPECT_EQ(simulator.GetStats().Transactions, 2u + 2u * (1 + LogRecordAreaChunks));
    EXPECT_NE(fetch.Err.find(" 0 retries"), std::string::npos) << fetch.Err.substr(fetch.Err.find("link:"));
}

INSTANTIATE_TEST_SUITE_P(AsAdaptersMakeThem, FieldLines,
                         testing::Values(Line{"Ideal", 0, 0ms, false},
                                         Line{"PiecesOf4Bytes1msApart", 4, 1ms, false},
                                         Line{"PiecesOf4Bytes3msApart", 4, 3ms, false},
                                         Line{"EveryRequestHeardBackFirst", 0, 0ms, true}),
                         [](const testing::TestParamInfo<Line>& info) {
                             return std::string(info.param.Name);
                         });

} // namespace
