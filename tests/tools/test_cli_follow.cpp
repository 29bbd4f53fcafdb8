// tavrenix-cli journal --follow against the simulator on a real pseudo-terminal: the journal,
// then each event as the device logs it. In each case the lines printed end with the journal
// a full read gives afterwards, each event once, none missed.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <set>
#include <thread>
#include <unistd.h>

#include "device_simulator.h"
#include "image_builder.h"
#include "model/journal_follow.h"
#include "model/utf8.h"
#include "program_run.h"
#include "sim_journal.h"
#include "support/filling_journal.h"

namespace {

using namespace std::chrono_literals;

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// A tavrenix-cli whose output is read line by line as it comes.
class Watcher {
  public:
    Watcher(const std::vector<std::string>& args, const std::filesystem::path& dir)
        : Run(StartProgram(TAVRENIX_CLI, args, dir, true)) {}
    ~Watcher() {
        if (!Ended)
            Stop(SIGKILL);
    }

    // Waits until `count` lines have come in all; false when they did not within a
    // generous bound, or the program ended.
    bool WaitForLines(size_t count) {
        const auto giveUp = std::chrono::steady_clock::now() + 30s;
        while (Lines.size() < count && std::chrono::steady_clock::now() < giveUp) {
            pollfd ready{Run.OutPipe, POLLIN, 0};
            if (::poll(&ready, 1, 100) <= 0)
                continue;
            char block[4096];
            const ssize_t n = ::read(Run.OutPipe, block, sizeof block);
            if (n <= 0)
                return false;
            Pending.append(block, static_cast<size_t>(n));
            for (size_t end = Pending.find('\n'); end != std::string::npos; end = Pending.find('\n')) {
                Lines.push_back(Pending.substr(0, end));
                Pending.erase(0, end + 1);
            }
        }
        return Lines.size() >= count;
    }

    // Ends the watch with `signal`; the lines printed in all and what it said.
    ProgramOutcome Stop(int signal) {
        ::kill(Run.Pid, signal);
        return End();
    }
    ProgramOutcome End() {
        bool hung = false;
        ProgramOutcome outcome = WaitAtMost(Run, 20s, &hung);
        Ended = true;
        EXPECT_FALSE(hung);
        for (const std::string& line : SplitLines(Pending + outcome.Out))
            Lines.push_back(line);
        return outcome;
    }

    pid_t Pid() const { return Run.Pid; }
    std::vector<std::string> Lines;

  private:
    ProgramRun Run;
    std::string Pending;
    bool Ended = false;
};

class CliFollow : public testing::Test {
  protected:
    void StartDevice(std::vector<uint8_t> memory) {
        Device = std::make_unique<DeviceSimulator>(std::move(memory));
        std::string error;
        ASSERT_TRUE(Device->Start(&error)) << error;
    }

    std::vector<std::string> Journal(std::vector<std::string> more = {}) const {
        std::vector<std::string> args = {"journal", "--port", Device->PortPath(), "--speed", "115200"};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }
    std::vector<std::string> Follow(std::vector<std::string> more = {}) const {
        std::vector<std::string> args = Journal({"--follow", "--interval", "50"});
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }

    // The journal as a full read gives it now.
    std::vector<std::string> FullRead(std::vector<std::string> more = {}) {
        const ProgramOutcome read = RunProgram(TAVRENIX_CLI, Journal(std::move(more)), Reads.Path);
        EXPECT_EQ(read.Status, 0) << read.Err;
        return SplitLines(read.Out);
    }

    // The lines printed end with the journal of now, and hold no line twice.
    static void ExpectJournalOfNow(const std::vector<std::string>& printed,
                                   const std::vector<std::string>& now) {
        ASSERT_GE(printed.size(), now.size());
        EXPECT_EQ(
            std::vector<std::string>(printed.end() - static_cast<std::ptrdiff_t>(now.size()), printed.end()),
            now);
        EXPECT_EQ(std::set<std::string>(printed.begin(), printed.end()).size(), printed.size());
    }

