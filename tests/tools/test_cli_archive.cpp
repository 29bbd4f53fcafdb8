// tavrenix-cli archive, run as a user runs it: the commands, their errors, processes
// killed in the middle of an add, and two processes adding at once.
#include <csignal>
#include <cstring>
#include <fstream>
#include <random>
#include <set>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>

#include <gtest/gtest.h>

#include "archive/archive.h"
#include "model/utf8.h"
#include "program_run.h"
#include "ring_device.h"
#include "support/pg_cluster.h"
#include "support/read_only_place.h"

namespace {

namespace fs = std::filesystem;

// The device name used through most of the tests holds Cyrillic letters, spaces and a slash, so
// the tests also check that such a name passes through the command line, the archive and the
// output unchanged.
const std::string Boiler = "Котельная 3 / шкаф 1";

class CliArchive : public testing::Test {
  protected:
    virtual ~CliArchive() = default;
    // The program's out and err files land in the scratch folder, so a test that compares the
    // listing of that folder has to leave these two names out.
    ProgramOutcome Run(const std::vector<std::string>& args) {
        return RunProgram(TAVRENIX_CLI, args, Scratch.Path);
    }

    // The stream is a temporary, so the file is flushed and closed before the path is returned and
    // a program started next reads it whole. A second call with the same name replaces the earlier
    // image.
    std::string WriteImage(const std::string& name, const std::vector<uint8_t>& image) {
        const fs::path path = Scratch.Path / name;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()), image.size());
        return path;
    }

    // Virtual so that the engine fixture can put a server URI here while RunArchive and the test
    // bodies stay the same. In the plain fixture it is a path where nothing exists until a command
    // makes it.
    virtual std::string Archive() const { return Scratch.Path / "archive.sqlite"; }

    // Runs `archive SUBCOMMAND ... --archive <the test's archive>`.
    ProgramOutcome RunArchive(std::vector<std::string> args) {
        // The caller gives only the subcommand and its own options, so {"devices"} becomes archive
        // devices --archive PATH. A test that needs another archive, or no --archive at all, calls
        // Run with the whole command line instead.
        args.insert(args.begin(), "archive");
        args.insert(args.end(), {"--archive", Archive()});
        return Run(args);
    }

    // GoogleTest builds a new fixture object for each test, so each test starts with its own
    // folder and no archive from another one.
    ScratchDir Scratch;
};

// Two visits: the second renames a signal and comes after more than a ring of events.
struct TwoVisits {
    std::vector<uint8_t> First, Second;
    // The line, with its line break, that both the second add and the gaps command must print for
    // the events lost between the visits.
    std::string GapLine;
};

TwoVisits MakeTwoVisits() {
    std::vector<ImageBuilder::Block> blocks = RingDeviceBlocks();
    RingDevice device(blocks);
    // 1000 events still fit in the ring, so the first image holds them all and the first add
    // reports 1000 new events.
    device.Run(1000);
    TwoVisits visits;
    visits.First = device.Read();
    // Copied before the device runs on, since afterwards the last event of the history is a
    // different one. This is the newest event the first visit saw and so the near edge of the gap.
    const ImageBuilder::Event last = device.History().back();
    // Index 1 is the block with address 2 and index 0 is its input 1, which is how the diff lines
    // in the tests name them.
    blocks[1].Inputs[0] = "Н-1: пуск насоса";
    device.SetBlocks(blocks);
    // The device has now produced 2600 events and the second image holds the newest 1520. Events
    // 1001 to 1080 are in neither image, so the archive ends with 1000 + 1520 = 2520 events and
    // one gap.
    device.Run(1600);
    visits.Second = device.Read();
    // The gap runs from the last event of the first visit to the oldest one still held at the
    // second. Both times come from the device's own history, so the expected text does not depend
    // on what the archive works out.
    visits.GapLine = "события между " + ToUtf8(FormatLogTime(last.Time)) + " и " +
                     ToUtf8(FormatLogTime(device.History()[device.OldestHeld()].Time)) +
                     " могли быть перезаписаны до этого чтения\n";
    return visits;
}

// The commands' main path, in each engine: a file, and a database on the test program's
// private PostgreSQL cluster named by its URI.
class CliArchiveInEngine : public CliArchive, public testing::WithParamInterface<std::string> {
  protected:
    // Only the PostgreSQL run needs preparing: with the other parameter Server stays empty and
    // Archive falls back to the scratch file. A cluster that did not start is a fatal failure
    // here, and GoogleTest then does not run the test body.
    void SetUp() override {
        if (GetParam() != "PostgreSql")
            return;
        PgCluster* cluster = TheCluster();
        ASSERT_NE(cluster, nullptr);
        Server = cluster->Uri(cluster->CreateDatabase());
    }
    // An empty Server means the file engine, so SetUp must have run before a test asks for the
    // archive.
    std::string Archive() const override { return Server.empty() ? CliArchive::Archive() : Server; }

