// tavrenix-cli fetch, journal and config, run as a user runs them.
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "device_simulator.h"
#include "image_builder.h"
#include "support/scratch_dir.h"

// Runs the built command-line tool as a child process and checks its exit status, its printed text
// and the files it leaves behind. Tests write a synthetic image into a scratch directory, or serve
// one from a simulated device, then compare what the tool prints or saves with expected text and
// bytes. Start and Finish are separate steps so that a test can send a signal between them; RunCli
// joins them for runs that need no interruption. Runs in one test share the same output and error
// files, so one has to be finished before the next starts. The fetch tests must start the device
// before building arguments, because the port path comes from it.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// Years are given as two digits counted from 2000: 18 comes back as 2018 in the journal rows
// expected below.
sLogTime Time(int year, int month, int day, int hour, int minute, int second, int subSecond) {
    return MakeLogTime(year, month, day, hour, minute, second, subSecond);
}

// Three blocks and a journal of four events, recorded out of time order with two
// sharing a time.
std::vector<uint8_t> SmallImage(int events = 4) {
    // The blocks cover the awkward cases: quotes inside a name, an empty signal name between two
    // real ones, an empty block name, and blocks with one of the two signal lists missing.
    ImageBuilder builder;
    builder.AddBlock({1, 2, "Блок питания", {"Сеть", "Резерв"}, {"Норма"}})
        .AddBlock({3, 18, "Насос \"Н-1\"", {"Пуск", "", "Стоп"}, {}})
        .AddBlock({7, 1, "", {}, {"Лампа"}});
    // The order here is the recording order, which sets the number a journal row carries, while
    // the rows themselves are sorted by time. The first entry is therefore row number 1 but prints
    // after the second, which is a day older. The entry for address 4 has no block of its own: its
    // expected name, "Стоп", is the third signal of the block at address 3. The fifth entry is
    // used only by tests that ask for five events.
    const std::vector<ImageBuilder::Event> journal = {
        {3, 2, true, Time(18, 4, 5, 9, 3, 7, 25)}, {1, 3, false, Time(18, 4, 4, 23, 59, 59, 999)},
        {4, 2, true, Time(18, 4, 5, 9, 3, 7, 25)}, {7, 6, false, Time(18, 4, 6, 0, 0, 0, 0)},
        {1, 2, true, Time(18, 4, 7, 1, 0, 0, 0)},
    };
    // `events` must lie between 0 and 5, the length of the list above, as the index is not
    // checked. Images built with 2 and 5 events share their first two, so the larger one looks
    // like the same device later on.
    for (int n = 0; n < events; ++n)
        builder.AddEvent(journal[n]);
    return builder.Build();
}

struct Outcome {
    // Stays -1 until Finish fills it in, a value no finished run yields.
    int Status = -1;
    std::string Out, Err;
};

