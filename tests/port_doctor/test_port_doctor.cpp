// The port doctor over small machines made of files: each case sets one cause up and
// expects exactly its findings.

#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "link/busy_port.h"
#include "link/mbus.h"
#include "model/port_fault_text.h"
#include "port_doctor/port_doctor.h"
#include "port_doctor/udev_rules.h"
#include "support/abandoned_terminal.h"
#include "support/fake_machine.h"

namespace {

using Setup = std::function<void(const FakeMachine&)>;

// One fake machine and what the doctor must say of it. Expected is compared as a whole list, so
// the order of findings counts and an extra finding fails the case; an empty list means that
// nothing at all may be found.
struct DoctorCase {
    const char* Name;
    Setup Arrange;
    std::vector<FindingCause> Expected;
    std::vector<std::string> InTexts; // pieces the findings' texts and fixes must hold
    // Given as a bare name by default; a case about another kind of port sets its own path as the
    // last member.
    const char* Port = "ttyUSB0";
};

void PrintTo(const DoctorCase& params, std::ostream* out) {
    *out << params.Name;
}

// The plain adapter of most cases. Its latency timer is "1", which yields no finding, whereas "16"
// in LatencyTimer16 does, so a case built on this adapter shows only the cause it adds itself.
void Ftdi(const FakeMachine& machine) {
    machine.AddAdapter("0403", "6001", "ftdi_sio", "1");
}

// Keeps the order of the report, which the comparisons with Expected rely on.
std::vector<FindingCause> Causes(const PortReport& report) {
    std::vector<FindingCause> causes;
    for (const PortFinding& finding : report.Findings)
        causes.push_back(finding.Cause);
    return causes;
}

// Joins texts and fixes, so that a piece in InTexts may stand in either; it also serves as the
// message of a failed check.
std::string AllText(const PortReport& report) {
    std::string text;
    for (const PortFinding& finding : report.Findings)
        text += finding.Text + "\n" + finding.Fix + "\n";
    return text;
}

class PortDoctorCases : public testing::TestWithParam<DoctorCase> {};

// Arrange builds the machine before the doctor looks at it. A failed ASSERT inside Arrange leaves
// only that lambda, so the examination below still runs and may add failures of its own.
TEST_P(PortDoctorCases, FindsTheCauseAndItsFix) {
    FakeMachine machine;
    GetParam().Arrange(machine);
    // The fake root makes the doctor read the machine's files instead of those of the computer the
    // test runs on; a PortDoctor made without options examines the real one.
    const PortReport report = PortDoctor(DoctorOptions{machine.Root}).Examine(GetParam().Port);
    EXPECT_EQ(Causes(report), GetParam().Expected) << AllText(report);
    for (const std::string& piece : GetParam().InTexts)
        EXPECT_NE(AllText(report).find(piece), std::string::npos) << "no \"" << piece << "\" in\n"
                                                                  << AllText(report);
}

const DoctorCase Cases[] = {
    {"AllFine",
     [](const FakeMachine& m) {
         Ftdi(m);
         // Without this call the same machine gives NotInGroup, as the next case shows, so the
         // cases about other causes make it too.
         m.UserInDialout();
     },
     {},
     {}},
    {"NotInGroup",
     [](const FakeMachine& m) { Ftdi(m); },
     {FindingCause::NotInGroup},
     {"группы dialout", "sudo usermod -aG dialout ivan", "rw-rw---- root:dialout"}},
    {"InGroupSinceALaterLogin",
     [](const FakeMachine& m) {
         Ftdi(m);
         // Lists ivan as a member of dialout without calling UserInDialout: the group database
         // knows him, the running session does not. The advice is therefore a new login, not
         // another usermod.
         m.SetDialoutMembers("ivan");
     },
     {FindingCause::GroupSinceLaterLogin},
     {"ivan входит в группу dialout", "Выйдите из сеанса и войдите снова"}},
    {"HeldByATerminalProgram",
     [](const FakeMachine& m) {
         Ftdi(m);
         m.UserInDialout();
         m.AddProcess(4711, "minicom", {"/dev/null", "/dev/ttyUSB0"});
         m.AddNode("dev/pts/1"); // another terminal, open in another process
         m.AddProcess(4712, "bash", {"/dev/pts/1"});
     },
     {FindingCause::HeldByProcess},
     {"терминальной программой minicom (pid 4711)", "kill 4711"}},
    {"PseudoTerminalHeldByAProgramNotByItsServer",
     [](const FakeMachine& m) {
         m.UserInDialout();
         m.AddNode("dev/pts/3");
         // Having /dev/ptmx open marks socat as the master side that serves this terminal, so its
         // hold on the slave is no obstacle. picocom has the slave alone and is the one to name.
         m.AddProcess(900, "socat", {"/dev/ptmx", "/dev/pts/3"});
         m.AddProcess(901, "picocom", {"/dev/pts/3"});
     },
     {FindingCause::HeldByProcess},
     {"picocom (pid 901)"},
     "/dev/pts/3"},
    {"HeldByModemManager",
     [](const FakeMachine& m) {
         Ftdi(m);
         m.UserInDialout();
         m.AddProcess(812, "ModemManager", {"/dev/ttyUSB0"}, 0);
     },
     // It holds the port now, and no rule keeps it off next time either.
     {FindingCause::HeldByProcess, FindingCause::ModemManagerProbes},
     {"ModemManager (pid 812)", "sudo systemctl stop ModemManager", "ENV{ID_MM_DEVICE_IGNORE}=\"1\""}},
    {"HeldByAnotherTavrenixSeenOnlyByItsLock",
     [](const FakeMachine& m) {
         Ftdi(m);
         m.UserInDialout();
         // /proc/locks names a file by device and inode, not by path, so the line must carry the
         // real numbers of the fake node for the doctor to match it.
         struct stat node {};
         ASSERT_EQ(stat((m.Root / "dev/ttyUSB0").c_str(), &node), 0);
         char line[128];
         // The device numbers are written in hexadecimal with at least two digits and the inode in
         // decimal: device 8:2 with inode 1234 gives "08:02:1234". The field before them, 5150, is
         // the process holding the lock, and "0 EOF" covers the whole file.
         std::snprintf(line, sizeof line, "1: FLOCK  ADVISORY  WRITE 5150 %02x:%02x:%lu 0 EOF\n",
                       major(node.st_dev), minor(node.st_dev), static_cast<unsigned long>(node.st_ino));
         m.Write("proc/locks", line);
         m.Write("proc/5150/comm", "tavrenix\n"); // its open files cannot be read
     },
     {FindingCause::HeldByProcess},
     {"другой копией Tavrenix (tavrenix, pid 5150)", "sudo kill 5150"}},
    {"BrlttyRuleForTheAdapter",
     [](const FakeMachine& m) {
         m.AddAdapter("1a86", "7523", "ch341");
         m.UserInDialout();
         m.Write("usr/lib/udev/rules.d/85-brltty.rules",
                 "# Device: 1A86:7523\n"
                 "ENV{PRODUCT}==\"1a86/7523/*\", "
                 "ENV{BRLTTY_BRAILLE_DRIVER}=\"bm\", GOTO=\"brltty_usb_run\"\n");
     },
     {FindingCause::BrlttyRule},
     {"85-brltty.rules (строка 2)",
      "sed '2,2s/^/#/' /usr/lib/udev/rules.d/85-brltty.rules | sudo tee /etc/udev/rules.d/85-brltty.rules"}},
    {"BrlttyRuleSwitchedOffUnderEtc",
     [](const FakeMachine& m) {
         m.AddAdapter("1a86", "7523", "ch341");
         m.UserInDialout();
         m.Write("usr/lib/udev/rules.d/85-brltty.rules",
                 "ENV{PRODUCT}==\"1a86/7523/*\", GOTO=\"brltty_usb_run\"\n");
         // udev takes a file under /etc in place of one with the same name under /usr/lib, and a
         // link to /dev/null there switches the rules off, so the rule above must not be reported.
         m.Link("etc/udev/rules.d/85-brltty.rules", "/dev/null");
     },
     {},
     {}},
    {"BrlttyRuleReplacedUnderEtc",
     [](const FakeMachine& m) {
         m.AddAdapter("1a86", "7523", "ch341");
         m.UserInDialout();
         m.Write("usr/lib/udev/rules.d/85-brltty.rules",
                 "ENV{PRODUCT}==\"1a86/7523/*\", GOTO=\"brltty_usb_run\"\n");
         // The file under /etc replaces its namesake entirely, and its only line is commented out.
         // This is the state that the sed command offered in BrlttyRuleForTheAdapter leads to.
         m.Write("etc/udev/rules.d/85-brltty.rules",
                 "#ENV{PRODUCT}==\"1a86/7523/*\", GOTO=\"brltty_usb_run\"\n");
     },
     {},
     {}},
    {"LatencyTimer16",
     [](const FakeMachine& m) {
         // The product id differs from that of Ftdi but the driver is the same, and the rule
         // offered matches the driver, not the ids.
         m.AddAdapter("0403", "6015", "ftdi_sio", "16");
         m.UserInDialout();
     },
     {FindingCause::LatencyTimer},
     {"16 мс", "echo 1 | sudo tee /sys/bus/usb-serial/devices/ttyUSB0/latency_timer",
      "DRIVER==\"ftdi_sio\", ATTR{latency_timer}=\"1\""}},
    {"ModemManagerWithoutARule",
     [](const FakeMachine& m) {
         Ftdi(m);
         m.UserInDialout();
         // It runs but has no file open, so the port is not held now; the one finding is that it
         // may probe the adapter. With the port among its files, as in HeldByModemManager, there
         // are two.
         m.AddProcess(812, "ModemManager", {}, 0);
     },
     {FindingCause::ModemManagerProbes},
     {"ATTRS{idVendor}==\"0403\", ENV{ID_MM_DEVICE_IGNORE}=\"1\""}},
    {"ModemManagerKeptOffByARule",
     [](const FakeMachine& m) {
         Ftdi(m);
         m.UserInDialout();
         m.AddProcess(812, "ModemManager", {}, 0);
         // The backslash carries the rule over to a second line. The vendor match and the ignore
         // setting must be read as one rule: taken apart, the first sets nothing and the second
         // names no adapter.
         m.Write("usr/lib/udev/rules.d/60-tavrenix.rules",
                 "ACTION==\"add\", SUBSYSTEM==\"tty\", ATTRS{idVendor}==\"0403\", \\\n"
                 "  ENV{ID_MM_DEVICE_IGNORE}=\"1\"\n");
     },
     {},
     {}},
    {"ModemManagerKeptOffAsUdevRecorded",
     [](const FakeMachine& m) {
         Ftdi(m);
         m.UserInDialout();
         m.AddProcess(812, "ModemManager", {}, 0);
         // No rule file is written here: the property udev recorded for the device is enough. The
         // name stands for the character device 188:0, and the lines starting with "E:" hold its
         // properties.
         m.Write("run/udev/data/c188:0", "S:serial/by-id/x\nE:ID_MM_DEVICE_IGNORE=1\nE:ID_VENDOR_ID=0403\n");
     },
     {},
     {}},
    {"NoSuchPort",
     [](const FakeMachine& m) { m.UserInDialout(); },
     {FindingCause::NoSuchPort},
     {"/dev/ttyUSB0"}},
    {"AdapterTakenByBrlttyHasNoPort",
     [](const FakeMachine& m) {
         // The last argument leaves the adapter without a port, so the missing port is reported
         // first and the rule that explains it second. The rule lies under lib/udev this time, not
         // usr/lib/udev, and must be found there as well.
         m.AddAdapter("1a86", "7523", "ch341", "", false);
         m.Write(
             "lib/udev/rules.d/85-brltty.rules",
             "ATTRS{idVendor}==\"1a86\", ATTRS{idProduct}==\"7523\", ENV{BRLTTY_BRAILLE_DRIVER}=\"bm\"\n");
     },
     {FindingCause::NoSuchPort, FindingCause::BrlttyRule},
     {"адаптера USB Serial (1a86:7523)"}},
    {"RunUnderSudoSpeaksForTheCaller",
     [](const FakeMachine& m) {
         Ftdi(m);
         // The process itself is root with no group but 0, so the user to be advised can come only
         // from SUDO_UID in the environment written next. Were root examined instead, the name
         // ivan would be missing from the fix.
         m.Write("proc/self/status", "Uid:\t0\t0\t0\t0\nGid:\t0\t0\t0\t0\nGroups:\t0\n");
         // The entries are separated by zero bytes, at the first of which a string built without a
         // length would end. The 26 is 10 + 1 for HOME, 13 + 1 for SUDO_UID and 1 for the
         // literal's own terminator; a larger number would read past the literal.
         m.Write("proc/self/environ", std::string("HOME=/root\0SUDO_UID=4201\0", 26));
     },
     {FindingCause::NotInGroup},
     {"sudo usermod -aG dialout ivan"}},
};

// The case's Name becomes part of the test's name, so it must be unique in the table and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Machines, PortDoctorCases, testing::ValuesIn(Cases),
                         [](const testing::TestParamInfo<DoctorCase>& info) { return info.param.Name; });

