// tavrenix-cli archive, run as a user runs it: the commands, their errors, processes
// killed in the middle of an add, and two processes adding at once.
#include <csignal>
#include <fstream>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "model/utf8.h"
#include "model/archive.h"
#include "program_run.h"
#include "ring_device.h"

namespace {

namespace fs = std::filesystem;

const std::string Boiler = "Котельная 3 / шкаф 1";

class CliArchive : public testing::Test {
  protected:
    ProgramOutcome Run(const std::vector<std::string>& args) {
        return RunProgram(TAVRENIX_CLI, args, Scratch.Path);
    }

    std::string WriteImage(const std::string& name, const std::vector<uint8_t>& image) {
        const fs::path path = Scratch.Path / name;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()), image.size());
        return path;
    }

    std::string Archive() const { return Scratch.Path / "archive.sqlite"; }

    // Runs `archive SUBCOMMAND ... --archive <the test's archive>`.
    ProgramOutcome RunArchive(std::vector<std::string> args) {
        args.insert(args.begin(), "archive");
        args.insert(args.end(), {"--archive", Archive()});
        return Run(args);
    }

    ScratchDir Scratch;
};

// Two visits: the second renames a signal and comes after more than a ring of events.
struct TwoVisits {
    std::vector<uint8_t> First, Second;
    std::string GapLine;
};

TwoVisits MakeTwoVisits() {
    std::vector<ImageBuilder::Block> blocks = RingDeviceBlocks();
    RingDevice device(blocks);
    device.Run(1000);
    TwoVisits visits;
    visits.First = device.Read();
    const ImageBuilder::Event last = device.History().back();
    blocks[1].Inputs[0] = "Н-1: пуск насоса";
    device.SetBlocks(blocks);
    device.Run(1600);
    visits.Second = device.Read();
    visits.GapLine = "события между " + ToUtf8(FormatLogTime(last.Time)) + " и " +
                     ToUtf8(FormatLogTime(device.History()[device.OldestHeld()].Time)) +
                     " могли быть перезаписаны до этого чтения\n";
    return visits;
}

TEST_F(CliArchive, AddListShowAndExport) {
    const TwoVisits visits = MakeTwoVisits();
    const std::string first = WriteImage("first.img", visits.First),
                      second = WriteImage("second.img", visits.Second);

    ProgramOutcome run = RunArchive({"add", first, "--device", Boiler});
    ASSERT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(run.Out, "1000 new events, 0 already archived for \"" + Boiler +
                           "\" (a new device); configuration version 1 (new)\n");
    run = RunArchive({"add", second, "--device", Boiler});
    ASSERT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(run.Out, "1520 new events, 0 already archived for \"" + Boiler +
                           "\"; configuration version 2 (new)\n" + visits.GapLine);
    run = RunArchive({"add", second, "--device", Boiler});
    EXPECT_EQ(run.Out, "nothing added: this image is in the archive already (configuration version 2)\n");

    run = RunArchive({"devices"});
    EXPECT_EQ(run.Status, 0) << run.Err;
    EXPECT_TRUE(run.Out.starts_with(Boiler + "\t2520\t2\t2\t")) << run.Out;
    EXPECT_EQ(RunArchive({"gaps", "--device", Boiler}).Out, visits.GapLine);

    const std::string renamed = "changed\t2\tinput 1\tН-1: вход 1\tН-1: пуск насоса\n";
    EXPECT_EQ(RunArchive({"diff", "--device", Boiler}).Out, renamed);
    EXPECT_EQ(RunArchive({"diff", "--device", Boiler, "--from-version", "2", "--to-version", "1"}).Out,
              "changed\t2\tinput 1\tН-1: пуск насоса\tН-1: вход 1\n");
    EXPECT_EQ(Run({"archive", "diff", first, second}).Out, renamed);

    const fs::path out = Scratch.Path / "выгрузка";
    run = RunArchive({"export", "--device", Boiler, "--out", out});
    ASSERT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(run.Out, (out / "journal.csv").string() + "\n" + (out / "config-1.img").string() + "\n" +
                           (out / "config-2.img").string() + "\n");
    EXPECT_EQ(ReadWholeFile(out / "journal.csv"), RunArchive({"journal", "--device", Boiler, "--csv"}).Out);
    EXPECT_TRUE(ReadWholeFile(out / "config-1.img") == ReadWholeFile(first));
    EXPECT_TRUE(ReadWholeFile(out / "config-2.img") == ReadWholeFile(second));
}

