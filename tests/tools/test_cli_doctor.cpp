// tavrenix-cli doctor and --version, run as a user runs them: over small machines made
// of files, and on this machine as a user without the port's group.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "program_run.h"
#include "support/abandoned_terminal.h"
#include "support/fake_machine.h"
#include "tavrenix_version.h"

namespace {

// Checks the tool's port diagnosis on two kinds of machine. The fixture points the tool at a
// folder tree built by FakeMachine, so ports, drivers and group membership are set by the test and
// the printed text can be compared exactly. The later tests use real terminals of this machine and
// start the tool through RunToolAs, which can give up root for another user; they are skipped when
// not run as root. In both kinds exit status 0 means that nothing blocks the port, 1 that
// something does or that a release failed, and 2 a usage error.
class Doctor : public testing::Test {
  protected:
    ProgramOutcome Run(std::vector<std::string> args) {
        // The command and the root go in front of the test's own arguments, so a test passes only
        // the options it is about.
        args.insert(args.begin(), {"doctor", "--root", Machine.Root.string()});
        return RunProgram(TAVRENIX_CLI, args, Scratch.Path);
    }

    ScratchDir Scratch;
    FakeMachine Machine;
};

TEST(Version, PrintsTheProjectVersion) {
    ScratchDir scratch;
    const ProgramOutcome outcome = RunProgram(TAVRENIX_CLI, {"--version"}, scratch.Path);
    EXPECT_EQ(outcome.Status, 0);
    EXPECT_EQ(outcome.Out, std::string("tavrenix-cli ") + TavrenixVersion + "\n");
    // Without this an empty version would satisfy the comparison above.
    EXPECT_NE(std::string(TavrenixVersion), "");
}

TEST_F(Doctor, PortNotInTheUsersGroupIsBlockedWithTheCommandThatFixesIt) {
    // The last argument is the adapter's latency timer. With 1 no advice about it is expected, so
    // the missing group membership is the only finding in the exact text below.
    Machine.AddAdapter("0403", "6001", "ftdi_sio", "1");
    const ProgramOutcome outcome = Run({"--port", "ttyUSB0"});
    EXPECT_EQ(outcome.Status, 1) << outcome.Err;
    EXPECT_EQ(outcome.Out,
              "/dev/ttyUSB0 — USB Serial (0403:6001, ftdi_sio)\n"
              "  постоянное имя: /dev/serial/by-id/usb-1a2b_USB_Serial_0001-if00-port0\n"
              "  [мешает] Порт /dev/ttyUSB0 (-rw-rw---- root:dialout) открывают только члены группы "
              "dialout, а пользователь ivan в неё не входит. После добавления выйдите из сеанса и "
              "войдите снова.\n"
              "      sudo usermod -aG dialout ivan\n");
}

TEST_F(Doctor, AdviceAloneLeavesThePortUsable) {
    // A latency of 16 ms brings out the advice, and the group membership removes the blocking
    // finding. What is left must not change the exit status from 0.
    Machine.AddAdapter("0403", "6001", "ftdi_sio", "16");
    Machine.UserInDialout();
    const ProgramOutcome outcome = Run({"--port", "ttyUSB0"});
    EXPECT_EQ(outcome.Status, 0) << outcome.Err;
    EXPECT_NE(outcome.Out.find("  [совет] Таймер задержки адаптера FTDI — 16 мс"), std::string::npos)
        << outcome.Out;
    EXPECT_NE(
        outcome.Out.find("\n      echo 1 | sudo tee /sys/bus/usb-serial/devices/ttyUSB0/latency_timer\n"),
        std::string::npos)
        << outcome.Out;
}

TEST_F(Doctor, WithoutAPortListsEveryPortAndAdapter) {
    Machine.AddAdapter("0403", "6001", "ftdi_sio", "1");
    Machine.UserInDialout();
    // Without a port name the same kind of report is printed for the ports found; a port without
    // findings gets a closing line that says so.
    const ProgramOutcome outcome = Run({});
    EXPECT_EQ(outcome.Status, 0) << outcome.Err;
    EXPECT_EQ(outcome.Out, "/dev/ttyUSB0 — USB Serial (0403:6001, ftdi_sio)\n"
                           "  постоянное имя: /dev/serial/by-id/usb-1a2b_USB_Serial_0001-if00-port0\n"
                           "  препятствий не найдено\n");
}

TEST_F(Doctor, MachineWithoutPortsSaysSo) {
    const ProgramOutcome outcome = Run({});
    EXPECT_EQ(outcome.Status, 0) << outcome.Err;
    EXPECT_EQ(outcome.Out, "Последовательных портов нет.\n");
}

TEST_F(Doctor, NetworkEntryIsNoSerialPort) {
    // An adapter is present, yet the exact output below must not mention it: a network address is
    // answered without listing serial ports.
    Machine.AddAdapter("1a86", "7523", "ch341", "", false);
    for (const std::string entry : {"tcp://127.0.0.1:5599", "mbtcp://127.0.0.1:5599"}) {
        const ProgramOutcome outcome = Run({"--port", entry});
        EXPECT_EQ(outcome.Status, 0) << outcome.Err;
        EXPECT_EQ(outcome.Out, entry + " — подключение через сетевой шлюз, не последовательный порт\n");
    }
}

TEST_F(Doctor, BadArgumentsAreAUsageError) {
    // The element type of the list is deduced from the first entry, so that one has to be spelled
    // out. The cases are an unknown option, two options without their value, and two options that
    // exclude each other.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--speed", "9600"},
                                                 {"--port"},
                                                 {"--release"},
                                                 {"--port", "a", "--release", "a"}}) {
        const ProgramOutcome outcome = Run(args);
        EXPECT_EQ(outcome.Status, 2);
        EXPECT_NE(outcome.Err.find("usage: tavrenix-cli doctor [--port NAME | --release PORT]"),
                  std::string::npos)
            << outcome.Err;
    }
}