// A bare name is completed to its path under /dev, while the stable name is the by-id link that
// leads to the same node.
TEST(PortDoctor, DescribesTheAdapterAndItsStableName) {
    FakeMachine machine;
    Ftdi(machine);
    const PortReport report = PortDoctor(DoctorOptions{machine.Root}).Examine("ttyUSB0");
    EXPECT_EQ(report.Path, "/dev/ttyUSB0");
    EXPECT_EQ(report.Description, "USB Serial (0403:6001, ftdi_sio)");
    EXPECT_EQ(report.StableName, "/dev/serial/by-id/usb-1a2b_USB_Serial_0001-if00-port0");
}

// The user is left out of dialout on purpose: the NotInGroup finding shows that the node behind
// the link was examined, not merely that its name was accepted.
TEST(PortDoctor, TakesTheStableNameAsThePort) {
    FakeMachine machine;
    Ftdi(machine);
    const PortReport report = PortDoctor(DoctorOptions{machine.Root})
                                  .Examine("/dev/serial/by-id/usb-1a2b_USB_Serial_0001-if00-port0");
    EXPECT_EQ(Causes(report), std::vector{FindingCause::NotInGroup});
    EXPECT_EQ(report.Description, "USB Serial (0403:6001, ftdi_sio)");
}

TEST(PortDoctor, ExaminesEveryPortAndEveryAdapterWithoutOne) {
    FakeMachine machine;
    machine.UserInDialout();
    machine.AddAdapter("10c4", "ea60", "cp210x", "", false);
    // A built-in port with hardware, a reserved one without (type 0), a virtual console.
    machine.Write("sys/devices/platform/serial8250/tty/ttyS0/type", "4\n");
    // ttyS0 and ttyS1 both have a device link, so only their type tells them apart: 4 against 0.
    // The console tty0 gets neither a type nor a device link.
    machine.Link("sys/devices/platform/serial8250/tty/ttyS0/device", "../..");
    machine.Link("sys/class/tty/ttyS0", "../../devices/platform/serial8250/tty/ttyS0");
    machine.Write("sys/devices/platform/serial8250/tty/ttyS1/type", "0\n");
    machine.Link("sys/devices/platform/serial8250/tty/ttyS1/device", "../..");
    machine.Link("sys/class/tty/ttyS1", "../../devices/platform/serial8250/tty/ttyS1");
    machine.Write("sys/devices/virtual/tty/tty0/dev", "4:0\n");
    machine.Link("sys/class/tty/tty0", "../../devices/virtual/tty/tty0");
    machine.AddNode("dev/ttyS0");

    const std::vector<PortReport> reports = PortDoctor(DoctorOptions{machine.Root}).ExamineMachine();
    // The reports are those of ttyS0 and of the adapter without a port, in that order; ttyS1 and
    // tty0 must leave none.
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].Path, "/dev/ttyS0");
    EXPECT_EQ(reports[0].Description, "встроенный последовательный порт");
    EXPECT_TRUE(reports[0].Findings.empty());
    // With no port there is no path to give, so the path is empty and the description alone
    // identifies the adapter.
    EXPECT_EQ(reports[1].Path, "");
    EXPECT_EQ(reports[1].Description, "USB Serial (10c4:ea60)");
    EXPECT_EQ(Causes(reports[1]), std::vector{FindingCause::AdapterWithoutPort});
    EXPECT_EQ(reports[1].Findings[0].Fix, "sudo modprobe cp210x");
}

