// tavrenix-cli with paths that name what a file option does not expect: a FIFO that no
// one reads, devices, a folder, a link to /dev/zero, a read-only file, a full disk
// (/dev/full). Each is refused with its name and what it is, or handled, and none holds
// the tool: every run has a kill timer, so a tool that waits fails instead of stalling.
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "device_simulator.h"
#include "image_builder.h"
#include "program_run.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto KillTimer = 20s;
const std::string Device = "Котельная";

enum class Kind { FifoWithoutReader, NullDevice, ZeroDevice, Folder, LinkToZero, ReadOnlyImage, FullDisk };

const char* NameOf(Kind kind) {
    switch (kind) {
    case Kind::FifoWithoutReader:
        return "FIFO without reader";
    case Kind::NullDevice:
        return "/dev/null";
    case Kind::ZeroDevice:
        return "/dev/zero";
    case Kind::Folder:
        return "folder";
    case Kind::LinkToZero:
        return "link to /dev/zero";
    case Kind::ReadOnlyImage:
        return "read-only image";
    case Kind::FullDisk:
        return "/dev/full";
    }
    return "";
}

constexpr Kind AllKinds[] = {Kind::FifoWithoutReader, Kind::NullDevice,    Kind::ZeroDevice, Kind::Folder,
                             Kind::LinkToZero,        Kind::ReadOnlyImage, Kind::FullDisk};

void WriteBytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Makes `kind` at `path` (a name in a scratch folder) and returns the path to hand the
// tool; a device is reached by a link of that name, so that the name may end in ".html".
fs::path Make(Kind kind, const fs::path& path) {
    switch (kind) {
    case Kind::FifoWithoutReader:
        EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
        break;
    case Kind::NullDevice:
        fs::create_symlink("/dev/null", path);
        break;
    case Kind::ZeroDevice:
    case Kind::LinkToZero:
        fs::create_symlink("/dev/zero", path);
        break;
    case Kind::Folder:
        fs::create_directory(path);
        break;
    case Kind::ReadOnlyImage:
        WriteBytes(path, MakeSampleImage());
        fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        break;
    case Kind::FullDisk:
        fs::create_symlink("/dev/full", path);
        break;
    }
    return path;
}

// The device itself where a name of any ending will do.
fs::path MakeNamed(Kind kind, const fs::path& path) {
    if (kind == Kind::NullDevice)
        return "/dev/null";
    if (kind == Kind::ZeroDevice)
        return "/dev/zero";
    if (kind == Kind::FullDisk)
        return "/dev/full";
    return Make(kind, path);
}

// What is left where the kind was made is what was made: no file put in a FIFO's or a
// link's place, no device replaced.
void ExpectUnchanged(Kind kind, const fs::path& path) {
    const fs::file_status status = fs::symlink_status(path);
    switch (kind) {
    case Kind::FifoWithoutReader:
        EXPECT_TRUE(fs::is_fifo(status)) << path;
        break;
    case Kind::Folder:
        EXPECT_TRUE(fs::is_directory(status)) << path;
        break;
    case Kind::ReadOnlyImage:
        EXPECT_TRUE(fs::is_regular_file(status)) << path;
        break;
    default:
        EXPECT_TRUE(fs::is_character_file(fs::is_symlink(status) ? fs::status(path) : status)) << path;
    }
    for (const char* device : {"/dev/null", "/dev/zero", "/dev/full"})
        EXPECT_TRUE(fs::is_character_file(fs::symlink_status(device))) << device;
}

struct Expected {
    int Status;
    std::string Says; // besides the path's name, for a refusal
};

bool RootWrites() {
    return ::geteuid() == 0; // root writes a file that is read-only to others
}

// A path an image or a partial image is read from: only a regular file is read.
Expected AsInput(Kind kind) {
    switch (kind) {
    case Kind::FifoWithoutReader:
        return {1, "это канал (FIFO)"};
    case Kind::Folder:
        return {1, "это папка"};
    case Kind::ReadOnlyImage:
        return {0, ""};
    default:
        return {1, "это устройство"};
    }
}

