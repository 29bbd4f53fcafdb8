// tavrenix-cli doctor and --version, run as a user runs them: over small machines made
// of files, and on this machine as a user without the port's group.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "program_run.h"
#include "support/fake_machine.h"
#include "tavrenix_version.h"

namespace {

class Doctor : public testing::Test {
  protected:
    ProgramOutcome Run(std::vector<std::string> args) {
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
    EXPECT_NE(std::string(TavrenixVersion), "");
}

TEST_F(Doctor, PortNotInTheUsersGroupIsBlockedWithTheCommandThatFixesIt) {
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

TEST_F(Doctor, BadArgumentsAreAUsageError) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--speed", "9600"}, {"--port"}}) {
        const ProgramOutcome outcome = Run(args);
        EXPECT_EQ(outcome.Status, 2);
        EXPECT_NE(outcome.Err.find("usage: tavrenix-cli doctor [--port NAME]"), std::string::npos)
            << outcome.Err;
    }
}

// Runs the doctor on this machine as `user` (when given: this process is root), with its
// output through a pipe.
ProgramOutcome RunDoctorAs(const passwd* user, const std::string& port) {
    int out[2];
    if (pipe(out) != 0)
        return {};
    const pid_t child = fork();
    if (child == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        if (user && (setgroups(0, nullptr) != 0 || setgid(user->pw_gid) != 0 || setuid(user->pw_uid) != 0))
            _exit(120);
        execl(TAVRENIX_CLI, TAVRENIX_CLI, "doctor", "--port", port.c_str(), static_cast<char*>(nullptr));
        _exit(121);
    }
    close(out[1]);
    ProgramOutcome outcome;
    char block[4096];
    for (ssize_t n; (n = read(out[0], block, sizeof block)) > 0;)
        outcome.Out.append(block, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status))
        outcome.Status = WEXITSTATUS(status);
    return outcome;
}

bool InGroup(const passwd& user, const group& grp) {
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
    if (!dialout || !nobody || InGroup(*nobody, *dialout))
        GTEST_SKIP() << "needs the group dialout and a user nobody outside it";
    const gid_t dialoutGid = dialout->gr_gid;

    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string node = ptsname(master);
    ASSERT_EQ(chown(node.c_str(), 0, dialoutGid), 0);
    ASSERT_EQ(chmod(node.c_str(), 0660), 0);

    const ProgramOutcome outcome = RunDoctorAs(nobody, node);
    close(master);
    EXPECT_EQ(outcome.Status, 1);
    EXPECT_NE(
        outcome.Out.find("открывают только члены группы dialout, а пользователь nobody в неё не входит"),
        std::string::npos)
        << outcome.Out;
    EXPECT_NE(outcome.Out.find("sudo usermod -aG dialout nobody"), std::string::npos) << outcome.Out;
}

} // namespace