TEST(PortDoctor, OnlyPortsNoGroupMayOpenGetARuleForTheirMode) {
    FakeMachine machine;
    Ftdi(machine);
    // Takes the group's rights away. Membership of dialout would then not help, so the cause must
    // be NoGroupAccess and not NotInGroup, although this user is not in the group either.
    chmod((machine.Root / "dev/ttyUSB0").c_str(), 0600);
    const PortReport report = PortDoctor(DoctorOptions{machine.Root}).Examine("ttyUSB0");
    ASSERT_EQ(Causes(report), std::vector{FindingCause::NoGroupAccess});
    // For a USB adapter the fix is a rule bound to its ids, since a node made anew at the next
    // plugging in would lose a chmod. Mode 0660 lets the group in and still keeps other users out.
    EXPECT_NE(report.Findings[0].Fix.find("ATTRS{idVendor}==\"0403\", ATTRS{idProduct}==\"6001\", "
                                          "GROUP=\"dialout\", MODE=\"0660\""),
              std::string::npos)
        << report.Findings[0].Fix;
}

// A port of its owner alone gets the group's rights, never every user's; with mode 000 the
// owner cannot open it either, and the text says so.
struct AccessCase {
    const char* Name;
    mode_t Mode;
    bool RootsGroup; // the node's group is root's, not the fake machine's dialout
    // Says needs only to occur in the finding's text, whereas Fix is compared whole, so the order
    // of its commands is checked too.
    const char* Says;
    const char* Fix;
};

