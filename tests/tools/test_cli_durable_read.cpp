// tavrenix-cli fetch where a read is at risk of being lost: a tool killed outright mid-read
// (SIGKILL: nothing of it runs any more), a device that logged on or was swapped before the
// read was continued, a target that cannot take the image. Against the simulator on a real
// pseudo-terminal, as a user runs the tool.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <pwd.h>
#include <set>
#include <sys/stat.h>
#include <thread>

#include "device_simulator.h"
#include "image_builder.h"
#include "model/partial_image.h"
#include "program_run.h"
#include "support/decoding_chunks.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::vector<uint8_t> ReadBytes(const fs::path& path) {
    const std::string text = ReadWholeFile(path);
    return {text.begin(), text.end()};
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

bool Running(pid_t pid) {
    siginfo_t ended{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           ended.si_pid == 0;
}

class CliDurableRead : public testing::Test {
  protected:
    void SetUp() override { StartDevice(Served); }

    void StartDevice(const std::vector<uint8_t>& memory) {
        Device = std::make_unique<DeviceSimulator>(memory);
        std::string error;
        ASSERT_TRUE(Device->Start(&error)) << error;
        Device->SetRecording(true);
    }

    std::vector<std::string> Fetch(std::vector<std::string> more) const {
        std::vector<std::string> args = {"fetch", "--port", Device->PortPath(), "--speed", "115200"};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }
    ProgramOutcome Run(const std::vector<std::string>& args) {
        return RunProgram(TAVRENIX_CLI, args, Logs.Path);
    }

    // Starts a fetch and sends it `signal` once the device has been asked for `chunks`.
    ProgramOutcome InterruptAfter(size_t chunks, int signal) {
        ProgramRun run = StartProgram(TAVRENIX_CLI, Fetch({"--out", Out}), Logs.Path);
        while (Device->GetStats().SelectionsOnce().size() < chunks && Running(run.Pid))
            std::this_thread::sleep_for(1ms);
        ::kill(run.Pid, signal);
        return WaitForProgram(run);
    }

    std::unique_ptr<sPartialImage> Kept() const {
        std::string error;
        std::unique_ptr<sPartialImage> kept = LoadPartialFile(Partial, error);
        EXPECT_NE(kept, nullptr) << error;
        return kept;
    }

    const std::vector<uint8_t> Served = MakeSampleImage();
    ScratchDir Logs;
    ScratchDir Images;
    std::unique_ptr<DeviceSimulator> Device;
    const fs::path Out = Images.Path / "образ.img";
    const std::string Partial = PartialFilePath(Out);
};

// The partial file is written as the read goes: SIGKILL loses only the chunks since it was
// last written, and --resume then reads only what it lacks (after checking what it holds).
// Killed while phase 1 reads the configuration and journal, and while phase 2 reads the rest.
TEST_F(CliDurableRead, KilledMidReadThenResumeReadsOnlyWhatThePartialFileLacks) {
    const auto phase1 = static_cast<int32_t>(ChunksTheDecodingsTouch(Served).size());
    struct Case {
        const char* Name;
        int32_t KeptAtLeast; // chunks in the partial file at the kill
    };
    const Case cases[] = {{"in phase 1", 1}, {"in phase 2", phase1 + 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        StartDevice(Served);
        fs::remove(Partial);
        fs::remove(Out);
        ProgramRun run = StartProgram(TAVRENIX_CLI, Fetch({"--out", Out}), Logs.Path);
        // Full speed up to where the kill is due, then a read of a minute or so, long enough
        // to be killed in after its next keeping of the partial file.
        while (static_cast<int32_t>(Device->GetStats().SelectionsOnce().size()) < c.KeptAtLeast &&
               Running(run.Pid))
            std::this_thread::sleep_for(1ms);
        Device->SetPacing(115200);
        std::string error;
        std::unique_ptr<sPartialImage> seen;
        while ((seen == nullptr || seen->Map.Count() < c.KeptAtLeast) && Running(run.Pid)) {
            std::this_thread::sleep_for(5ms);
            seen = LoadPartialFile(Partial, error);
        }
        ::kill(run.Pid, SIGKILL);
        WaitForProgram(run);
        ASSERT_FALSE(fs::exists(Out));
        const std::unique_ptr<sPartialImage> kept = Kept();
        ASSERT_NE(kept, nullptr) << "no partial file written while the read went on";
        ASSERT_GE(kept->Map.Count(), c.KeptAtLeast);
        ASSERT_FALSE(kept->Map.Complete());
        for (int32_t chunk = 0; chunk < ImageChunks; ++chunk) {
            const auto at = static_cast<size_t>(chunk) * ChunkSize;
            if (kept->Map.Has(chunk)) {
                ASSERT_TRUE(std::equal(Served.begin() + at, Served.begin() + at + ChunkSize,
                                       kept->Image.begin() + at))
                    << "chunk " << chunk;
            }
        }

        Device->SetPacing(0);
        Device->ResetStats();
        const ProgramOutcome resumed = Run(Fetch({"--out", Out, "--resume"}));
        ASSERT_EQ(resumed.Status, 0) << resumed.Err;
        EXPECT_EQ(Device->GetStats().SelectionsOnce(), ResumeOrder(Served, kept->Map));
        EXPECT_TRUE(ReadBytes(Out) == Served);
        EXPECT_FALSE(fs::exists(Partial));
        EXPECT_TRUE(Contains(resumed.Err, "the device holds them as they were")) << resumed.Err;
    }
}

// A read that goes through leaves no partial file, though it wrote one as it went.
TEST_F(CliDurableRead, ReadThatGoesThroughLeavesOnlyTheImage) {
    Device->SetPacing(115200);
    ProgramRun run = StartProgram(TAVRENIX_CLI, Fetch({"--out", Out}), Logs.Path);
    while (!fs::exists(Partial) && Running(run.Pid))
        std::this_thread::sleep_for(5ms);
    Device->SetPacing(0);
    const ProgramOutcome outcome = WaitForProgram(run);
    ASSERT_EQ(outcome.Status, 0) << outcome.Err;
    EXPECT_TRUE(ReadBytes(Out) == Served);
    EXPECT_EQ(Images.Names(), std::vector<std::string>{"образ.img"});
}

// The device logged events between a cancelled read and its continuation (its ring is
// full: the counters stay "all in use", the write position moves): the image written holds
// the journal the device holds at the continuation, not a mix of two moments.
TEST_F(CliDurableRead, ResumeAfterTheDeviceLoggedEventsTakesItsJournalOfNow) {
    const size_t phase1 = ChunksTheDecodingsTouch(Served).size();
    struct Case {
        const char* Name;
        size_t CancelAfter; // chunks asked for
    };
    const Case cases[] = {
        {"before the journal's counters", 50},
        {"among the journal's records", phase1 - 500},
        {"in the rest of the image", phase1 + 2000},
    };
    for (const Case& c : cases) {
        StartDevice(Served);
        fs::remove(Partial);
        fs::remove(Out);
        const ProgramOutcome cancelled = InterruptAfter(c.CancelAfter, SIGINT);
        ASSERT_EQ(cancelled.Status, 1) << c.Name << ": " << cancelled.Err;
        Device->LogEvents(3);
        const std::vector<uint8_t> now = Device->Memory();
        ASSERT_FALSE(now == Served);

        const ProgramOutcome resumed = Run(Fetch({"--out", Out, "--resume"}));
        ASSERT_EQ(resumed.Status, 0) << c.Name << ": " << resumed.Err;
        EXPECT_TRUE(ReadBytes(Out) == now) << c.Name;
        const bool countersKept = c.CancelAfter > 50;
        EXPECT_EQ(Contains(resumed.Err, "journal changed since the read began"), countersKept)
            << c.Name << ": " << resumed.Err;
    }
}

// A device whose configuration is not that of the partial file is another device: its
// chunks are not mixed in, the partial file stays as it was, no image is written.
TEST_F(CliDurableRead, ResumeFromAnotherDeviceIsRefused) {
    ASSERT_EQ(InterruptAfter(1000, SIGINT).Status, 1);
    const std::vector<uint8_t> before = ReadBytes(Partial);
    const std::unique_ptr<sPartialImage> kept = Kept();
    ASSERT_NE(kept, nullptr);
    std::vector<uint8_t> other = Served;
    const int32_t named = ChunksTheDecodingsTouch(Served)[20]; // a block record or its strings
    ASSERT_TRUE(kept->Map.Has(named));
    other[static_cast<size_t>(named) * ChunkSize] ^= 0x01;
    StartDevice(other);

    const ProgramOutcome resumed = Run(Fetch({"--out", Out, "--resume"}));
    EXPECT_EQ(resumed.Status, 1);
    EXPECT_TRUE(Contains(resumed.Err, "это другое устройство")) << resumed.Err;
    EXPECT_TRUE(Contains(resumed.Err, "is left as it was")) << resumed.Err;
    EXPECT_FALSE(fs::exists(Out));
    EXPECT_TRUE(ReadBytes(Partial) == before);
    const std::vector<uint32_t> checked = CheckedOnResume(Served, kept->Map);
    const std::set<uint32_t> checkable(checked.begin(), checked.end());
    for (uint32_t address : Device->GetStats().SelectedAddresses)
        EXPECT_TRUE(checkable.contains(address)) << "read beyond the check: " << address;
}

// Targets that take no image are refused before the device is touched, not after minutes
// of reading that would then be lost (no partial file goes beside a device or a pipe).
TEST_F(CliDurableRead, DeviceAndPipeTargetsThatTakeNothingAreRefusedFirst) {
    const fs::path pipe = Images.Path / "канал";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    struct Case {
        fs::path Target;
        std::string Reason;
    };
    const Case cases[] = {
        {pipe, "который никто не читает"},
        {"/dev/full", "No space left on device"},
    };
    for (const Case& c : cases) {
        const ProgramOutcome run = Run(Fetch({"--out", c.Target}));
        EXPECT_EQ(run.Status, 1) << c.Target;
        EXPECT_TRUE(Contains(run.Err, c.Reason)) << run.Err;
    }
    EXPECT_TRUE(Device->RecordedRequests().empty());
    EXPECT_EQ(Images.Names(), std::vector<std::string>{"канал"});
}

// A named pipe with a reader takes the image whole: the check does not end the reader's
// input before the image comes.
TEST_F(CliDurableRead, PipeWithAReaderGetsTheWholeImage) {
    const fs::path pipe = Images.Path / "канал";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    std::vector<uint8_t> got;
    std::thread reader([&] {
        std::ifstream in(pipe, std::ios::binary);
        got.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    });
    const ProgramOutcome run = Run(Fetch({"--out", pipe}));
    reader.join();
    EXPECT_EQ(run.Status, 0) << run.Err;
    EXPECT_TRUE(got == Served) << got.size() << " bytes";
}

// A folder the user may not write to, found before the device is touched. Root writes
// everywhere, so the tool runs as "nobody" there.
TEST_F(CliDurableRead, ReadOnlyFolderIsRefusedBeforeTheDeviceIsTouched) {
    const passwd* nobody = ::getpwnam("nobody");
    if (::geteuid() != 0 || nobody == nullptr)
        GTEST_SKIP() << "needs root and a user nobody, to run the tool as a user";
    const fs::path folder = Images.Path / "только-чтение";
    fs::create_directory(folder);
    ASSERT_EQ(::chmod(Images.Path.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
    const std::string target = folder / "x.img";
    const std::vector<std::string> args = Fetch({"--out", target});
    const fs::path err = Logs.Path / "err-nobody";
    const pid_t child = ::fork();
    if (child == 0) {
        const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        ::dup2(fd, 2);
        if (::setgroups(0, nullptr) != 0 || ::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0)
            ::_exit(120);
        std::vector<char*> argv = {const_cast<char*>(TAVRENIX_CLI)};
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        ::execv(TAVRENIX_CLI, argv.data());
        ::_exit(121);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    const std::string text = ReadWholeFile(err);
    EXPECT_EQ(WEXITSTATUS(status), 1) << text;
    EXPECT_TRUE(Contains(text, "Не удалось создать файл")) << text;
    EXPECT_TRUE(Contains(text, "Permission denied")) << text;
    EXPECT_TRUE(Device->RecordedRequests().empty());
    EXPECT_TRUE(fs::is_empty(folder));
}

} // namespace