// A device's archive of one image prints exactly what the journal of that image prints.
TEST_F(CliArchive, JournalLinesAreThoseOfTheJournalCommand) {
    RingDevice device(RingDeviceBlocks());
    device.Run(1700);
    const std::string image = WriteImage("a.img", device.Read());
    ASSERT_EQ(RunArchive({"add", image, "--device", Boiler}).Status, 0);
    // The journal runs from late December 2023 into early January 2024.
    const std::vector<std::pair<std::vector<std::string>, bool>> options = {
        {{}, true},
        {{"--descending"}, true},
        {{"--csv"}, true},
        {{"--from", "2024-01-01", "--to", "2024-01-03"}, true},
        {{"--descending", "--csv", "--from", "2024-01-01", "--to", "2024-01-03"}, true},
        {{"--from", "2030-01-01", "--to", "2030-01-02"}, false},
    };
    for (const auto& [more, rows] : options) {
        std::vector<std::string> journal = {"journal", image}, archived = {"journal", "--device", Boiler};
        journal.insert(journal.end(), more.begin(), more.end());
        archived.insert(archived.end(), more.begin(), more.end());
        const ProgramOutcome expected = Run(journal), actual = RunArchive(archived);
        EXPECT_EQ(actual.Status, 0) << actual.Err;
        EXPECT_TRUE(actual.Out == expected.Out) << testing::PrintToString(more);
        const bool csv = std::find(more.begin(), more.end(), "--csv") != more.end();
        const auto lines = std::count(actual.Out.begin(), actual.Out.end(), '\n');
        EXPECT_EQ(lines > (csv ? 1 : 0), rows) << testing::PrintToString(more);
    }
}

TEST_F(CliArchive, UsageAndFileErrors) {
    const TwoVisits visits = MakeTwoVisits();
    const std::string image = WriteImage("a.img", visits.First);
    const std::string text = Scratch.Path / "notes.txt";
    std::ofstream(text) << "не архив\n";
    const std::string missing = Scratch.Path / "нет.sqlite";
    ASSERT_EQ(RunArchive({"add", image, "--device", Boiler}).Status, 0);
    struct Case {
        std::vector<std::string> Args;
        int Status;
        std::string InError;
    };
    const std::vector<Case> cases = {
        {{"archive"}, 2, "tavrenix-cli archive add IMAGE --device NAME"},
        {{"archive", "merge"}, 2, "unknown archive command 'merge'"},
        {{"archive", "add"}, 2, "no image file given"},
        {{"archive", "add", image, "--archive", missing},
         2,
         "proposed from its configuration: --device \"Шкаф управления ШУ-1 (блоков: 4)\""},
        {{"archive", "add", image, "--archive", Archive()},
         2,
         "proposed from its configuration: --device \"" + Boiler},
        {{"archive", "add", image, "--device", " ", "--archive", Archive()}, 1, "Имя устройства"},
        {{"archive", "add", image, "--device", Boiler, "--archive", text},
         1,
         "Файл \"" + text + "\" не является архивом журналов Tavrenix"},
        {{"archive", "journal", "--archive", Archive()}, 2, "--device NAME is needed"},
        {{"archive", "journal", "--device", Boiler, "--from", "2024-01-01", "--archive", Archive()},
         2,
         "--from and --to go together"},
        {{"archive", "journal", "--device", Boiler, "--archive", missing},
         1,
         "Не удалось открыть архив \"" + missing + "\": No such file or directory"},
        {{"archive", "journal", "--device", "Насосная", "--archive", Archive()},
         1,
         "В архиве \"" + Archive() + "\" нет устройства \"Насосная\""},
        {{"archive", "gaps", "--archive", Archive()}, 2, "usage: tavrenix-cli archive gaps"},
        {{"archive", "diff", "--device", Boiler, "--to-version", "x", "--archive", Archive()},
         2,
         "from 1 on"},
        {{"archive", "diff", "--device", Boiler, "--to-version", "7", "--archive", Archive()},
         1,
         "нет версии конфигурации 7"},
        {{"archive", "diff", image}, 2, "two image files"},
        {{"archive", "export", "--device", Boiler, "--archive", Archive()}, 2, "--out DIR"},
        {{"archive", "export", "--device", Boiler, "--out", text, "--archive", Archive()}, 1, text},
    };
    for (const Case& c : cases) {
        const ProgramOutcome run = Run(c.Args);
        EXPECT_EQ(run.Status, c.Status) << testing::PrintToString(c.Args) << run.Err;
        EXPECT_NE(run.Err.find(c.InError), std::string::npos) << run.Err;
        EXPECT_EQ(run.Out, "");
    }
    EXPECT_FALSE(fs::exists(missing));
    EXPECT_EQ(ReadWholeFile(text), "не архив\n");
}