void PrintTo(const AccessCase& params, std::ostream* out) {
    *out << params.Name;
}

class NoGroupAccessCases : public testing::TestWithParam<AccessCase> {};

TEST_P(NoGroupAccessCases, SaysWhoMayOpenAndGivesTheGroupItsRights) {
    FakeMachine machine;
    machine.AddNode("dev/pts/3");
    const std::string node = (machine.Root / "dev/pts/3").string();
    // The skip leaves the test before chown, which would fail for an ordinary user; the cases that
    // keep the node's group run for everyone.
    if (GetParam().RootsGroup && geteuid() != 0)
        GTEST_SKIP() << "needs root, to give the node to root's group";
    if (GetParam().RootsGroup) {
        // The user id -1 leaves the owner as it is; only the group changes, to 0.
        ASSERT_EQ(chown(node.c_str(), static_cast<uid_t>(-1), 0), 0);
    }
    ASSERT_EQ(chmod(node.c_str(), GetParam().Mode), 0);
    const PortReport report = PortDoctor(DoctorOptions{machine.Root}).Examine("/dev/pts/3");
    ASSERT_EQ(Causes(report), std::vector{FindingCause::NoGroupAccess}) << AllText(report);
    EXPECT_NE(report.Findings[0].Text.find(GetParam().Says), std::string::npos) << report.Findings[0].Text;
    EXPECT_EQ(report.Findings[0].Fix, GetParam().Fix);
}

