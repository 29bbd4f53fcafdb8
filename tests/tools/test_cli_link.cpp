// tavrenix-cli on a line that goes wrong, run as a user runs it: signals mid-probe and
// mid-read, a port pulled out, reads that continue from IMAGE.partial, targets that cannot
// be written, the statistics line and the frame trace.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <spawn.h>
#include <sys/syscall.h>
#include <thread>

#include "device_simulator.h"
#include "image_builder.h"
#include "model/partial_image.h"
#include "program_run.h"
#include "support/decoding_chunks.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Fault = DeviceSimulator::Fault;

std::vector<uint8_t> ReadBytes(const fs::path& path) {
    const std::string text = ReadWholeFile(path);
    return {text.begin(), text.end()};
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class CliLink : public testing::Test {
  protected:
    void SetUp() override { StartDevice(); }

    void StartDevice() {
        Device = std::make_unique<DeviceSimulator>(Served);
        std::string error;
        ASSERT_TRUE(Device->Start(&error)) << error;
        Device->SetRecording(true);
    }

    std::vector<std::string> Args(const std::string& command, std::vector<std::string> more) const {
        std::vector<std::string> args = {command, "--port", Device->PortPath(), "--speed", "115200"};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }
    ProgramOutcome Run(const std::vector<std::string>& args) {
        return RunProgram(TAVRENIX_CLI, args, Logs.Path);
    }

    // Starts the tool, waits until `ready` holds (the tool still running), then sends
    // `signal` (none for 0) and waits for the end.
    ProgramOutcome RunUntil(const std::vector<std::string>& args, const std::function<bool()>& ready,
                            int signal = 0) {
        ProgramRun run = StartProgram(TAVRENIX_CLI, args, Logs.Path);
        while (!ready()) {
            // A tool that ended before the moment would leave this loop waiting for ever.
            if (::waitpid(run.Pid, nullptr, WNOHANG) != 0) {
                ADD_FAILURE() << "ended too early: " << ReadWholeFile(run.ErrFile);
                return {};
            }
            std::this_thread::sleep_for(2ms);
        }
        if (signal != 0)
            ::kill(run.Pid, signal);
        return WaitForProgram(run);
    }
    bool ReadUnderWay() const { return Device->GetStats().SelectedAddresses.size() >= 50; }
    bool ProbeSent() const { return !Device->RecordedRequests().empty(); }

    const std::vector<uint8_t> Served = MakeSampleImage();
    ScratchDir Logs;   // the tool's standard output and error
    ScratchDir Images; // the files it writes
    std::unique_ptr<DeviceSimulator> Device;
    const fs::path Out = Images.Path / "образ.img";
    const std::string Partial = PartialFilePath(Out);
};

// Each terminating signal mid-read: the port is left free of exclusive mode (every later
// open by another user would fail otherwise), no temporary file stays, and what was read
// is kept.
TEST_F(CliLink, SignalsMidReadLeaveThePortFreeAndKeepWhatWasRead) {
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        const std::string name = strsignal(signal);
        StartDevice();
        fs::remove(Partial);
        const ProgramOutcome run = RunUntil(
            Args("fetch", {"--out", Out}), [this] { return ReadUnderWay(); }, signal);
        EXPECT_EQ(run.Status, 1) << name;
        EXPECT_TRUE(Contains(run.Err, "cancelled by SIG")) << run.Err;
        EXPECT_TRUE(Contains(run.Err, "chunks read are kept in " + Partial)) << run.Err;
        EXPECT_FALSE(Device->ExclusiveModeOn()) << name;
        EXPECT_EQ(Images.Names(), std::vector<std::string>{Partial.substr(Partial.rfind('/') + 1)}) << name;
    }
}