    std::string Server;
};

TEST_P(CliArchiveInEngine, AddListShowAndExport) {
    // The three adds below depend on their order: a new device, then a known device with a gap and
    // a renamed signal, then the same image again. The later checks read the state these adds
    // leave.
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
    // The repeated image is recognised as a whole and not merged event by event, so it counts
    // neither as a visit nor as a configuration version: the devices line below still shows 2 and
    // 2.
    run = RunArchive({"add", second, "--device", Boiler});
    EXPECT_EQ(run.Out, "nothing added: this image is in the archive already (configuration version 2)\n");

    run = RunArchive({"devices"});
    EXPECT_EQ(run.Status, 0) << run.Err;
    // The tab-separated fields are the name, the events, the visits and the configuration
    // versions. Only the start of the line is compared, so the fields after these are left open.
    EXPECT_TRUE(run.Out.starts_with(Boiler + "\t2520\t2\t2\t")) << run.Out;
    EXPECT_EQ(RunArchive({"gaps", "--device", Boiler}).Out, visits.GapLine);

    // The fields are the kind of change, the block address, the signal, the old text and the new
    // text. Without version options diff compares the older of the two versions with the newer.
    const std::string renamed = "changed\t2\tinput 1\tН-1: вход 1\tН-1: пуск насоса\n";
    EXPECT_EQ(RunArchive({"diff", "--device", Boiler}).Out, renamed);
    // The versions may be given in either direction: going from 2 to 1 swaps the old and the new
    // text.
    EXPECT_EQ(RunArchive({"diff", "--device", Boiler, "--from-version", "2", "--to-version", "1"}).Out,
              "changed\t2\tinput 1\tН-1: пуск насоса\tН-1: вход 1\n");
    // With two image files diff needs no archive, so this goes through Run, which adds no
    // --archive. The result must match the diff of the same two configurations read from the
    // archive.
    EXPECT_EQ(Run({"archive", "diff", first, second}).Out, renamed);

    // The folder does not exist yet, so export has to make it, under a Cyrillic name.
    const fs::path out = Scratch.Path / "выгрузка";
    run = RunArchive({"export", "--device", Boiler, "--out", out});
    ASSERT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(run.Out, (out / "journal.csv").string() + "\n" + (out / "config-1.img").string() + "\n" +
                           (out / "config-2.img").string() + "\n");
    // The exported journal must be byte for byte what the journal command prints as CSV, so a
    // change to one output has to be made to the other.
    EXPECT_EQ(ReadWholeFile(out / "journal.csv"), RunArchive({"journal", "--device", Boiler, "--csv"}).Out);
    // Each configuration version gives back the image it came from, unchanged. The comparison sits
    // inside EXPECT_TRUE so that a mismatch does not print two whole binary images.
    EXPECT_TRUE(ReadWholeFile(out / "config-1.img") == ReadWholeFile(first));
    EXPECT_TRUE(ReadWholeFile(out / "config-2.img") == ReadWholeFile(second));
}

// A device's archive of one image prints exactly what the journal of that image prints.
TEST_P(CliArchiveInEngine, JournalLinesAreThoseOfTheJournalCommand) {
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
        {{"--signal", "н-1*"}, true},
        {{"--block", "3", "--event", "stop"}, true}, // the pump's further address: its block
        {{"--descending", "--csv", "--signal", "*выход ?", "--event", "start", "--from", "2024-01-01", "--to",
          "2024-01-03"},
         true},
        {{"--block", "100"}, false},
    };
    for (const auto& [more, rows] : options) {
        // Both commands get the same extra options; they differ only in where the events come
        // from, an image file or a device in the archive.
        std::vector<std::string> journal = {"journal", image}, archived = {"journal", "--device", Boiler};
        journal.insert(journal.end(), more.begin(), more.end());
        archived.insert(archived.end(), more.begin(), more.end());
        const ProgramOutcome expected = Run(journal), actual = RunArchive(archived);
        EXPECT_EQ(actual.Status, 0) << actual.Err;
        EXPECT_TRUE(actual.Out == expected.Out) << testing::PrintToString(more);
        const bool csv = std::find(more.begin(), more.end(), "--csv") != more.end();
        const auto lines = std::count(actual.Out.begin(), actual.Out.end(), '\n');
        // CSV output has a header line even when nothing matches, so rows exist only from the
        // second line on. With --csv and no match there is 1 line, 1 > 1 is false and equals the
        // flag; in plain output a single line is already a row.
        EXPECT_EQ(lines > (csv ? 1 : 0), rows) << testing::PrintToString(more);
    }
}