// The commands build on each other. For a node of root's group chgrp comes first, as g+rw alone
// would give the rights to that group and joining dialout would still not open the port. No case
// may offer rights for all users.
INSTANTIATE_TEST_SUITE_P(
    Modes, NoGroupAccessCases,
    testing::Values(
        AccessCase{"OwnerOnly", 0600, false, "rw------- root:dialout) может открыть только владелец",
                   "sudo chmod g+rw /dev/pts/3\nsudo usermod -aG dialout ivan"},
        AccessCase{"NoRightsAtAll", 0000, false,
                   "--------- root:dialout) не может открыть даже владелец: прав на него нет ни у владельца, "
                   "ни у группы, открывает его только root.",
                   "sudo chmod g+rw /dev/pts/3\nsudo usermod -aG dialout ivan"},
        AccessCase{
            "NoRightsAtAllInRootsGroup", 0000, true, "--------- root:root) не может открыть даже владелец",
            "sudo chgrp dialout /dev/pts/3\nsudo chmod g+rw /dev/pts/3\nsudo usermod -aG dialout ivan"}),
    [](const testing::TestParamInfo<AccessCase>& info) { return info.param.Name; });

// A network entry has no serial port: nothing is said of a device node or an adapter, the
// connection's own reason is all the operator needs.
TEST(PortDoctor, SaysNothingOfASerialPortForANetworkEntry) {
    // Tempting surroundings for a wrong answer: a serial name without a node gives NoSuchPort, and
    // an adapter without a port can be a finding of its own. Neither may appear for a network
    // entry.
    FakeMachine machine;
    machine.UserInDialout();
    machine.AddAdapter("1a86", "7523", "ch341", "", false); // an adapter without a port nearby
    const PortDoctor doctor(DoctorOptions{machine.Root});
    // The upper-case scheme and the bracketed IPv6 address must be recognised as network entries
    // too, and the path must come back exactly as given.
    for (const std::string entry : {"tcp://127.0.0.1:5599", "mbtcp://127.0.0.1:5599", "MBTCP://[::1]:502"}) {
        const PortReport report = doctor.Examine(entry);
        EXPECT_EQ(report.Path, entry);
        EXPECT_EQ(report.Description, NetworkEntryDescription);
        EXPECT_TRUE(report.Findings.empty()) << entry << ":\n" << AllText(report);
        EXPECT_FALSE(report.Blocked());
    }
    // This call takes no fake root, so the empty answer must not depend on what is plugged into
    // the computer running the test.
    EXPECT_TRUE(DiagnosePort("mbtcp://127.0.0.1:5599").empty());
}