// A standard error that nobody reads (a stalled log collector) already full: the tool's
// first line there blocks it with the port open, in a write no interrupt ends.
int FullPipeWriteEnd(int* readEnd) {
    int fds[2] = {-1, -1};
    if (pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    fcntl(fds[1], F_SETFL, O_NONBLOCK);
    const char block[4096] = {};
    while (write(fds[1], block, sizeof block) > 0) {
    }
    while (write(fds[1], block, 1) > 0) {
    }
    fcntl(fds[1], F_SETFL, 0);
    *readEnd = fds[0];
    return fds[1];
}

pid_t StartWithStderr(const std::vector<std::string>& args, int stderrFd, const fs::path& out) {
    std::vector<std::string> argv = {TAVRENIX_CLI};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> pointers;
    for (std::string& arg : argv)
        pointers.push_back(arg.data());
    pointers.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, stderrFd, 2);
    pid_t pid = -1;
    if (posix_spawn(&pid, TAVRENIX_CLI, &actions, nullptr, pointers.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// True once the process sits in write(2) on its standard error (/proc/PID/syscall gives the
// call's number and first argument while it is blocked).
bool BlockedWritingStderr(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/syscall");
    std::string number, descriptor;
    file >> number >> descriptor;
    return number == std::to_string(SYS_write) && descriptor == "0x2";
}

bool StillRunning(pid_t pid) {
    siginfo_t ended{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           ended.si_pid == 0;
}

// The tool hung with the port open gets SIGTERM and then, as from a service manager that has
// waited long enough, SIGKILL: the port must not stay exclusive, which only the signal handler
// itself can see to.
TEST_F(CliLink, TerminationOfAHungToolLeavesThePortFree) {
    int readEnd = -1;
    const int writeEnd = FullPipeWriteEnd(&readEnd);
    ASSERT_GE(writeEnd, 0) << strerror(errno);
    const pid_t pid = StartWithStderr(Args("fetch", {"--out", Out}), writeEnd, Logs.Path / "out");
    close(writeEnd);
    ASSERT_GT(pid, 0);
    const auto guard = std::chrono::steady_clock::now() + 60s;
    while (!BlockedWritingStderr(pid) && StillRunning(pid) && std::chrono::steady_clock::now() < guard)
        std::this_thread::sleep_for(2ms);
    const bool blocked = BlockedWritingStderr(pid);
    const bool exclusive = Device->ExclusiveModeOn();
    if (blocked && exclusive) {
        ::kill(pid, SIGTERM);
        const auto releaseGuard = std::chrono::steady_clock::now() + 10s;
        while (Device->ExclusiveModeOn() && std::chrono::steady_clock::now() < releaseGuard)
            std::this_thread::sleep_for(2ms);
        EXPECT_TRUE(StillRunning(pid)) << "the tool ended: its own way out may have freed the port";
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    close(readEnd);
    ASSERT_TRUE(blocked) << "never blocked on its standard error";
    ASSERT_TRUE(exclusive) << "blocked before the port was open";
    EXPECT_FALSE(Device->ExclusiveModeOn());
}

// Signals that keep coming while the tool writes its file (the partial file of a read
// cancelled at its last chunks, or the image) end nothing half-way: no temporary file stays
// beside the target, and what is there loads whole.
TEST_F(CliLink, SignalsDuringTheSaveLeaveNoTemporaryFile) {
    ProgramRun run = StartProgram(TAVRENIX_CLI, Args("fetch", {"--out", Out}), Logs.Path);
    const auto running = [&run] {
        siginfo_t ended{};
        return ::waitid(P_PID, static_cast<id_t>(run.Pid), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 &&
               ended.si_pid == 0;
    };
    while (Device->GetStats().SelectedAddresses.size() < static_cast<size_t>(ImageChunks) - 2 && running())
        std::this_thread::sleep_for(100us);
    while (running()) {
        ::kill(run.Pid, SIGTERM);
        std::this_thread::sleep_for(200us);
    }
    const ProgramOutcome outcome = WaitForProgram(run);
    EXPECT_NE(outcome.Status, -1) << "ended by a signal";
    EXPECT_FALSE(Device->ExclusiveModeOn());
    for (const std::string& name : Images.Names())
        EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name;
    std::string error;
    if (fs::exists(Out))
        EXPECT_TRUE(ReadBytes(Out) == Served);
    else
        EXPECT_NE(LoadPartialFile(Partial, error), nullptr) << outcome.Err << error;
}

TEST_F(CliLink, SignalsMidProbeLeaveThePortFreeAndWriteNothing) {
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        for (const char* command : {"probe", "fetch"}) {
            const std::string what = std::string(command) + ", " + strsignal(signal);
            StartDevice();
            Device->SetFault(Fault::NoAnswer);
            std::vector<std::string> more;
            if (std::string(command) == "fetch")
                more = {"--out", Out};
            const ProgramOutcome run = RunUntil(
                Args(command, more), [this] { return ProbeSent(); }, signal);
            EXPECT_EQ(run.Status, 1) << what;
            EXPECT_TRUE(Contains(run.Err, "cancelled by SIG")) << what << ": " << run.Err;
            EXPECT_FALSE(Device->ExclusiveModeOn()) << what;
            EXPECT_TRUE(Images.Names().empty()) << what;
        }
    }
}

// Ctrl-C, then --resume: only what IMAGE.partial lacks is read (after the chunks kept that
// can change, read again to compare), the image is the one a clean read gives, and the
// partial file goes.
TEST_F(CliLink, CtrlCThenResumeReadsOnlyWhatWasMissing) {
    const ProgramOutcome cancelled = RunUntil(
        Args("fetch", {"--out", Out}), [this] { return ReadUnderWay(); }, SIGINT);
    ASSERT_EQ(cancelled.Status, 1) << cancelled.Err;
    std::string error;
    const std::unique_ptr<sPartialImage> kept = LoadPartialFile(Partial, error);
    ASSERT_NE(kept, nullptr) << error;
    // The signal came after the 50th selection; that chunk's read may not have finished.
    // The chunks kept are the first ones the read asks for, journal first.
    const int32_t read = kept->Map.Count();
    EXPECT_GE(read, 49);
    const std::vector<uint32_t> order = JournalFirstOrder(Served);
    EXPECT_EQ(JournalFirstOrder(Served, &kept->Map),
              std::vector<uint32_t>(order.begin() + read, order.end()));

    Device->ResetStats();
    const ProgramOutcome resumed = Run(Args("fetch", {"--out", Out, "--resume"}));
    ASSERT_EQ(resumed.Status, 0) << resumed.Err;
    EXPECT_EQ(Device->GetStats().SelectedAddresses, ResumeOrder(Served, kept->Map));
    EXPECT_TRUE(ReadBytes(Out) == Served);
    EXPECT_EQ(Images.Names(), std::vector<std::string>{"образ.img"});
}

// A USB adapter pulled out mid-read (after the journal, in the rest of the image), plugged
// in again as another port: the read ends at once naming the port, and continues from the
// new one.
TEST_F(CliLink, PulledPortMidReadThenResumeFromTheAdapterPluggedInAgain) {
    constexpr int32_t failing = 3000;
    const std::vector<uint32_t> order = JournalFirstOrder(Served);
    const auto k = std::find(order.begin(), order.end(), failing * ChunkSize) - order.begin();
    ASSERT_GT(k, static_cast<long>(ChunksTheDecodingsTouch(Served).size()));
    Device->FailWindowAt(failing * ChunkSize, 1, Fault::HangUp);
    const std::string port = Device->PortPath();
    const ProgramOutcome pulled = Run(Args("fetch", {"--out", Out}));
    EXPECT_EQ(pulled.Status, 1);
    EXPECT_TRUE(Contains(pulled.Err, "COM порт отключен во время обмена")) << pulled.Err;
    EXPECT_TRUE(Contains(pulled.Err, port + ": the port went away")) << pulled.Err;
    EXPECT_TRUE(Contains(pulled.Err, std::to_string(k) + " of 20096 chunks read are kept in " + Partial))
        << pulled.Err;
    EXPECT_TRUE(Contains(pulled.Err, " 0 retries")) << pulled.Err;

    StartDevice();
    const ProgramOutcome resumed = Run(Args("fetch", {"--out", Out, "--resume"}));
    ASSERT_EQ(resumed.Status, 0) << resumed.Err;
    TChunkMap kept;
    for (auto chunk = order.begin(); chunk != order.begin() + k; ++chunk)
        kept.Mark(static_cast<int32_t>(*chunk / ChunkSize));
    std::vector<uint32_t> expected = CheckedOnResume(Served, kept);
    expected.insert(expected.end(), order.begin() + k, order.end());
    EXPECT_EQ(Device->GetStats().SelectedAddresses, expected);
    EXPECT_TRUE(ReadBytes(Out) == Served);
    EXPECT_FALSE(fs::exists(Partial));
}

// Whatever fails at save time, what was read stays in the partial file; --resume then
// reads nothing and writes the image.
TEST_F(CliLink, ReadThatCannotBeSavedStaysInThePartialFile) {
    Device->SetPacing(115200); // slow enough to put a folder in the target's way meanwhile
    const ProgramOutcome failed = RunUntil(Args("fetch", {"--out", Out}), [this] {
        if (!ReadUnderWay())
            return false;
        fs::create_directory(Out);
        Device->SetPacing(0);
        return true;
    });
    EXPECT_EQ(failed.Status, 1);
    EXPECT_TRUE(Contains(failed.Err, "Is a directory")) << failed.Err;
    EXPECT_TRUE(Contains(failed.Err, "the image read is kept in " + Partial)) << failed.Err;
    fs::remove(Out);
    Device->ResetStats();
    const ProgramOutcome resumed = Run(Args("fetch", {"--out", Out, "--resume"}));
    ASSERT_EQ(resumed.Status, 0) << resumed.Err;
    EXPECT_TRUE(Device->GetStats().SelectedAddresses.empty());
    EXPECT_TRUE(ReadBytes(Out) == Served);
    EXPECT_EQ(Images.Names(), std::vector<std::string>{"образ.img"});
}

// A target the tool could not write is refused before any request goes out, not after
// minutes of reading.
TEST_F(CliLink, TargetsThatCannotBeWrittenAreRefusedBeforeTheDeviceIsTouched) {
    fs::create_directory(Images.Path / "папка");
    std::ofstream(Images.Path / "old.img.partial") << "an unfinished read";
    struct Case {
        std::vector<std::string> More;
        std::string Reason;
    };
    const Case cases[] = {
        {{"--out", Images.Path / "нет" / "x.img"}, "No such file or directory"},
        {{"--out", Images.Path / "папка"}, "Is a directory"},
        {{"--out", "/proc/tavrenix-test.img"}, "Не удалось создать файл"},
        {{"--out", Images.Path / "old.img"}, "old.img.partial holds an unfinished read"},
        {{"--out", Images.Path / "new.img", "--resume"}, "nothing to continue"},
        {{"--out", Images.Path / "old.img", "--resume"}, "не файл незавершённого чтения"},
        {{"--out", Out, "--trace", Images.Path / "нет" / "trace.txt"}, "cannot write the trace"},
    };
    for (const Case& c : cases) {
        const ProgramOutcome run = Run(Args("fetch", c.More));
        EXPECT_EQ(run.Status, 1) << testing::PrintToString(c.More);
        EXPECT_TRUE(Contains(run.Err, c.Reason)) << run.Err;
    }
    EXPECT_TRUE(Device->RecordedRequests().empty());
    EXPECT_EQ(Images.Names(), (std::vector<std::string>{"old.img.partial", "папка"}));
}

// A partial file is never taken for an image.
TEST_F(CliLink, PartialFileIsNotTakenForAnImage) {
    sPartialImage partial;
    partial.Address = 1;
    std::string error;
    ASSERT_TRUE(SavePartialFile(Partial, partial, error)) << error;
    const std::vector<std::vector<std::string>> commands = {
        Args("fetch", {"--journal-only", "--image", Partial}),
        {"journal", Partial},
        {"config", Partial},
    };
    for (const auto& args : commands) {
        const ProgramOutcome run = Run(args);
        EXPECT_EQ(run.Status, 1) << args[0];
        EXPECT_TRUE(Contains(run.Err, "незавершённое чтение образа, а не образ")) << run.Err;
    }
    EXPECT_TRUE(Device->RecordedRequests().empty());
}

// The summary line counts the retries the line really cost, by cause.
TEST_F(CliLink, FetchSummarisesTheLinkOnStandardError) {
    std::vector<uint8_t> file = Served;
    file[LogRecordArea] ^= 0xFF;
    const fs::path image = Images.Path / "a.img";
    std::ofstream(image, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), file.size());
    Device->FailWindowAt(LogCounterA, 2, Fault::BadCrc);
    Device->FailWindowAt(LogRecordArea + 800, 1, Fault::WrongAddress);
    const ProgramOutcome run = Run(Args("fetch", {"--journal-only", "--image", image}));
    ASSERT_EQ(run.Status, 0) << run.Err;
    const std::regex summary(
        R"(link: 4565 exchanges, 3 retries \(no answer 0, short 0, bad CRC 2, wrong address 1, )"
        R"(exception 0, echo 0\), answer median \d+\.\d\d ms, p99 \d+\.\d\d ms, slowest \d+\.\d\d ms)");
    EXPECT_TRUE(std::regex_search(run.Err, summary)) << run.Err;
    EXPECT_TRUE(ReadBytes(image) == Served);
}

TEST_F(CliLink, ProbeTracesItsFramesAndSaysWhenItHearsAnEcho) {
    Device->SetEcho(true);
    const fs::path trace = Images.Path / "trace.txt";
    const ProgramOutcome run = Run(Args("probe", {"--trace", trace}));
    ASSERT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(run.Out,
              "Операция успешно завершена\nline echo noticed: each request comes back before its answer; "
              "echo handling is on\n");
    const std::regex lines(R"(\d+\.\d{6} TX 01 03 00 70 00 01 85 D1\n)"
                           R"(\d+\.\d{6} RX 01 03 00 70 00 01 85 D1 01 03 02 00 01 79 84\n)");
    EXPECT_TRUE(std::regex_match(ReadWholeFile(trace), lines)) << ReadWholeFile(trace);

    const ProgramOutcome off = Run(Args("probe", {"--echo", "off"}));
    EXPECT_EQ(off.Status, 1);
    EXPECT_TRUE(Contains(off.Err, "Ошибка обмена данными с устройством")) << off.Err;
    const ProgramOutcome bad = Run(Args("probe", {"--echo", "maybe"}));
    EXPECT_EQ(bad.Status, 2);
    EXPECT_TRUE(Contains(bad.Err, "--echo must be off, on or auto")) << bad.Err;
}

TEST_F(CliLink, PathThatIsNoSerialPortIsNamedSo) {
    const ProgramOutcome run = RunProgram(TAVRENIX_CLI, {"probe", "--port", "/dev/null"}, Logs.Path);
    EXPECT_EQ(run.Status, 1);
    EXPECT_TRUE(Contains(run.Err, "/dev/null: not a serial port")) << run.Err;
}

} // namespace