// A device's archive of one image analyses as runtime analyses that image; the options are
// refused as runtime refuses them.
TEST_P(CliArchiveInEngine, RuntimeLinesAreThoseOfTheRuntimeCommand) {
    RingDevice device(RingDeviceBlocks());
    device.Run(1700);
    const std::string image = WriteImage("a.img", device.Read());
    ASSERT_EQ(RunArchive({"add", image, "--device", Boiler}).Status, 0);
    // The last entry changes both chatter limits as well as the period and the format, which shows
    // that the limits reach the analysis of archived events too.
    const std::vector<std::vector<std::string>> options = {
        {},
        {"--csv"},
        {"--from", "2024-01-01", "--to", "2024-01-03"},
        {"--chatter-starts", "2", "--chatter-seconds", "3600", "--csv", "--from", "2023-12-30", "--to",
         "2024-01-01"},
    };
    for (const std::vector<std::string>& more : options) {
        std::vector<std::string> runtime = {"runtime", image}, archived = {"runtime", "--device", Boiler};
        runtime.insert(runtime.end(), more.begin(), more.end());
        archived.insert(archived.end(), more.begin(), more.end());
        const ProgramOutcome expected = Run(runtime), actual = RunArchive(archived);
        EXPECT_EQ(actual.Status, 0) << actual.Err;
        EXPECT_TRUE(actual.Out == expected.Out) << testing::PrintToString(more);
        // Equal outputs could both be nearly empty, so the analysis must also print more than
        // three lines.
        EXPECT_GT(std::count(actual.Out.begin(), actual.Out.end(), '\n'), 3) << testing::PrintToString(more);
    }
    // These are mistakes in the command line, so they end with status 2 and print nothing on
    // standard output. Failures of the archive itself end with status 1 in the tests below.
    const std::vector<std::pair<std::vector<std::string>, std::string>> refused = {
        {{"runtime", "--device", Boiler, "--from", "2024-01-01"}, "--from and --to go together"},
        {{"runtime", "--device", Boiler, "--chatter-starts", "1"},
         "--chatter-starts needs a number of starts"},
        {{"runtime", "--csv"}, "--device NAME is needed"},
        {{"journal", "--device", Boiler, "--event", "later"}, "--event needs start or stop"},
        {{"journal", "--device", Boiler, "--block", "0"}, "--block needs a block address 1..127"},
    };
    for (const auto& [args, error] : refused) {
        const ProgramOutcome run = RunArchive(args);
        EXPECT_EQ(run.Status, 2) << testing::PrintToString(args);
        // The message must open the error output, after the program's name. Text may follow it, so
        // the usage lines can change without touching this test.
        EXPECT_TRUE(run.Err.starts_with("tavrenix-cli: " + error)) << run.Err;
        EXPECT_EQ(run.Out, "");
    }
}

TEST_P(CliArchiveInEngine, InitMakesAnEmptyArchiveThatIsReadAsOne) {
    const ProgramOutcome init = RunArchive({"init"});
    ASSERT_EQ(init.Status, 0) << init.Err;
    EXPECT_EQ(init.Out, "the archive is ready: " + Archive() + "\n");
    // An archive without devices is a valid answer: success with no lines, unlike a missing
    // archive, which is an error.
    const ProgramOutcome devices = RunArchive({"devices"});
    EXPECT_EQ(devices.Status, 0) << devices.Err;
    EXPECT_EQ(devices.Out, "");
    // The second run must print exactly what the first one did, so init can be repeated on an
    // archive that exists, in both engines.
    EXPECT_EQ(RunArchive({"init"}).Out, init.Out) << "a second init finds it made";
}

// The parameter is also the suffix of the test's name, and GoogleTest accepts only letters, digits
// and underscores there. SetUp compares the same string, so renaming a value here means changing
// it there too.
INSTANTIATE_TEST_SUITE_P(Engines, CliArchiveInEngine, testing::Values("Sqlite", "PostgreSql"),
                         [](const testing::TestParamInfo<std::string>& engine) { return engine.param; });