TEST_F(CliArchive, WithoutArchiveOptionTheDefaultArchiveAndItsFolderAreMade) {
    const char* saved = std::getenv("XDG_DATA_HOME");
    const std::string before = saved ? saved : "";
    ::setenv("XDG_DATA_HOME", (Scratch.Path / "data").c_str(), 1);
    RingDevice device(RingDeviceBlocks());
    device.Run(10);
    const ProgramOutcome run =
        Run({"archive", "add", WriteImage("a.img", device.Read()), "--device", Boiler});
    const ProgramOutcome devices = Run({"archive", "devices"});
    saved ? ::setenv("XDG_DATA_HOME", before.c_str(), 1) : ::unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(run.Status, 0) << run.Err;
    EXPECT_TRUE(fs::exists(Scratch.Path / "data" / "tavrenix" / "archive.sqlite"));
    EXPECT_TRUE(devices.Out.starts_with(Boiler + "\t10\t1\t1\t")) << devices.Out << devices.Err;
}

// Everything an add can change, as the archive shows it.
std::vector<std::string> StateOf(TArchive& archive) {
    std::vector<std::string> lines;
    for (const sArchiveDevice& device : archive.Devices().value_or(std::vector<sArchiveDevice>{})) {
        lines.push_back(ToUtf8(device.Name) + " " + std::to_string(device.Events) + " " +
                        std::to_string(device.Visits) + " " + std::to_string(device.ConfigVersions));
        const auto journal = archive.Journal(device.Name);
        for (const sLogRecord& record : journal.value_or(std::vector<sLogRecord>{}))
            lines.push_back(std::to_string(record.Number) + ToUtf8(FormatLogTime(record.Time)) +
                            ToUtf8(record.Signal) + ToUtf8(record.EventType));
        const auto gaps = archive.Gaps(device.Name);
        for (const sArchiveGap& gap : gaps.value_or(std::vector<sArchiveGap>{}))
            lines.push_back(ToUtf8(GapText(gap)));
    }
    return lines;
}

std::vector<std::string> StateOf(const std::string& path) {
    auto archive = TArchive::Open(path, TArchive::OpenMode::Existing, nullptr);
    return archive ? StateOf(*archive) : std::vector<std::string>{"does not open"};
}