// A path a file is written to: replaced whole, or written into a FIFO or device as it is.
Expected AsOutput(Kind kind) {
    switch (kind) {
    case Kind::FifoWithoutReader:
        return {1, "это канал (FIFO), который никто не читает"};
    case Kind::Folder:
        return {1, "это папка"};
    case Kind::ReadOnlyImage:
        return RootWrites() ? Expected{0, ""} : Expected{1, std::strerror(EACCES)};
    case Kind::FullDisk:
        return {1, std::strerror(ENOSPC)};
    default:
        return {0, ""};
    }
}

// The folder an export goes into: a folder, or a new name.
Expected AsExportFolder(Kind kind) {
    switch (kind) {
    case Kind::FifoWithoutReader:
        return {1, "это канал (FIFO)"};
    case Kind::Folder:
        return {0, ""};
    case Kind::ReadOnlyImage:
        return {1, "это файл, а не папка"};
    default:
        return {1, "это устройство"};
    }
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class CliOutsidePaths : public testing::Test {
  protected:
    void SetUp() override {
        Sim = std::make_unique<DeviceSimulator>(MakeSampleImage());
        std::string error;
        ASSERT_TRUE(Sim->Start(&error)) << error;
        WriteBytes(Image, MakeSampleImage());
        const ProgramOutcome added = RunProgram(
            TAVRENIX_CLI, {"archive", "add", Image, "--device", Device, "--archive", Archive}, Dir.Path);
        ASSERT_EQ(added.Status, 0) << added.Err;
    }

    // Runs `args` under the kill timer and checks the outcome against `expected`.
    ProgramOutcome RunExpecting(const std::vector<std::string>& args, const fs::path& dir,
                                const Expected& expected, const std::string& shownPath) {
        SCOPED_TRACE(testing::PrintToString(args));
        ProgramRun run = StartProgram(TAVRENIX_CLI, args, dir);
        bool hung = false;
        const ProgramOutcome outcome = WaitAtMost(run, KillTimer, &hung);
        EXPECT_FALSE(hung) << "the tool waited on the path";
        EXPECT_EQ(outcome.Status, expected.Status) << outcome.Err;
        if (expected.Status != 0) {
            EXPECT_TRUE(Contains(outcome.Err, shownPath)) << outcome.Err;
            EXPECT_TRUE(Contains(outcome.Err, expected.Says)) << outcome.Err;
        }
        return outcome;
    }

    ScratchDir Dir;
    const std::string Image = Dir.Path / "образ.img";
    const std::string Archive = Dir.Path / "archive.sqlite";
    std::unique_ptr<DeviceSimulator> Sim;
};

struct Role {
    const char* Name;
    std::function<std::vector<std::string>(const std::string& path, const fs::path& here)> Args;
    std::function<Expected(Kind)> Expect;
    bool TouchesDevice = false;
};

TEST_F(CliOutsidePaths, EveryPathOptionRefusesOrHandlesWhatItNames) {
    const std::string port = Sim->PortPath();
    const std::string image = Image, archive = Archive;
    const auto renewal = [](Kind kind) {
        return kind == Kind::ReadOnlyImage && !RootWrites() ? Expected{1, std::strerror(EACCES)}
                                                            : AsInput(kind);
    };
    const std::vector<Role> roles = {
        {"journal IMAGE",
         [](auto& p, auto&) {
             return std::vector<std::string>{"journal", p};
         },
         AsInput},
        {"journal IMAGE --csv",
         [](auto& p, auto&) {
             return std::vector<std::string>{"journal", p, "--csv"};
         },
         AsInput},
        {"config IMAGE",
         [](auto& p, auto&) {
             return std::vector<std::string>{"config", p};
         },
         AsInput},
        {"runtime IMAGE",
         [](auto& p, auto&) {
             return std::vector<std::string>{"runtime", p};
         },
         AsInput},
        {"report IMAGE",
         [](auto& p, auto& here) {
             return std::vector<std::string>{"report", p, "--out", here / "отчёт.html"};
         },
         AsInput},
        {"archive add IMAGE",
         [](auto& p, auto& here) {
             return std::vector<std::string>{"archive",        "add", p, "--device", Device, "--archive",
                                             here / "a.sqlite"};
         },
         AsInput},
        {"archive diff IMAGE IMAGE",
         [image](auto& p, auto&) {
             return std::vector<std::string>{"archive", "diff", image, p};
         },
         AsInput},
        {"fetch --journal-only --image IMAGE",
         [port](auto& p, auto&) {
             return std::vector<std::string>{"fetch", "--port", port, "--journal-only", "--image", p};
         },
         renewal, true},
        {"report --out",
         [image](auto& p, auto&) {
             return std::vector<std::string>{"report", image, "--out", p};
         },
         AsOutput},
        {"probe --trace",
         [port](auto& p, auto&) {
             return std::vector<std::string>{"probe", "--port", port, "--trace", p};
         },
         AsOutput, true},
        {"archive export --out DIR",
         [archive](auto& p, auto&) {
             return std::vector<std::string>{"archive", "export", "--device",  Device,
                                             "--out",   p,        "--archive", archive};
         },
         AsExportFolder},
    };
    for (const Role& role : roles) {
#ifndef TAVRENIX_CLI_HAS_REPORT
        if (std::string(role.Name).starts_with("report"))
            continue; // a build without the report has no report command
#endif
        for (Kind kind : AllKinds) {
            SCOPED_TRACE(std::string(role.Name) + " with " + NameOf(kind));
            ScratchDir here;
            const bool report = std::string(role.Name) == "report --out";
            const fs::path made =
                report ? Make(kind, here.Path / "цель.html") : MakeNamed(kind, here.Path / "цель");
            Sim->ResetStats();
            const Expected expected = role.Expect(kind);
            RunExpecting(role.Args(made, here.Path), here.Path, expected, made);
            if (expected.Status != 0 && role.TouchesDevice && kind != Kind::FullDisk) {
                EXPECT_EQ(Sim->GetStats().Transactions, 0u) << "refused only after the device was asked";
            }
            ExpectUnchanged(kind, made);
        }
    }
}

// The files an export writes into its folder, each of every kind; the configuration
// images beside the journal go the same way.
TEST_F(CliOutsidePaths, ExportedFilesRefuseOrHandleWhatTheirNamesName) {
    for (Kind kind : AllKinds) {
        SCOPED_TRACE(NameOf(kind));
        ScratchDir here;
        const fs::path csv = Make(kind, here.Path / "journal.csv");
        RunExpecting({"archive", "export", "--device", Device, "--out", here.Path, "--archive", Archive},
                     Dir.Path, AsOutput(kind), csv);
        ExpectUnchanged(kind, csv);
    }
}

// A whole fetch's target is refused before the device is asked anything; targets that are
// written in place are read for (seconds each) in the tests of fetch itself.
TEST_F(CliOutsidePaths, WholeFetchRefusesItsTargetBeforeTheDevice) {
    for (Kind kind : {Kind::FifoWithoutReader, Kind::Folder}) {
        SCOPED_TRACE(NameOf(kind));
        ScratchDir here;
        const fs::path out = Make(kind, here.Path / "образ.img");
        Sim->ResetStats();
        RunExpecting({"fetch", "--port", Sim->PortPath(), "--out", out}, here.Path, AsOutput(kind), out);
        EXPECT_EQ(Sim->GetStats().Transactions, 0u);
        ExpectUnchanged(kind, out);
        EXPECT_FALSE(fs::exists(here.Path / "образ.img.partial"));
    }
}

// A trace into a FIFO whose reader stops reading: once the pipe is full the tool waits for
// room, and each ending signal ends that wait as it ends a wait for the device.
TEST_F(CliOutsidePaths, EndingSignalEndsAWaitForAStalledReader) {
    const std::pair<int, std::string> signals[] = {
        {SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};
    for (const auto& [signal, name] : signals) {
        SCOPED_TRACE(name);
        ScratchDir here;
        const fs::path trace = here.Path / "trace";
        ASSERT_EQ(::mkfifo(trace.c_str(), 0600), 0);
        const int reader = ::open(trace.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        ProgramRun run = StartProgram(
            TAVRENIX_CLI,
            {"fetch", "--port", Sim->PortPath(), "--out", here.Path / "x.img", "--trace", trace}, here.Path);
        const auto giveUp = std::chrono::steady_clock::now() + KillTimer;
        int queued = 0;
        while (::ioctl(reader, FIONREAD, &queued) == 0 && queued < 65536 &&
               std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(10ms);
        EXPECT_GE(queued, 65536) << "the pipe never filled";
        ::kill(run.Pid, signal);
        bool hung = false;
        const ProgramOutcome outcome = WaitAtMost(run, KillTimer, &hung);
        ::close(reader);
        EXPECT_FALSE(hung) << "the signal did not end the wait";
        EXPECT_EQ(outcome.Status, 1);
        EXPECT_TRUE(Contains(outcome.Err, "cancelled by " + name)) << outcome.Err;
        EXPECT_TRUE(Contains(outcome.Err, "the trace could not be written whole")) << outcome.Err;
    }
}

// The renewal of a file that another program renews is refused before the device hears a
// single request, the probe included.
TEST_F(CliOutsidePaths, LockedRenewalDoesNotTouchTheDevice) {
    const int held = ::open(Image.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    Sim->ResetStats();
    RunExpecting({"fetch", "--port", Sim->PortPath(), "--journal-only", "--image", Image}, Dir.Path,
                 {1, "сейчас обновляет другая программа"}, Image);
    EXPECT_EQ(Sim->GetStats().Transactions, 0u);
    ::close(held);
}

// Runs the tool with files limited to `limit` bytes, as a full disk limits them: a write
// past it fails with EFBIG (SIGXFSZ ignored, as it stays across exec).
ProgramOutcome RunWithFileSizeLimit(const std::vector<std::string>& args, const fs::path& dir, rlim_t limit) {
    ProgramRun run;
    run.OutFile = dir / "out";
    run.ErrFile = dir / "err";
    std::vector<std::string> argv = {TAVRENIX_CLI};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> pointers;
    for (std::string& arg : argv)
        pointers.push_back(arg.data());
    pointers.push_back(nullptr);
    run.Pid = ::fork();
    if (run.Pid == 0) {
        const int out = ::open(run.OutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(run.ErrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(out, 1);
        ::dup2(err, 2);
        const rlimit size{limit, limit};
        ::setrlimit(RLIMIT_FSIZE, &size);
        ::signal(SIGXFSZ, SIG_IGN);
        ::execv(pointers[0], pointers.data());
        ::_exit(127);
    }
    bool hung = false;
    ProgramOutcome outcome = WaitAtMost(run, KillTimer, &hung);
    EXPECT_FALSE(hung);
    return outcome;
}

// An export that runs out of room leaves the previous export whole, and a first export
// that does leaves nothing, not a file cut mid-line or an empty one.
TEST_F(CliOutsidePaths, ExportOnAFullDiskLeavesThePreviousExport) {
    ScratchDir logs;
    const fs::path out = Dir.Path / "выгрузка";
    const std::vector<std::string> args = {"archive", "export", "--device",  Device,
                                           "--out",   out,      "--archive", Archive};
    ASSERT_EQ(RunProgram(TAVRENIX_CLI, args, logs.Path).Status, 0);
    const std::string previous = ReadWholeFile(out / "journal.csv");
    // Room for the archive's shared-memory file (32 KiB), not for the journal.
    constexpr rlim_t limit = 64 * 1024;
    ASSERT_GT(previous.size(), limit);
    const std::vector<std::string> names = [&] {
        std::vector<std::string> all;
        for (const auto& entry : fs::directory_iterator(out))
            all.push_back(entry.path().filename());
        std::sort(all.begin(), all.end());
        return all;
    }();

    const ProgramOutcome full = RunWithFileSizeLimit(args, logs.Path, limit);
    EXPECT_EQ(full.Status, 1);
    EXPECT_TRUE(Contains(full.Err, (out / "journal.csv").string())) << full.Err;
    EXPECT_TRUE(Contains(full.Err, std::strerror(EFBIG))) << full.Err;
    EXPECT_TRUE(ReadWholeFile(out / "journal.csv") == previous) << "the previous export was cut";
    std::vector<std::string> after;
    for (const auto& entry : fs::directory_iterator(out))
        after.push_back(entry.path().filename());
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, names) << "a temporary file was left behind";

    const fs::path fresh = Dir.Path / "новая";
    std::vector<std::string> first = args;
    first[5] = fresh;
    EXPECT_EQ(RunWithFileSizeLimit(first, logs.Path, limit).Status, 1);
    EXPECT_TRUE(fs::is_empty(fresh));
}

} // namespace