// Every command reaches the server the same way: one it cannot reach is told as such,
// with the exit status of any archive failure, and the password never shown.
TEST_F(CliArchive, AServerThatCannotBeReachedFailsEveryCommandWithoutShowingThePassword) {
    const std::string image = WriteImage("a.img", MakeTwoVisits().First);
    // The host parameter is an absolute path, which libpq takes as the folder of a Unix socket.
    // The folder does not exist, so the connection fails at once, with no network or name lookup
    // involved.
    const std::string server =
        "postgresql://engineer:Pass-Word-42@/tavrenix?host=" + (Scratch.Path / "nowhere").string();
    const std::vector<std::vector<std::string>> commands = {
        {"init"},
        {"add", image, "--device", Boiler},
        {"devices"},
        {"journal", "--device", Boiler},
        {"gaps", "--device", Boiler},
        {"diff", "--device", Boiler},
        {"export", "--device", Boiler, "--out", (Scratch.Path / "out").string()},
    };
    // Taken by value because the full command line is built in place around each entry.
    for (std::vector<std::string> args : commands) {
        args.insert(args.begin(), "archive");
        args.insert(args.end(), {"--archive", server});
        const ProgramOutcome run = Run(args);
        EXPECT_EQ(run.Status, 1) << testing::PrintToString(args) << run.Err;
        // The URI must still be recognisable in the message, with the user and database shown and
        // the password replaced by three asterisks. The next check makes sure the password does
        // not appear elsewhere in the error output either.
        EXPECT_NE(
            run.Err.find("Не удалось подключиться к серверу архива \"postgresql://engineer:***@/tavrenix"),
            std::string::npos)
            << run.Err;
        EXPECT_EQ(run.Err.find("Pass-Word-42"), std::string::npos) << run.Err;
        EXPECT_EQ(run.Out, "");
    }
    // With no subcommand the usage text goes to the error output, and it has to name the ways to
    // reach a server and to keep the password out of the command line.
    const ProgramOutcome usage = Run({"archive"});
    for (const char* form : {"postgresql://", "service=NAME", "~/.pgpass"})
        EXPECT_NE(usage.Err.find(form), std::string::npos) << usage.Err;
}

TEST_F(CliArchive, UsageAndFileErrors) {
    const TwoVisits visits = MakeTwoVisits();
    const std::string image = WriteImage("a.img", visits.First);
    const std::string text = Scratch.Path / "notes.txt";
    std::ofstream(text) << "не архив\n";
    // Nothing is ever made at this path: the cases below use it for commands that must fail
    // without creating an archive, and the end of the test checks that it is still absent.
    const std::string missing = Scratch.Path / "нет.sqlite";
    // The archive has to know this image's configuration before the cases run, since one of them
    // expects the name stored with it to be proposed.
    ASSERT_EQ(RunArchive({"add", image, "--device", Boiler}).Status, 0);
    struct Case {
        std::vector<std::string> Args;
        int Status;
        std::string InError;
    };
    // Status 2 stands for a command line that is wrong in itself, status 1 for one that is well
    // formed but fails on the name, the archive or a file. So --to-version x gives 2 and
    // --to-version 7, a version the archive does not have, gives 1. An add without a name proposes
    // one: the name already archived if the archive knows the configuration, otherwise one built
    // from the configuration.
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
    // The text file was named once as the archive and once as the export folder, and both times it
    // must be refused without being written to.
    EXPECT_EQ(ReadWholeFile(text), "не архив\n");
}

TEST_F(CliArchive, WithoutArchiveOptionTheDefaultArchiveAndItsFolderAreMade) {
    const char* saved = std::getenv("XDG_DATA_HOME");
    // Copied because the pointer from getenv may stop being valid once the variable is changed.
    const std::string before = saved ? saved : "";
    ::setenv("XDG_DATA_HOME", (Scratch.Path / "data").c_str(), 1);
    RingDevice device(RingDeviceBlocks());
    device.Run(10);
    // The child inherits the changed environment, so both commands must find the same default
    // archive by themselves. The data folder does not exist before the first one runs.
    const ProgramOutcome run =
        Run({"archive", "add", WriteImage("a.img", device.Read()), "--device", Boiler});
    const ProgramOutcome devices = Run({"archive", "devices"});
    // Restored before the checks, so a failure below cannot leave later tests in this process with
    // the changed variable. A variable that was unset is removed again, not set to an empty
    // string.
    saved ? ::setenv("XDG_DATA_HOME", before.c_str(), 1) : ::unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(run.Status, 0) << run.Err;
    EXPECT_TRUE(fs::exists(Scratch.Path / "data" / "tavrenix" / "archive.sqlite"));
    EXPECT_TRUE(devices.Out.starts_with(Boiler + "\t10\t1\t1\t")) << devices.Out << devices.Err;
}

// Only the names directly in the folder, as a set, so that two listings compare equal whatever
// order the file system returns them in.
std::set<std::string> NamesIn(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.insert(entry.path().filename());
    return names;
}