// Examines the real machine, since no root is given; meant for the terminals that the tests below
// create.
std::vector<FindingCause> CausesOn(const std::string& port) {
    return Causes(PortDoctor().Examine(port));
}

// A killed program leaves its pseudo-terminal exclusive: every open but root's is refused
// as busy while no process holds it. A program that runs and holds it is named instead.
TEST(PortDoctorOnThisMachine, RecognisesAPortLeftExclusiveByAKilledProgram) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, who alone opens a terminal left exclusive and can ask it";
    const AbandonedTerminal left;
    ASSERT_TRUE(left.Exclusive());
    const PortReport report = PortDoctor().Examine(left.PortPath());
    ASSERT_EQ(Causes(report), std::vector{FindingCause::LeftExclusive}) << AllText(report);
    EXPECT_NE(
        report.Findings[0].Text.find("оставлен в монопольном режиме (TIOCEXCL) программой, которой уже нет"),
        std::string::npos)
        << report.Findings[0].Text;
    EXPECT_EQ(report.Findings[0].Fix, "sudo tavrenix-cli doctor --release " + left.PortPath());
    // Examining must not clear the exclusive mode by itself: releasing the port is left to the
    // command offered in the fix.
    EXPECT_TRUE(left.Exclusive()) << "the doctor only asks";

    // Here the terminal is not left exclusive, so the finding above is shown to come from that
    // mode and not from a program having used the port.
    const AbandonedTerminal closedCleanly(false);
    EXPECT_EQ(CausesOn(closedCleanly.PortPath()), std::vector<FindingCause>{});

    // Exclusive as well, but its holder still runs. The process must be named instead of
    // LeftExclusive, whose fix would release a port that is in use.
    const AbandonedTerminal held(true, AbandonedTerminal::Holder::Live);
    const PortReport heldReport = PortDoctor().Examine(held.PortPath());
    EXPECT_EQ(Causes(heldReport), std::vector{FindingCause::HeldByProcess}) << AllText(heldReport);
}