class Cli : public testing::Test {
  protected:
    // Starts the tool with standard output (to `out`, or a file read back by Finish) and
    // error going to files; returns its pid.
    pid_t Start(const std::vector<std::string>& args, const std::string& out = {}) {
        std::vector<std::string> argv = {TAVRENIX_CLI};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> pointers;
        // The pointers refer to the strings inside `argv`, so `argv` must not change or go out of
        // scope before posix_spawn has been called.
        for (std::string& arg : argv)
            pointers.push_back(arg.data());
        // posix_spawn finds the end of the argument list by this null pointer.
        pointers.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string outPath = out.empty() ? (Dir / "out").string() : out;
        // O_TRUNC empties the file left by an earlier run in the same test, so a shorter output is
        // not followed by the tail of a longer one.
        posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, (Dir / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        pid_t pid = -1;
        EXPECT_EQ(posix_spawn(&pid, TAVRENIX_CLI, &actions, nullptr, pointers.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        return pid;
    }
    Outcome Finish(pid_t pid) {
        Outcome run;
        int status = 0;
        EXPECT_EQ(::waitpid(pid, &status, 0), pid);
        // A tool killed by a signal gets 128 plus the signal number, as in a shell: SIGINT (2)
        // gives 130. The cancellation tests expect 1, so they pass only if the tool handles the
        // signal and exits by itself.
        run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        // When Start was given another output target, this file is not the one written, so Out
        // says nothing about that run.
        run.Out = ReadText(Dir / "out");
        run.Err = ReadText(Dir / "err");
        return run;
    }
    Outcome RunCli(const std::vector<std::string>& args) { return Finish(Start(args)); }

    static std::string ReadText(const fs::path& path) {
        // A file that cannot be opened reads as empty text rather than failing here.
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    static std::vector<uint8_t> ReadBytes(const fs::path& path) {
        const std::string text = ReadText(path);
        return {text.begin(), text.end()};
    }
    std::string WriteImage(const std::string& name, const std::vector<uint8_t>& image) {
        const fs::path path = Dir / name;
        // The temporary stream is closed at the end of this statement, so the file is complete on
        // disk before the tool is started on it.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()), image.size());
        return path;
    }

    ScratchDir Scratch;
    // Initialised from Scratch, so it must stay declared after it: members are built in
    // declaration order.
    const fs::path Dir = Scratch.Path;
};

TEST_F(Cli, ConfigListsTheBlocksInAddressOrder) {
    const Outcome run = RunCli({"config", WriteImage("a.img", SmallImage())});
    EXPECT_EQ(run.Status, 0) << run.Err;
    // Empty names keep their separators, so the columns stay in place: the last block has no name
    // and no first list, which gives three tabs in a row before "Лампа". The row for address 3
    // shows two of its three signals, "Пуск" and the empty one, hence the trailing bar.
    EXPECT_EQ(run.Out, "1\t2\tБлок питания\tСеть|Резерв\tНорма\n"
                       "3\t18\tНасос \"Н-1\"\tПуск|\t\n"
                       "7\t1\t\t\tЛампа\n");
}

TEST_F(Cli, JournalRowsInTheTablesOrderAndRange) {
    const std::string image = WriteImage("a.img", SmallImage());
    struct Case {
        std::vector<std::string> Options;
        std::string Out;
    };
    // Named by position in time order; the leading number is the recording order. The second and
    // third rows share a time and stay in recording order, 1 before 3. Descending is the exact
    // reverse, ties included: 4, 3, 1, 2.
    const std::string first = "2\t04.04.2018 23:59:59:0999\tРезерв\tСТОП\n";
    const std::string second = "1\t05.04.2018 09:03:07:0025\tПуск\tПУСК\n";
    const std::string third = "3\t05.04.2018 09:03:07:0025\tСтоп\tПУСК\n";
    const std::string fourth = "4\t06.04.2018 00:00:00:0000\tЛампа\tСТОП\n";
    // Both ends of a range are whole days and included: 6 April alone still finds the event at its
    // midnight. A reversed range, or one starting in 1999, prints nothing yet succeeds.
    const std::vector<Case> cases = {
        {{}, first + second + third + fourth},
        {{"--descending"}, fourth + third + second + first},
        {{"--from", "2018-04-05", "--to", "2018-04-05"}, second + third},
        {{"--descending", "--from", "2018-04-04", "--to", "2018-04-05"}, third + second + first},
        {{"--from", "2018-04-07", "--to", "2018-04-06"}, ""},
        {{"--from", "1999-12-31", "--to", "2018-12-31"}, ""},
        {{"--csv", "--from", "2018-04-06", "--to", "2018-04-06"},
         "Номер,Метка времени,Сигнал,Тип\r\n4,06.04.2018 00:00:00:0000,Лампа,СТОП\r\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"journal", image};
        args.insert(args.end(), c.Options.begin(), c.Options.end());
        const Outcome run = RunCli(args);
        EXPECT_EQ(run.Status, 0) << run.Err;
        EXPECT_EQ(run.Out, c.Out) << testing::PrintToString(c.Options);
    }
    const Outcome empty = RunCli({"journal", WriteImage("empty.img", SmallImage(0))});
    EXPECT_EQ(empty.Status, 0);
    EXPECT_EQ(empty.Out, "");
}

TEST_F(Cli, FileAndUsageErrors) {
    const std::string image = WriteImage("a.img", SmallImage());
    const std::string missing = (Dir / "нет.img").string();
    struct Case {
        std::vector<std::string> Args;
        int Status;
        std::string InError;
    };
    // Status 2 means the command line is wrong, 1 that a well-formed command failed. A lone --from
    // and a date missing from the calendar, 30 February, both count as usage errors. In the last
    // case the port is no serial port either, but the missing image has to be reported.
    const std::vector<Case> cases = {
        {{"journal", missing}, 1, "\"" + missing + "\": No such file or directory"},
        {{"config", missing}, 1, "\"" + missing + "\": No such file or directory"},
        {{"config", Dir.string()}, 1, "Is a directory"},
        {{"journal"}, 2, "usage: tavrenix-cli journal (IMAGE"},
        {{"journal", image, "--from", "2018-04-05"}, 2, "usage:"},
        {{"journal", image, "--from", "2018-02-30", "--to", "2018-03-01"}, 2, "YYYY-MM-DD"},
        {{"journal", image, "--upwards"}, 2, "'--upwards'"},
        {{"config", image, image}, 2, "usage: tavrenix-cli config (IMAGE"},
        {{"fetch", "--port", "/dev/null"}, 2, "usage: tavrenix-cli fetch"},
        {{"fetch", "--port", "/dev/null", "--journal-only", "--out", "x"}, 2, "--journal-only takes --image"},
        {{"fetch", "--port", "/dev/null", "--journal-only", "--image", missing},
         1,
         "No such file or directory"},
    };
    for (const Case& c : cases) {
        const Outcome run = RunCli(c.Args);
        EXPECT_EQ(run.Status, c.Status) << testing::PrintToString(c.Args);
        EXPECT_NE(run.Err.find(c.InError), std::string::npos) << run.Err;
        EXPECT_EQ(run.Out, "");
    }
}

// Output that cannot be written (here a full disk) fails the command.
TEST_F(Cli, UnwritableOutputIsAnError) {
    const std::string image = WriteImage("a.img", SmallImage());
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"journal", image}, {"journal", image, "--csv"}, {"config", image}}) {
        // /dev/full opens normally and fails writes with ENOSPC, so the error appears only once
        // the rows are written out.
        const Outcome run = Finish(Start(args, "/dev/full"));
        EXPECT_EQ(run.Status, 1) << testing::PrintToString(args);
        EXPECT_NE(run.Err.find(std::strerror(ENOSPC)), std::string::npos) << run.Err;
    }
}

class CliFetch : public Cli {
  protected:
    void StartDevice(const std::vector<uint8_t>& image) {
        Device = std::make_unique<DeviceSimulator>(image);
        std::string error;
        // A failed ASSERT returns from this helper only, not from the test that called it.
        ASSERT_TRUE(Device->Start(&error)) << error;
    }
    std::vector<std::string> FetchArgs(std::vector<std::string> more) const {
        // Dereferences Device, so StartDevice must have run first.
        std::vector<std::string> args = {"fetch", "--port", Device->PortPath(), "--speed", "115200"};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }

    std::unique_ptr<DeviceSimulator> Device;
};

TEST_F(CliFetch, WholeImageToAFile) {
    const std::vector<uint8_t> image = MakeSampleImage();
    StartDevice(image);
    const fs::path out = Dir / "образ.img";
    const Outcome run = RunCli(FetchArgs({"--out", out}));
    ASSERT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(ReadBytes(out), image);
}

TEST_F(CliFetch, JournalOnlyRenewsCountersAndRecordsInPlace) {
    std::vector<uint8_t> file = SmallImage(2);
    file[0x100] = 0x42; // a byte outside the journal that the device holds otherwise
    const std::string path = WriteImage("a.img", file);
    StartDevice(SmallImage(5));
    const Outcome run = RunCli(FetchArgs({"--journal-only", "--image", path}));
    ASSERT_EQ(run.Status, 0) << run.Err;

    std::vector<uint8_t> expected = file;
    const std::vector<uint8_t> device = SmallImage(5);
    // Only the counter chunk and the record area may come from the device. The rest, including the
    // altered byte at 0x100, must still be the file's own, so a refresh that replaced the whole
    // image would fail the comparison.
    std::copy_n(device.begin() + LogCounterA, ChunkSize, expected.begin() + LogCounterA);
    std::copy_n(device.begin() + LogRecordArea, LogRecordAreaChunks * ChunkSize,
                expected.begin() + LogRecordArea);
    EXPECT_EQ(ReadBytes(path), expected);
    const Outcome journal = RunCli({"journal", path});
    EXPECT_EQ(std::count(journal.Out.begin(), journal.Out.end(), '\n'), 5);
}

// A journal refresh that stops half-way, failed or cancelled, leaves the image file as it
// was: the counters and records go in only whole.
TEST_F(CliFetch, JournalOnlyThatFailsHalfWayLeavesTheFileAsItWas) {
    const std::vector<uint8_t> file = SmallImage(2);
    const std::string path = WriteImage("a.img", file);
    StartDevice(SmallImage(5));
    // A chunk is tried five times, so five faults use up its tries and end the refresh; fewer
    // would be retried and the run would succeed.
    Device->FailWindowAt(LogRecordArea + ChunkSize * (LogRecordAreaChunks / 2), 5,
                         DeviceSimulator::Fault::WrongAddress);
    const Outcome run = RunCli(FetchArgs({"--journal-only", "--image", path}));
    EXPECT_EQ(run.Status, 1);
    EXPECT_NE(run.Err.find("Журнал не обновлён: Ошибка при приеме данных из COM порта"), std::string::npos)
        << run.Err;
    // Shows that the failure came after half of the records had been read, so there was new data
    // that could have reached the file.
    EXPECT_GT(Device->GetStats().WindowReads, static_cast<uint64_t>(LogRecordAreaChunks / 2));
    EXPECT_EQ(ReadBytes(path), file);
}

TEST_F(CliFetch, JournalOnlyCancelledHalfWayLeavesTheFileAsItWas) {
    const std::vector<uint8_t> file = SmallImage(2);
    const std::string path = WriteImage("a.img", file);
    StartDevice(SmallImage(5));
    Device->SetPacing(115200); // a refresh of some seconds, to be interrupted in the middle
    const pid_t pid = Start(FetchArgs({"--journal-only", "--image", path}));
    while (Device->GetStats().SelectedAddresses.size() < 200) {
        // A tool that ended without reading would leave this loop waiting for ever.
        ASSERT_EQ(::waitpid(pid, nullptr, WNOHANG), 0) << "ended before its read: " << ReadText(Dir / "err");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::kill(pid, SIGINT);
    // The signal may arrive at any point after the 200th selection. The upper bound checked below
    // shows that it still cut the refresh short instead of landing after the last chunk.
    const Outcome run = Finish(pid);
    EXPECT_EQ(run.Status, 1) << run.Err;
    EXPECT_NE(run.Err.find("cancelled; no file written"), std::string::npos) << run.Err;
    EXPECT_LT(Device->GetStats().SelectedAddresses.size(), static_cast<size_t>(LogRecordAreaChunks));
    EXPECT_EQ(ReadBytes(path), file);
}

TEST_F(CliFetch, DeviceErrorPrintsTheResultAndWritesNothing) {
    StartDevice(SmallImage());
    // Five faults again, here exception answers, which are reported with a different text from the
    // receive error of the wrong-address case.
    Device->FailWindowAt(0, 5, DeviceSimulator::Fault::Exception);
    const fs::path out = Dir / "образ.img";
    const Outcome run = RunCli(FetchArgs({"--out", out}));
    EXPECT_EQ(run.Status, 1);
    EXPECT_NE(run.Err.find("Ошибка обмена данными с устройством"), std::string::npos) << run.Err;
    EXPECT_FALSE(fs::exists(out));
}

// What was read before Ctrl-C stays in the partial file (its own tests are in
// test_cli_link.cpp); the image file is not written.
TEST_F(CliFetch, CtrlCCancelsAndWritesNoImage) {
    StartDevice(MakeSampleImage());
    const fs::path out = Dir / "образ.img";
    const pid_t pid = Start(FetchArgs({"--out", out}));
    // Interrupt once the read is under way (the simulator has seen its first chunks).
    while (Device->GetStats().SelectedAddresses.size() < 50) {
        // A tool that ended without reading would leave this loop waiting for ever.
        ASSERT_EQ(::waitpid(pid, nullptr, WNOHANG), 0) << "ended before its read: " << ReadText(Dir / "err");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::kill(pid, SIGINT);
    const Outcome run = Finish(pid);
    EXPECT_EQ(run.Status, 1) << run.Err;
    EXPECT_NE(run.Err.find("cancelled"), std::string::npos) << run.Err;
    // Fewer selections than the image has chunks proves that the read was interrupted, not
    // completed before the signal took effect.
    EXPECT_LT(Device->GetStats().SelectedAddresses.size(), static_cast<size_t>(ImageChunks));
    EXPECT_FALSE(fs::exists(out));
    EXPECT_TRUE(fs::exists(out.string() + ".partial"));
}

} // namespace