// A FIFO would hold every command until a writer came, a device would be opened for
// nothing: whatever stands at the archive's path, or in the place of SQLite's files
// beside it, is refused by name before anything opens it, and nothing is made.
TEST_F(CliArchive, WhatIsNoRegularFileIsRefusedAtOnce) {
    RingDevice device(RingDeviceBlocks());
    device.Run(50);
    const std::string image = WriteImage("a.img", device.Read());
    const fs::path places = Scratch.Path / "places";
    fs::create_directories(places / "папка");
    ASSERT_EQ(::mkfifo((places / "канал").c_str(), 0600), 0);
    // A link to /dev/null stands in for a device file, which could not be made here without root.
    // It also shows that links are followed before the kind of file is judged.
    fs::create_symlink("/dev/null", places / "устройство");
    fs::create_symlink(places / "нет такого", places / "ссылка");
    // bind makes the socket file, and nothing needs to listen on it: the path only has to be a
    // socket.
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = places / "сокет";
    // The structure is zeroed above and at most one byte less than the field is copied, so the
    // path stays terminated.
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // A good archive with a FIFO where its log or rollback journal would be.
    for (const std::string side : {"-wal", "-journal"}) {
        // The add comes first, so the archive is valid and the FIFO is the only reason to refuse
        // it. The archive архив-wal.sqlite gets a FIFO named архив-wal.sqlite-wal. mkfifo fails on
        // a name that exists, so this also needs the add to leave no such file behind.
        const fs::path archive = places / ("архив" + side + ".sqlite");
        ASSERT_EQ(Run({"archive", "add", image, "--device", Boiler, "--archive", archive}).Status, 0);
        ASSERT_EQ(::mkfifo((archive.string() + side).c_str(), 0600), 0);
    }
    struct Case {
        fs::path Path;
        std::string Says;
    };
    const std::string wal = (places / "архив-wal.sqlite").string(),
                      journal = (places / "архив-journal.sqlite").string();
    const std::vector<Case> cases = {
        {places / "папка", "это папка"},
        {places / "канал", "это канал (FIFO)"},
        {places / "устройство", "это устройство"},
        {places / "сокет", "это сокет"},
        {places / "ссылка", "это ссылка на несуществующий файл"},
        {wal, "\"" + wal + "-wal\" рядом с ним — это канал (FIFO)"},
        {journal, "\"" + journal + "-journal\" рядом с ним — это канал (FIFO)"},
    };
    // Listed after everything has been put in place, so a file that one of the commands adds or
    // removes shows up as a difference at the end.
    const std::set<std::string> before = NamesIn(places);
    for (const Case& c : cases) {
        for (const std::vector<std::string>& command : std::vector<std::vector<std::string>>{
                 {"add", image, "--device", Boiler},
                 {"devices"},
                 {"journal", "--device", Boiler},
                 {"diff", "--device", Boiler},
             }) {
            std::vector<std::string> args = {"archive"};
            args.insert(args.end(), command.begin(), command.end());
            args.insert(args.end(), {"--archive", c.Path});
            ProgramRun run = StartProgram(TAVRENIX_CLI, args, Scratch.Path);
            bool hung = false;
            // A command that opened a FIFO would wait for its other end forever. The limit turns
            // that into a failed check instead of a test run that never ends.
            const ProgramOutcome outcome = WaitAtMost(run, std::chrono::seconds(10), &hung);
            SCOPED_TRACE(c.Path.string() + " " + command[0]);
            EXPECT_FALSE(hung) << outcome.Err;
            EXPECT_EQ(outcome.Status, 1) << outcome.Err;
            EXPECT_NE(outcome.Err.find("Не удалось открыть архив \"" + c.Path.string() + "\": " + c.Says),
                      std::string::npos)
                << outcome.Err;
            EXPECT_EQ(outcome.Out, "");
        }
    }
    ::close(listener);
    EXPECT_EQ(NamesIn(places), before);
    EXPECT_TRUE(fs::is_fifo(places / "канал"));
}

// Only a path where nothing is becomes a new archive: an empty file is somebody's, and
// it stays as it is.
TEST_F(CliArchive, AnEmptyFileIsNoArchive) {
    RingDevice device(RingDeviceBlocks());
    device.Run(50);
    const std::string image = WriteImage("a.img", device.Read());
    // Opening the stream is enough to make a file of zero bytes at the archive's path.
    std::ofstream(Archive()).flush();
    // No program has run yet, so this listing has no out and err in it. That is why the two names
    // are taken out of the later listing before they are compared.
    const std::set<std::string> before = NamesIn(Scratch.Path);
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"add", image, "--device", Boiler}, {"devices"}}) {
        const ProgramOutcome run = RunArchive(command);
        EXPECT_EQ(run.Status, 1) << command[0];
        EXPECT_NE(run.Err.find("Файл \"" + Archive() + "\" пуст и не является архивом журналов Tavrenix"),
                  std::string::npos)
            << run.Err;
    }
    EXPECT_EQ(fs::file_size(Archive()), 0u);
    std::set<std::string> after = NamesIn(Scratch.Path);
    after.erase("out"), after.erase("err"); // the commands' own output
    EXPECT_EQ(after, before);
}