// tavrenix-cli archive add killed at random moments: each time the archive opens and
// holds what it held before the add or what it holds after it, never anything between.
// What it should hold after is worked out on a second archive, in this process.
TEST_F(CliArchive, AnAddKilledAtAnyMomentLeavesTheOldOrTheNewArchive) {
    constexpr int Kills = 50;
    constexpr int KillsPerArchive = 10; // a new archive now and then keeps the checks quick
    std::vector<ImageBuilder::Block> blocks = RingDeviceBlocks();
    RingDevice device(blocks);
    std::mt19937 random(2024);

    // How long a whole add takes here, to spread the kills over it.
    device.Run(1520);
    const std::string firstImage = WriteImage("first.img", device.Read());
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(
        Run({"archive", "add", firstImage, "--device", Boiler, "--archive", Scratch.Path / "timing.sqlite"})
            .Status,
        0);
    const auto span = std::chrono::duration_cast<std::chrono::microseconds>(
                          (std::chrono::steady_clock::now() - started) * 3 / 2)
                          .count();

    std::unique_ptr<TArchive> reference;
    std::string archive;
    std::vector<std::string> before;
    int interrupted = 0;
    for (int kill = 0; kill < Kills; ++kill) {
        if (kill % KillsPerArchive == 0) { // the first add of each archive creates it
            archive = Scratch.Path / ("killed-" + std::to_string(kill) + ".sqlite");
            reference = TArchive::Open(Scratch.Path / ("reference-" + std::to_string(kill) + ".sqlite"),
                                       TArchive::OpenMode::CreateIfMissing, nullptr);
            ASSERT_NE(reference, nullptr);
            before = {"does not open"};
        }
        if (kill % KillsPerArchive == 5) { // now and then a new configuration version too
            blocks[0].Description = "Шкаф управления, вариант " + std::to_string(kill);
            device.SetBlocks(blocks);
        }
        device.Run(std::uniform_int_distribution<int>(200, 1700)(random));
        const std::vector<uint8_t> image = device.Read();
        ASSERT_TRUE(reference->AddImage(FromUtf8(Boiler), image).has_value());
        const std::vector<std::string> after = StateOf(*reference);

        const std::string file = WriteImage("visit.img", image);
        ProgramRun add = StartProgram(
            TAVRENIX_CLI, {"archive", "add", file, "--device", Boiler, "--archive", archive}, Scratch.Path);
        ASSERT_GT(add.Pid, 0);
        std::this_thread::sleep_for(
            std::chrono::microseconds(std::uniform_int_distribution<int64_t>(0, span)(random)));
        ::kill(add.Pid, SIGKILL);
        const bool finished = WaitForProgram(add).Status == 0;

        const std::vector<std::string> now = StateOf(archive);
        // Before the first add of an archive, nothing or an archive without devices.
        const bool old = now == before || (kill % KillsPerArchive == 0 && now.empty());
        ASSERT_TRUE(old || now == after) << "kill " << kill << ": the archive holds neither state";
        if (now != after) {
            ++interrupted;
            EXPECT_FALSE(finished);
            ASSERT_EQ(Run({"archive", "add", file, "--device", Boiler, "--archive", archive}).Status, 0);
            ASSERT_TRUE(StateOf(archive) == after);
        }
        before = after;
    }
    RecordProperty("adds_interrupted", interrupted);
    std::printf("%d of %d adds killed before their commit\n", interrupted, Kills);
}

// Two processes adding to one new archive at once: both succeed, one waiting for the
// other (the creation included), and the archive holds what the two adds one after the
// other give.
TEST_F(CliArchive, TwoProcessesAddingAtOnceBothSucceed) {
    RingDevice device(RingDeviceBlocks());
    fs::create_directories(Scratch.Path / "1");
    fs::create_directories(Scratch.Path / "2");
    for (int round = 0; round < 12; ++round) {
        const std::string second = round % 2 ? "Насосная" : Boiler;
        device.Run(900);
        const std::vector<uint8_t> a = device.Read();
        device.Run(900);
        const std::vector<uint8_t> b = device.Read();
        const std::string archive = Scratch.Path / ("round-" + std::to_string(round) + ".sqlite");
        ProgramRun first =
            StartProgram(TAVRENIX_CLI,
                         {"archive", "add", WriteImage("a.img", a), "--device", Boiler, "--archive", archive},
                         Scratch.Path / "1");
        ProgramRun other =
            StartProgram(TAVRENIX_CLI,
                         {"archive", "add", WriteImage("b.img", b), "--device", second, "--archive", archive},
                         Scratch.Path / "2");
        const ProgramOutcome one = WaitForProgram(first), two = WaitForProgram(other);
        EXPECT_EQ(one.Status, 0) << one.Err;
        EXPECT_EQ(two.Status, 0) << two.Err;

        auto reference = TArchive::Open(Scratch.Path / ("reference-" + std::to_string(round) + ".sqlite"),
                                        TArchive::OpenMode::CreateIfMissing, nullptr);
        ASSERT_TRUE(reference && reference->AddImage(FromUtf8(Boiler), a) &&
                    reference->AddImage(FromUtf8(second), b));
        EXPECT_TRUE(StateOf(archive) == StateOf(*reference)) << "round " << round;
    }
}

} // namespace
