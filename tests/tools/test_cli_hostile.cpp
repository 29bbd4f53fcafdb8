// tavrenix-cli with what an image may bring: files that are no image, names that would
// drive a terminal or a spreadsheet, and two renewals of one file at once.
#include <chrono>
#include <csignal>
#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

#include <gtest/gtest.h>

#include "device_simulator.h"
#include "image_builder.h"
#include "program_run.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::vector<uint8_t> Bytes(const fs::path& path) {
    const std::string text = ReadWholeFile(path);
    return {text.begin(), text.end()};
}

void Write(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

class CliHostile : public testing::Test {
  protected:
    ScratchDir Dir;
};

// Whatever the command, a file that is not a regular file of exactly 160,768 bytes is
// refused with its name and what it is, nothing is written to it, and a pipe or device
// does not hold the tool.
TEST_F(CliHostile, WhatIsNotAnImageIsRefusedByEveryCommand) {
    DeviceSimulator device(MakeSampleImage());
    std::string error;
    ASSERT_TRUE(device.Start(&error)) << error;
    std::vector<uint8_t> longer = MakeSampleImage();
    longer.resize(300000, 0x33);
    ASSERT_EQ(::mkfifo((Dir.Path / "канал").c_str(), 0600), 0);
    struct Case {
        fs::path Path;
        std::vector<uint8_t> Bytes;
        std::string Says;
    };
    const auto size = [](int bytes) {
        return "его размер " + std::to_string(bytes) + " байт, а образ занимает ровно 160768 байт";
    };
    const std::vector<Case> cases = {
        {Dir.Path / "notes.txt", std::vector<uint8_t>(300000, 'n'), size(300000)},
        {Dir.Path / "пустой.img", {}, size(0)},
        {Dir.Path / "почти.img", std::vector<uint8_t>(ImageSize - 1, 0x42), size(ImageSize - 1)},
        {Dir.Path / "длинный.img", longer, size(300000)},
        {Dir.Path / "канал", {}, "это канал (FIFO)"},
        {"/dev/zero", {}, "это устройство"},
    };
    for (const Case& c : cases) {
        if (fs::is_regular_file(c.Path) || !fs::exists(c.Path))
            Write(c.Path, c.Bytes);
        const std::vector<std::vector<std::string>> commands = {
            {"journal", c.Path},
            {"journal", c.Path, "--csv"},
            {"config", c.Path},
            {"fetch", "--port", device.PortPath(), "--journal-only", "--image", c.Path},
        };
        for (const auto& args : commands) {
            SCOPED_TRACE(testing::PrintToString(args));
            ProgramRun run = StartProgram(TAVRENIX_CLI, args, Dir.Path);
            bool hung = false;
            const ProgramOutcome outcome = WaitAtMost(run, 20s, &hung);
            ASSERT_FALSE(hung) << "the tool waited on the file";
            EXPECT_EQ(outcome.Status, 1);
            EXPECT_EQ(outcome.Out, "");
            EXPECT_NE(outcome.Err.find("Файл \"" + c.Path.string() +
                                       "\" не является образом памяти устройства: " + c.Says),
                      std::string::npos)
                << outcome.Err;
            if (fs::is_regular_file(c.Path)) {
                EXPECT_EQ(Bytes(c.Path), c.Bytes);
            }
        }
    }
}

// Names that would retitle, clear or recolour a terminal, ring it, or break its lines are
// printed visibly escaped; in CSV a name that a spreadsheet would take for a formula is
// marked as text.
TEST_F(CliHostile, NamesOfTheImageAreNeutralised) {
    ImageBuilder builder;
    builder.AddBlock(
        {1, 1, "\x1B]0;взлом\x07Блок", {"=1+2", "\x1B[2J\x1B[31mКрасный"}, {"ок\b\b\x7F", "a\tb\nc"}});
    builder.AddEvent({1, 2, true, MakeLogTime(21, 1, 1, 0, 0, 0, 0)})
        .AddEvent({1, 3, true, MakeLogTime(21, 1, 1, 0, 1, 0, 0)})
        .AddEvent({1, 6, false, MakeLogTime(21, 1, 1, 0, 2, 0, 0)})
        .AddEvent({1, 7, false, MakeLogTime(21, 1, 1, 0, 3, 0, 0)});
    const fs::path image = Dir.Path / "hostile.img";
    Write(image, builder.Build());

    const ProgramOutcome config = RunProgram(TAVRENIX_CLI, {"config", image}, Dir.Path);
    EXPECT_EQ(config.Status, 0) << config.Err;
    EXPECT_EQ(
        config.Out,
        "1\t1\t\\x1B]0;взлом\\x07Блок\t=1+2|\\x1B[2J\\x1B[31mКрасный\tок\\x08\\x08\\x7F|a\\x09b\\x0Ac\n");

    const ProgramOutcome journal = RunProgram(TAVRENIX_CLI, {"journal", image}, Dir.Path);
    EXPECT_EQ(journal.Status, 0) << journal.Err;
    EXPECT_EQ(journal.Out, "1\t01.01.2021 00:00:00:0000\t=1+2\tПУСК\n"
                           "2\t01.01.2021 00:01:00:0000\t\\x1B[2J\\x1B[31mКрасный\tПУСК\n"
                           "3\t01.01.2021 00:02:00:0000\tок\\x08\\x08\\x7F\tСТОП\n"
                           "4\t01.01.2021 00:03:00:0000\ta\\x09b\\x0Ac\tСТОП\n");

    const ProgramOutcome csv = RunProgram(TAVRENIX_CLI, {"journal", image, "--csv"}, Dir.Path);
    EXPECT_EQ(csv.Status, 0) << csv.Err;
    EXPECT_EQ(csv.Out, "Номер,Метка времени,Сигнал,Тип\r\n"
                       "1,01.01.2021 00:00:00:0000,'=1+2,ПУСК\r\n"
                       "2,01.01.2021 00:01:00:0000,\\x1B[2J\\x1B[31mКрасный,ПУСК\r\n"
                       "3,01.01.2021 00:02:00:0000,ок\\x08\\x08\\x7F,СТОП\r\n"
                       "4,01.01.2021 00:03:00:0000,a\\x09b\\x0Ac,СТОП\r\n");
    for (const std::string& out : {config.Out, journal.Out, csv.Out}) {
        EXPECT_EQ(out.find_first_of(std::string("\x1B\x07\x08\x7F", 4)), std::string::npos);
    }
}

// Two renewals of one image file at once: the second is refused with a message and
// changes nothing; the first completes.
TEST_F(CliHostile, SecondRenewalOfAFileIsRefused) {
    ImageBuilder earlier;
    earlier.AddBlock({1, 1, "Насос", {"Пуск"}, {}}).AddEvent({1, 2, true, MakeLogTime(20, 1, 1)});
    ImageBuilder later = earlier;
    later.AddEvent({1, 2, false, MakeLogTime(20, 1, 2)});
    const fs::path image = Dir.Path / "журнал.img";
    Write(image, earlier.Build());
    DeviceSimulator first(later.Build());
    DeviceSimulator second(later.Build());
    std::string error;
    ASSERT_TRUE(first.Start(&error)) << error;
    ASSERT_TRUE(second.Start(&error)) << error;
    first.SetPacing(115200); // about nine seconds for the record area: time to start the second

    ScratchDir firstDir;
    ProgramRun renewing = StartProgram(
        TAVRENIX_CLI,
        {"fetch", "--port", first.PortPath(), "--speed", "115200", "--journal-only", "--image", image},
        firstDir.Path);
    const auto giveUp = std::chrono::steady_clock::now() + 60s;
    while (first.GetStats().WindowReads < 10) {
        ASSERT_LT(std::chrono::steady_clock::now(), giveUp) << ReadWholeFile(firstDir.Path / "err");
        std::this_thread::sleep_for(10ms);
    }
    const ProgramOutcome refused = RunProgram(
        TAVRENIX_CLI,
        {"fetch", "--port", second.PortPath(), "--speed", "115200", "--journal-only", "--image", image},
        Dir.Path);
    EXPECT_EQ(refused.Status, 1);
    EXPECT_NE(refused.Err.find("Файл \"" + image.string() + "\" сейчас обновляет другая программа"),
              std::string::npos)
        << refused.Err;
    EXPECT_EQ(second.GetStats().WindowReads, 0u);
    first.SetPacing(0);

    const ProgramOutcome renewed = WaitForProgram(renewing);
    EXPECT_EQ(renewed.Status, 0) << renewed.Err;
    const ProgramOutcome journal = RunProgram(TAVRENIX_CLI, {"journal", image}, Dir.Path);
    EXPECT_EQ(std::count(journal.Out.begin(), journal.Out.end(), '\n'), 2) << journal.Out;
}

} // namespace