// Names that are no text (bytes that are not UTF-8 would each read as U+FFFD, so two
// names would merge into one device) or that hold control characters are refused by
// every command, before the archive is made; Cyrillic and typographic signs are fine.
TEST_F(CliArchive, DeviceNamesThatAreNoCleanTextAreRefused) {
    RingDevice device(RingDeviceBlocks());
    device.Run(50);
    const std::string image = WriteImage("a.img", device.Read());
    const std::string notUtf8 = "Имя устройства для архива не является текстом в кодировке UTF-8";
    const std::string control = "Имя устройства для архива пусто или содержит управляющие символы";
    // The two groups differ in what goes wrong. The first cannot be decoded: \xed\xa0\x80 would be
    // U+D800 and \xf4\x90\x80\x80 would be U+110000. The second is valid UTF-8 but not a usable
    // name: \xc2\x85 decodes to U+0085, a control character outside ASCII, so a check for bytes
    // below 0x20 alone would miss it.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"шкаф \xff", notUtf8},
        {"шкаф \xfe", notUtf8},
        {"\xd0", notUtf8},                  // a sequence cut short
        {"шкаф \xc0\xaf", notUtf8},         // overlong "/"
        {"шкаф \xed\xa0\x80", notUtf8},     // a surrogate
        {"шкаф \xf4\x90\x80\x80", notUtf8}, // past U+10FFFF
        {"шкаф\x1b[2J", control},
        {"шкаф\r1", control},
        {"шкаф\x7f", control},
        {"шкаф \xc2\x85", control}, // C1: NEL
        {"шкаф \xc2\x9b", control}, // C1: CSI
        {"   ", control},
    };
    for (const auto& [name, says] : refused) {
        for (const std::vector<std::string>& command : std::vector<std::vector<std::string>>{
                 {"add", image, "--device", name},
                 {"journal", "--device", name},
                 {"gaps", "--device", name},
                 {"diff", "--device", name},
                 {"export", "--device", name, "--out", Scratch.Path / "выгрузка"},
             }) {
            const ProgramOutcome run = RunArchive(command);
            SCOPED_TRACE(testing::PrintToString(name) + " " + command[0]);
            EXPECT_EQ(run.Status, 1) << run.Err;
            // The archive does not exist at this point, so the reading commands could also
            // complain about that. Expecting the message about the name fixes the order: the name
            // is checked before the archive is looked for.
            EXPECT_NE(run.Err.find(says), std::string::npos) << run.Err;
            EXPECT_FALSE(fs::exists(Archive())) << "the archive was made";
        }
    }
    // The escaped bytes at the end are U+20AC, three bytes long, and U+1F525, four bytes long, so
    // longer sequences are shown to be accepted and not only two-byte Cyrillic.
    const std::string fine = "Котельная №3 — шкаф «А» (ввод 0,4 кВ) \xe2\x82\xac \xf0\x9f\x94\xa5";
    ASSERT_EQ(RunArchive({"add", image, "--device", fine}).Status, 0);
    EXPECT_TRUE(RunArchive({"devices"}).Out.starts_with(fine + "\t50\t1\t1\t"));
    EXPECT_EQ(RunArchive({"journal", "--device", fine}).Status, 0);
}

