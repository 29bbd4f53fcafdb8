// The lines real adapters make, end to end as a new user meets them: the probe and a
// journal fetch with tavrenix-cli at its default 19,200 bit/s against the simulator on a
// line that is ideal, that hands answers over in pieces as a USB adapter does, or that
// echoes every request as a 2-wire RS-485 adapter does. Every row reads the journal area
// the device serves without a retry on the pieces it was handed (a busy test machine may
// still hold an answer back past its time-out now and then: a handful of retries is the
// machine, retries on most chunks are the fault).
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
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

// The retry count of the link's summary line ("..., N retries, ...").
uint64_t RetriesInSummary(const std::string& err) {
    const size_t end = err.find(" retries");
    if (end == std::string::npos)
        return UINT64_MAX;
    size_t begin = end;
    while (begin > 0 && std::isdigit(static_cast<unsigned char>(err[begin - 1])))
        --begin;
    return begin == end ? UINT64_MAX : std::stoull(err.substr(begin, end - begin));
}

TEST_P(FieldLines, ProbeAndJournalFetchReadTheServedJournalWithoutRetryingThePieces) {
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
    const uint64_t chunks = 1 + LogRecordAreaChunks;
    const uint64_t retries = RetriesInSummary(fetch.Err);
    EXPECT_LE(retries, chunks / 100) << fetch.Err.substr(fetch.Err.find("link:"));
    // Two probes, and two transactions a chunk for the counters' chunk and the record area;
    // a retry asks for a chunk again.
    EXPECT_GE(simulator.GetStats().Transactions, 2u + 2u * chunks);
    EXPECT_LE(simulator.GetStats().Transactions, 2u + 2u * (chunks + retries));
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