// The open error of a port that is busy names what keeps it busy, as the doctor does.
TEST(PortDoctorOnThisMachine, NamesWhatKeepsABusyPort) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to see every process's open files";
    const AbandonedTerminal held(true, AbandonedTerminal::Holder::Live);
    EXPECT_NE(BusyPortCause(held.PortPath()).find("(pid " + std::to_string(held.HolderPid()) + ")"),
              std::string::npos)
        << BusyPortCause(held.PortPath());
    const AbandonedTerminal left;
    // No process is left to name, so the cause carries the release command instead of a pid.
    EXPECT_NE(BusyPortCause(left.PortPath()).find("sudo tavrenix-cli doctor --release " + left.PortPath()),
              std::string::npos)
        << BusyPortCause(left.PortPath());
    const AbandonedTerminal free(false);
    // An empty string is the answer when nothing keeps the port busy.
    EXPECT_EQ(BusyPortCause(free.PortPath()), "");

    InstallBusyPortCause();
    TMBus bus;
    // Root may open an exclusive terminal, so the refusal comes one step later, from the lock the
    // holder has taken; hence "lock: Resource temporarily unavailable" in the text expected below.
    EXPECT_EQ(bus.Connect(held.PortPath(), PresetLine, 1), ResultOpenError);
    // Taken out before the texts are asked for, so the checks below do not need it still
    // installed, and later tests start without it.
    SetBusyPortCauseFinder(nullptr);
    // The order matters to the reader: the Russian cause, the system's words in brackets, then the
    // process that has the port open.
    EXPECT_TRUE(
        PortFaultText(bus).starts_with("Порт занят (" + held.PortPath() +
                                       ": lock: Resource temporarily unavailable) Порт открыт процессом "))
        << PortFaultText(bus);
    EXPECT_NE(PortFaultText(bus).find("(pid " + std::to_string(held.HolderPid()) + ")"), std::string::npos)
        << PortFaultText(bus);
}

struct RuleCase {
    const char* Rule;
    bool Names; // the rule is written for the adapter 1a86:7523, release 2.63
};

class UdevRuleCases : public testing::TestWithParam<RuleCase> {};

TEST_P(UdevRuleCases, NamesTheAdapterOnlyByItsIds) {
    // The path and line numbers are the same for each case, so the parsed rule alone decides the
    // result.
    const UdevRule rule{"/x.rules", 1, 1, ParseUdevRule(GetParam().Rule)};
    // The release is written in binary-coded decimal: 2.63 is 0x263, which the rule with PRODUCT
    // "1a86/7523/263" must match digit for digit.
    EXPECT_EQ(RuleNamesAdapter(rule, UsbIds{0x1a86, 0x7523, 0x263}), GetParam().Names) << GetParam().Rule;
}

// A vendor alone is enough to name the adapter, a product alone is not. The values are udev
// patterns: "0403|1a86" offers alternatives, "1a8?" and "*" are wildcards. A "!=" only excludes a
// vendor and so names nobody, and a commented line has no conditions to match.
INSTANTIATE_TEST_SUITE_P(
    Rules, UdevRuleCases,
    testing::Values(RuleCase{R"(ATTRS{idVendor}=="1a86", ATTRS{idProduct}=="7523", RUN+="x")", true},
                    RuleCase{R"(ATTRS{idVendor}=="1a86", ATTRS{idProduct}=="5523", RUN+="x")", false},
                    RuleCase{R"(SUBSYSTEM=="tty", ATTRS{idVendor}=="0403|1a86", ENV{X}="1")", true},
                    RuleCase{R"(ATTRS{idVendor}!="1a86", ENV{X}="1")", false},
                    RuleCase{R"(ENV{PRODUCT}=="1a86/7523/*", GOTO="brltty_usb_run")", true},
                    RuleCase{R"(ENV{PRODUCT}=="1a86/7523/263")", true},
                    RuleCase{R"(ENV{ID_VENDOR_ID}=="1a8?", ENV{ID_MODEL_ID}=="7523")", true},
                    RuleCase{R"(ATTRS{idProduct}=="7523", ENV{X}="1")", false}, // names no vendor
                    RuleCase{R"(SUBSYSTEM=="tty", ENV{X}="1")", false},
                    RuleCase{R"(# ATTRS{idVendor}=="1a86")", false}));

} // namespace