// An archive on read-only media, in somebody else's folder, or a file one may not write,
// is read by every command that only reads, changed by none and left without files
// beside it; an add says in the tool's words that it cannot write there.
TEST_F(CliArchive, AnArchiveThatCannotBeWrittenIsRead) {
    const TwoVisits visits = MakeTwoVisits();
    const std::string first = WriteImage("first.img", visits.First),
                      second = WriteImage("second.img", visits.Second);
    const std::vector<std::vector<std::string>> reads = {
        {"devices"},
        {"journal", "--device", Boiler},
        {"journal", "--device", Boiler, "--csv", "--descending"},
        {"gaps", "--device", Boiler},
        {"diff", "--device", Boiler},
        {"export", "--device", Boiler, "--out", (Scratch.Path / "выгрузка").string()},
    };
    // The archive is filled and read while its folder is still writable, then locked, and the same
    // commands must print the same output again. Each kind of place gets its own folder and a new
    // archive.
    for (const ReadOnlyPlace place : {ReadOnlyPlace::Mount, ReadOnlyPlace::FolderNoWrite,
                                      ReadOnlyPlace::FolderNoWriteFileWritable, ReadOnlyPlace::FileNoWrite}) {
        SCOPED_TRACE(NameOf(place));
        const fs::path folder = Scratch.Path / NameOf(place);
        fs::create_directories(folder);
        const std::string archive = folder / "archive.sqlite";
        ASSERT_EQ(Run({"archive", "add", first, "--device", Boiler, "--archive", archive}).Status, 0);
        ASSERT_EQ(Run({"archive", "add", second, "--device", Boiler, "--archive", archive}).Status, 0);
        std::vector<ProgramOutcome> expected;
        for (std::vector<std::string> read : reads) {
            read.insert(read.begin(), "archive");
            read.insert(read.end(), {"--archive", archive});
            expected.push_back(Run(read));
            ASSERT_EQ(expected.back().Status, 0) << expected.back().Err;
            // The export folder is removed after every command, so each export starts without it,
            // both here and in the read-only runs.
            fs::remove_all(Scratch.Path / "выгрузка");
        }
        const std::set<std::string> files = NamesIn(folder);
        // Finished commands must leave the archive as a single file. With a log file still beside
        // it, the read-only runs would start from a different state than the one meant here.
        ASSERT_EQ(files, std::set<std::string>{"archive.sqlite"});
        const std::string bytes = ReadWholeFile(archive);
        PrepareModes(place, folder, archive, {Scratch.Path});

        // The child runs the tool and leaves its output beside the scratch folder's own.
        const auto runThere = [&](std::vector<std::string> args) {
            args.insert(args.begin(), "archive");
            args.insert(args.end(), {"--archive", archive});
            fs::remove(Scratch.Path / "out"), fs::remove(Scratch.Path / "err"); // for the child to make
            // The callback returns the tool's exit status and RunReadOnly hands it back. The
            // output cannot come back that way, so it is read from the files afterwards.
            const int status = RunReadOnly(place, folder, [&] {
                ProgramRun run = StartProgram(TAVRENIX_CLI, args, Scratch.Path);
                return WaitForProgram(run).Status;
            });
            ProgramOutcome outcome{status, ReadWholeFile(Scratch.Path / "out"),
                                   ReadWholeFile(Scratch.Path / "err")};
            fs::remove_all(Scratch.Path / "выгрузка");
            return outcome;
        };
        for (size_t i = 0; i < reads.size(); ++i) {
            const ProgramOutcome read = runThere(reads[i]);
            EXPECT_EQ(read.Status, 0) << reads[i][0] << ": " << read.Err;
            EXPECT_TRUE(read.Out == expected[i].Out) << reads[i][0] << ": " << read.Out;
        }
        const ProgramOutcome add =
            runThere({"add", WriteImage("third.img", visits.Second), "--device", "Насосная"});
        EXPECT_EQ(add.Status, 1);
        EXPECT_NE(
            add.Err.find("Архив \"" + archive + "\" доступен только для чтения: добавлять в него нельзя"),
            std::string::npos)
            << add.Err;
        EXPECT_EQ(NamesIn(folder), files);
        // The names alone would not show a change inside the file, so the bytes are compared with
        // those read before the folder was locked.
        EXPECT_TRUE(ReadWholeFile(archive) == bytes) << "the archive changed";
        ::chmod(folder.c_str(), 0755);
    }
}