// Runs the tool on this machine as `user` (when given: this process is root) with `args`,
// its output and errors through pipes.
ProgramOutcome RunToolAs(const passwd* user, const std::vector<std::string>& args) {
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0)
        return {};
    // The pointers refer to the strings in args, which outlive the call; execv needs the array to
    // end with a null pointer.
    std::vector<char*> argv{const_cast<char*>(TAVRENIX_CLI)};
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        // The pipe ends become standard output and error first, and then the original descriptors
        // are closed, so the tool starts without stray copies of them.
        dup2(out[1], 1);
        dup2(err[1], 2);
        close(out[0]);
        close(out[1]);
        close(err[0]);
        close(err[1]);
        // The order is fixed: setuid comes last because it takes away the right to change groups.
        // Clearing the supplementary groups matters too, since one inherited from root could open
        // the port and hide the refusal under test.
        if (user && (setgroups(0, nullptr) != 0 || setgid(user->pw_gid) != 0 || setuid(user->pw_uid) != 0))
            _exit(120);
        execv(TAVRENIX_CLI, argv.data());
        _exit(121);
    }
    // The parent must close its copies of the write ends; while one is open, read never reports
    // the end of the data and the loops below would not finish.
    close(out[1]);
    close(err[1]);
    ProgramOutcome outcome;
    char block[4096];
    for (ssize_t n; (n = read(out[0], block, sizeof block)) > 0;)
        outcome.Out.append(block, static_cast<size_t>(n));
    for (ssize_t n; (n = read(err[0], block, sizeof block)) > 0;)
        outcome.Err.append(block, static_cast<size_t>(n));
    close(out[0]);
    close(err[0]);
    int status = 0;
    // The status is filled in only after a normal exit. A failed fork or a death by signal leaves
    // the outcome's initial value.
    if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status))
        outcome.Status = WEXITSTATUS(status);
    return outcome;
}

bool InGroup(const passwd& user, const group& grp) {
    // The primary group is compared by number, because the member list of a group usually does not
    // name users who have it as their primary group.
    if (user.pw_gid == grp.gr_gid)
        return true;
    for (char** member = grp.gr_mem; *member; ++member) {
        if (std::string(*member) == user.pw_name)
            return true;
    }
    return false;
}

// On this machine: a real terminal node of the group "dialout", and a real user who is
// not in it. As root the test gives a fresh pseudo-terminal to dialout, as udev does with
// an adapter, and runs the tool as "nobody"; otherwise it needs a port of a group the
// user is not in.
TEST(DoctorOnThisMachine, NamesTheGroupAUserWithoutItNeeds) {
    const group* dialout = getgrnam("dialout");
    const passwd* nobody = getpwnam("nobody");
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to run the tool as a user without dialout";
    // The null checks come first, as InGroup dereferences both entries.
    if (!dialout || !nobody || InGroup(*nobody, *dialout))
        GTEST_SKIP() << "needs the group dialout and a user nobody outside it";
    // Copied at once, because getgrnam returns static storage that a later lookup may overwrite.
    const gid_t dialoutGid = dialout->gr_gid;

    // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test program.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string node = ptsname(master);
    // Done after grantpt, which sets owner and mode itself and would undo these. With root:dialout
    // and 0660 a user outside the group has no access at all.
    ASSERT_EQ(chown(node.c_str(), 0, dialoutGid), 0);
    ASSERT_EQ(chmod(node.c_str(), 0660), 0);

    const ProgramOutcome outcome = RunToolAs(nobody, {"doctor", "--port", node});
    // The master stays open until the tool has finished; closing it earlier would make the
    // terminal node disappear.
    close(master);
    EXPECT_EQ(outcome.Status, 1);
    EXPECT_NE(
        outcome.Out.find("открывают только члены группы dialout, а пользователь nobody в неё не входит"),
        std::string::npos)
        << outcome.Out;
    EXPECT_NE(outcome.Out.find("sudo usermod -aG dialout nobody"), std::string::npos) << outcome.Out;
}