    // Watches while the device logs `events` events by itself, then ends the watch.
    std::vector<std::string> WatchLiveEvents(size_t journalLines, int events,
                                             std::vector<std::string> more = {}) {
        Watcher watcher(Follow(std::move(more)), Logs.Path);
        EXPECT_TRUE(watcher.WaitForLines(journalLines));
        Device->SetLiveEvents(50ms, events);
        EXPECT_TRUE(watcher.WaitForLines(journalLines + static_cast<size_t>(events)));
        std::this_thread::sleep_for(200ms); // a few polls more: nothing is printed twice
        const ProgramOutcome ended = watcher.Stop(SIGINT);
        EXPECT_EQ(ended.Status, 1);
        EXPECT_NE(ended.Err.find("cancelled by SIGINT"), std::string::npos) << ended.Err;
        // The ring's own rules explain every event: nothing is read whole again.
        EXPECT_EQ(ended.Err.find(ToUtf8(JournalRereadText)), std::string::npos) << ended.Err;
        EXPECT_EQ(watcher.Lines.size(), journalLines + static_cast<size_t>(events));
        return watcher.Lines;
    }

    std::unique_ptr<DeviceSimulator> Device;
    ScratchDir Logs, Reads;
};

TEST_F(CliFollow, ARingFarFromFull) {
    StartDevice(FillingJournal(20));
    const std::vector<std::string> printed = WatchLiveEvents(20, 12);
    ExpectJournalOfNow(printed, FullRead());
    EXPECT_EQ(FullRead().size(), 32u);
}

TEST_F(CliFollow, ARingThatFillsWhileWatched) {
    StartDevice(FillingJournal(MaxLogRecords - 4));
    const std::vector<std::string> printed = WatchLiveEvents(MaxLogRecords - 4, 10);
    const std::vector<std::string> now = FullRead();
    EXPECT_EQ(now.size(), static_cast<size_t>(MaxLogRecords));
    ExpectJournalOfNow(printed, now);
}

TEST_F(CliFollow, AFullRingThatWraps) {
    StartDevice(MakeSampleImage());
    const std::vector<std::string> printed = WatchLiveEvents(MaxLogRecords, 10);
    ExpectJournalOfNow(printed, FullRead());
}

// The filters and CSV hold for the events that come as for the journal read whole.
TEST_F(CliFollow, NewEventsArePrintedAsTheJournalIs) {
    StartDevice(FillingJournal(20));
    const std::vector<std::string> options = {"--csv", "--event", "start", "--iso-time"};
    const std::vector<std::string> journal = FullRead(options);
    Watcher watcher(Follow(options), Logs.Path);
    ASSERT_TRUE(watcher.WaitForLines(journal.size()));
    Device->LogEvents(6); // each the newest's signal turned over: three starts
    ASSERT_TRUE(watcher.WaitForLines(journal.size() + 3));
    std::this_thread::sleep_for(200ms);
    watcher.Stop(SIGINT);
    EXPECT_EQ(watcher.Lines.size(), journal.size() + 3);
    ExpectJournalOfNow(watcher.Lines, FullRead(options));
    EXPECT_EQ(watcher.Lines.front(), journal.front()); // the CSV titles, once
}

// Several events logged between two polls, on a filling and on a full ring.
TEST_F(CliFollow, SeveralEventsBetweenTwoPolls) {
    for (bool full : {false, true}) {
        SCOPED_TRACE(full ? "a full ring" : "a filling ring");
        StartDevice(full ? MakeSampleImage() : FillingJournal(30));
        const size_t journal = full ? MaxLogRecords : 30;
        Watcher watcher(Follow(), Logs.Path);
        ASSERT_TRUE(watcher.WaitForLines(journal));
        Device->LogEvents(7); // at once: no poll comes between them
        ASSERT_TRUE(watcher.WaitForLines(journal + 7));
        std::this_thread::sleep_for(200ms);
        watcher.Stop(SIGTERM);
        EXPECT_EQ(watcher.Lines.size(), journal + 7);
        ExpectJournalOfNow(watcher.Lines, FullRead());
    }
}

// The device resets its journal while watched: the watch says it reads the journal again,
// and what it prints from then on is the device's new journal, each event once.
TEST_F(CliFollow, ADeviceThatResetsItsJournal) {
    for (bool full : {false, true}) {
        SCOPED_TRACE(full ? "a full ring" : "a filling ring");
        StartDevice(full ? MakeSampleImage() : FillingJournal(30));
        const size_t journal = full ? MaxLogRecords : 30;
        Watcher watcher(Follow(), Logs.Path);
        ASSERT_TRUE(watcher.WaitForLines(journal));
        Device->ResetJournal();
        Device->LogEvents(3);
        ASSERT_TRUE(watcher.WaitForLines(journal + 3));
        std::this_thread::sleep_for(200ms);
        const ProgramOutcome ended = watcher.Stop(SIGINT);
        EXPECT_NE(ended.Err.find(ToUtf8(JournalRereadText)), std::string::npos) << ended.Err;
        EXPECT_EQ(watcher.Lines.size(), journal + 3);
        const std::vector<std::string> after(watcher.Lines.begin() + static_cast<std::ptrdiff_t>(journal),
                                             watcher.Lines.end());
        EXPECT_EQ(after, FullRead());
    }
}

// Ctrl-C, SIGTERM and SIGHUP end the watch as a cancel, with the port left free.
TEST_F(CliFollow, ASignalEndsTheWatchWithThePortFree) {
    StartDevice(FillingJournal(5));
    const std::pair<int, const char*> signals[] = {
        {SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};
    for (const auto& [signal, name] : signals) {
        SCOPED_TRACE(name);
        Watcher watcher(Follow(), Logs.Path);
        ASSERT_TRUE(watcher.WaitForLines(5));
        std::this_thread::sleep_for(100ms);
        const ProgramOutcome ended = watcher.Stop(signal);
        EXPECT_EQ(ended.Status, 1);
        EXPECT_NE(ended.Err.find(std::string("cancelled by ") + name), std::string::npos) << ended.Err;
        EXPECT_FALSE(Device->ExclusiveModeOn());
        EXPECT_EQ(FullRead().size(), 5u);
    }
}

// The simulator killed while watched: the watch says so at once and ends as a device failure,
// the lines it printed being the journal and the events the device logged before.
TEST_F(CliFollow, ALostDeviceEndsTheWatch) {
    ScratchDir simDir;
    std::vector<uint8_t> image = FillingJournal(10);
    const auto imagePath = simDir.Path / "device.img";
    std::ofstream(imagePath, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    ProgramRun sim = StartProgram(TAVRENIX_SIM, {"--image", imagePath.string(), "--live-events", "0.1"},
                                  simDir.Path, true);
    const std::string port = ReadFirstLine(sim);
    Watcher watcher({"journal", "--port", port, "--speed", "115200", "--follow", "--interval", "50"},
                    Logs.Path);
    ASSERT_TRUE(watcher.WaitForLines(13));
    // The pseudo-terminal's number stays taken while a side of it is open: the tool's next
    // poll finds its port gone, never another test's simulator given the same number.
    const int keepNumber = ::open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ::kill(sim.Pid, SIGKILL);
    WaitForProgram(sim);
    const ProgramOutcome ended = watcher.End();
    if (keepNumber >= 0)
        ::close(keepNumber);
    EXPECT_EQ(ended.Status, 1);
    EXPECT_NE(ended.Err.find("tavrenix-cli: "), std::string::npos) << ended.Err;
    EXPECT_EQ(ended.Err.find("cancelled"), std::string::npos) << ended.Err;

    // What the device held when it went: its journal and the events it logged meanwhile.
    for (size_t logged = 10; logged < watcher.Lines.size(); ++logged)
        AppendJournalEvent(image, NextJournalEvent(image));
    std::ofstream(imagePath, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    const ProgramOutcome held = RunProgram(TAVRENIX_CLI, {"journal", imagePath.string()}, Reads.Path);
    EXPECT_EQ(watcher.Lines, SplitLines(held.Out));
}

TEST(CliFollowOptions, AreCheckedBeforeTheDeviceIsTouched) {
    struct Case {
        std::vector<std::string> Args;
        const char* Says;
    };
    const Case cases[] = {
        {{"journal", "image.img", "--follow"}, "--follow needs --port"},
        {{"journal", "--port", "/dev/null", "--interval", "100"}, "--interval goes with --follow"},
        {{"journal", "--port", "/dev/null", "--follow", "--interval", "5"}, "--interval must be"},
        {{"journal", "--port", "/dev/null", "--follow", "--interval", "3600001"}, "--interval must be"},
        {{"journal", "--port", "/dev/null", "--follow", "--interval"}, "--interval must be"},
    };
    ScratchDir logs;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Says);
        const ProgramOutcome outcome = RunProgram(TAVRENIX_CLI, c.Args, logs.Path);
        EXPECT_EQ(outcome.Status, 2);
        EXPECT_NE(outcome.Err.find(c.Says), std::string::npos) << outcome.Err;
    }
}

} // namespace