// Everything an add can change, as the archive shows it.
std::vector<std::string> StateOf(TArchive& archive) {
    std::vector<std::string> lines;
    // value_or returns a new vector, so the loop does not refer to the temporary result. A read
    // that fails adds no lines.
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

// A missing file and one that is no valid archive both give the single line "does not open", while
// an archive without devices gives no lines at all. The kill test relies on this difference.
std::vector<std::string> StateOf(const std::string& path) {
    auto archive = TArchive::Open(path, TArchive::OpenMode::Existing, nullptr);
    return archive ? StateOf(*archive) : std::vector<std::string>{"does not open"};
}

// tavrenix-cli archive add killed at random moments: each time the archive opens and
// holds what it held before the add or what it holds after it, never anything between.
// What it should hold after is worked out on a second archive, in this process.
TEST_F(CliArchive, AnAddKilledAtAnyMomentLeavesTheOldOrTheNewArchive) {
    constexpr int Kills = 50;
    // With 50 kills, a new archive starts at kills 0, 10, 20, 30 and 40, so creating an archive is
    // interrupted too.
    constexpr int KillsPerArchive = 10; // a new archive now and then keeps the checks quick
    std::vector<ImageBuilder::Block> blocks = RingDeviceBlocks();
    RingDevice device(blocks);
    // The fixed seed repeats the event counts and delays from run to run. Where a kill lands in
    // the add still depends on the machine.
    std::mt19937 random(2024);

    // How long a whole add takes here, to spread the kills over it.
    device.Run(1520);
    // This image goes only into a separate archive used for timing. The device keeps running from
    // here, so the archives under test start with a ring that is already in use.
    const std::string firstImage = WriteImage("first.img", device.Read());
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(
        Run({"archive", "add", firstImage, "--device", Boiler, "--archive", Scratch.Path / "timing.sqlite"})
            .Status,
        0);
    // Half as much again as one measured add: if it took 60 ms, the delays run from 0 to 90 ms.
    // Most kills then fall inside the add and some come after it has ended, so both outcomes are
    // likely to occur.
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
            // The reference receives the same images through whole adds in this process and is
            // replaced together with the archive under test, so both have the same history.
            reference = TArchive::Open(Scratch.Path / ("reference-" + std::to_string(kill) + ".sqlite"),
                                       TArchive::OpenMode::CreateIfMissing, nullptr);
            ASSERT_NE(reference, nullptr);
            // What StateOf gives for a path where nothing exists, which is the state before the
            // first add.
            before = {"does not open"};
        }
        if (kill % KillsPerArchive == 5) { // now and then a new configuration version too
            blocks[0].Description = "Шкаф управления, вариант " + std::to_string(kill);
            device.SetBlocks(blocks);
        }
        // Up to 1700 events between visits is more than the 1520 the second visit in the first
        // test could read, so some adds also have a gap to record.
        device.Run(std::uniform_int_distribution<int>(200, 1700)(random));
        const std::vector<uint8_t> image = device.Read();
        ASSERT_TRUE(reference->AddImage(FromUtf8(Boiler), image).has_value());
        // The expected state is worked out before the tool starts, so it cannot be influenced by
        // what the killed add leaves.
        const std::vector<std::string> after = StateOf(*reference);

        const std::string file = WriteImage("visit.img", image);
        ProgramRun add = StartProgram(
            TAVRENIX_CLI, {"archive", "add", file, "--device", Boiler, "--archive", archive}, Scratch.Path);
        ASSERT_GT(add.Pid, 0);
        // SIGKILL cannot be caught, so the tool gets no chance to clean up. The process is waited
        // for only after the signal, so its number cannot have passed to another process even if
        // it has already ended.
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
            // A tool that reported success must have stored the image. The reverse is allowed: a
            // kill between the commit and the exit gives the new state without a success status.
            EXPECT_FALSE(finished);
            // The interrupted add is repeated on the same path and must succeed, so whatever the
            // killed process left behind may not block the next one or count the image twice.
            ASSERT_EQ(Run({"archive", "add", file, "--device", Boiler, "--archive", archive}).Status, 0);
            ASSERT_TRUE(StateOf(archive) == after);
        }
        // Either the add went through or the repetition completed it, so both archives agree again
        // and the next kill starts from a known state.
        before = after;
    }
    // The number is reported and not checked, because how many kills come in time depends on the
    // speed of the machine. A count near 0 or 50 means the delays no longer spread over the
    // commit.
    RecordProperty("adds_interrupted", interrupted);
    std::printf("%d of %d adds killed before their commit\n", interrupted, Kills);
}

// Two processes adding to one new archive at once: both succeed, one waiting for the
// other (the creation included), and the archive holds what the two adds one after the
// other give.
TEST_F(CliArchive, TwoProcessesAddingAtOnceBothSucceed) {
    RingDevice device(RingDeviceBlocks());
    // Each process gets its own folder, since both write files named out and err and would
    // otherwise overwrite each other's.
    fs::create_directories(Scratch.Path / "1");
    fs::create_directories(Scratch.Path / "2");
    for (int round = 0; round < 12; ++round) {
        // Even rounds add two visits of one device, odd rounds two different devices, so the
        // processes meet both on the same device and on the shared archive alone.
        const std::string second = round % 2 ? "Насосная" : Boiler;
        device.Run(900);
        const std::vector<uint8_t> a = device.Read();
        device.Run(900);
        const std::vector<uint8_t> b = device.Read();
        const std::string archive = Scratch.Path / ("round-" + std::to_string(round) + ".sqlite");
        // Both programs are started before either is waited for, and the archive does not exist
        // yet, so they also compete to create it.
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

        // The reference always takes a before b, while the processes may get in either way round.
        // The archive must therefore come out the same whichever add goes first, also when the
        // newer image arrives before the older one.
        auto reference = TArchive::Open(Scratch.Path / ("reference-" + std::to_string(round) + ".sqlite"),
                                        TArchive::OpenMode::CreateIfMissing, nullptr);
        ASSERT_TRUE(reference && reference->AddImage(FromUtf8(Boiler), a) &&
                    reference->AddImage(FromUtf8(second), b));
        EXPECT_TRUE(StateOf(archive) == StateOf(*reference)) << "round " << round;
    }
}

} // namespace