// A port a killed program left exclusive refuses the user as busy; the doctor says why and
// gives the fix, --release (as root) clears it, and the user opens the port again.
TEST(DoctorOnThisMachine, RecognisesAndReleasesAPortLeftExclusive) {
    const passwd* nobody = getpwnam("nobody");
    // Root is exempt from the exclusive mode and would open the port anyway, so the refusal can be
    // seen only as another user.
    if (geteuid() != 0 || !nobody)
        GTEST_SKIP() << "needs root and a user nobody, who alone is refused by the exclusive mode";
    const AbandonedTerminal left;
    const std::string port = left.PortPath();

    // A command that really opens the port comes first, to show that the user meets the refusal
    // and is pointed to the release command.
    const ProgramOutcome busy = RunToolAs(nobody, {"probe", "--port", port});
    EXPECT_NE(busy.Status, 0);
    EXPECT_NE(busy.Err.find("Порт занят (" + port + ": open: Device or resource busy)"), std::string::npos)
        << busy.Err;
    EXPECT_NE(busy.Err.find("sudo tavrenix-cli doctor --release " + port), std::string::npos) << busy.Err;

    const ProgramOutcome found = RunToolAs(nobody, {"doctor", "--port", port});
    EXPECT_EQ(found.Status, 1) << found.Out;
    EXPECT_NE(found.Out.find("  [мешает] Порт " + port + " оставлен в монопольном режиме (TIOCEXCL)"),
              std::string::npos)
        << found.Out;
    EXPECT_NE(found.Out.find("\n      sudo tavrenix-cli doctor --release " + port + "\n"), std::string::npos)
        << found.Out;

    const ProgramOutcome refused = RunToolAs(nobody, {"doctor", "--release", port});
    EXPECT_EQ(refused.Status, 1);
    EXPECT_NE(refused.Err.find("Порт занят"), std::string::npos) << refused.Err;
    EXPECT_NE(refused.Err.find("as root: sudo tavrenix-cli doctor --release " + port), std::string::npos)
        << refused.Err;
    // A refused release must leave the mode as it was; otherwise the successful release below
    // would have nothing to clear.
    EXPECT_TRUE(left.Exclusive());

    // A null user skips the change of identity, so the tool keeps the root rights that the release
    // needs.
    const ProgramOutcome released = RunToolAs(nullptr, {"doctor", "--release", port});
    EXPECT_EQ(released.Status, 0) << released.Err;
    EXPECT_EQ(released.Out, "Монопольный режим порта " + port + " снят.\n");
    EXPECT_FALSE(left.Exclusive());
    // Asked again as the ordinary user, since that is who was blocked: status 0 and no mention of
    // the mode show that the finding is gone.
    const ProgramOutcome clear = RunToolAs(nobody, {"doctor", "--port", port});
    EXPECT_EQ(clear.Status, 0) << clear.Out;
    EXPECT_EQ(clear.Out.find("монопольном"), std::string::npos) << clear.Out;
}

// The exclusive mode of a program that runs is its own: --release leaves it and names the
// program.
TEST(DoctorOnThisMachine, LeavesTheExclusiveModeOfAProgramThatRuns) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to see the holder and to release";
    // The holder is alive here, unlike in the test above, and that alone must turn the release
    // into a refusal even for root.
    const AbandonedTerminal held(true, AbandonedTerminal::Holder::Live);
    const ProgramOutcome outcome = RunToolAs(nullptr, {"doctor", "--release", held.PortPath()});
    EXPECT_EQ(outcome.Status, 1);
    EXPECT_NE(outcome.Err.find("not released: "), std::string::npos) << outcome.Err;
    // The message has to carry the holder's process number, so the user can find the program that
    // keeps the port.
    EXPECT_NE(outcome.Err.find("(pid " + std::to_string(held.HolderPid()) + ")"), std::string::npos)
        << outcome.Err;
    // Checked on the terminal itself, as the refusal text alone would not show that the mode was
    // left in place.
    EXPECT_TRUE(held.Exclusive());
}

} // namespace
