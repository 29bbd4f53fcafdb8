/*
 * Examines serial ports and turns each obstacle into a finding with a text and the shell commands
 * that cure it. The constructor takes one snapshot of the user, the processes and the udev rules;
 * Examine then resolves a port name to its node and runs the checks over it, each appending to the
 * same list of findings. The order matters in one place, since the exclusive-mode check reads what
 * the holder check has added. Adapters without a port take a separate path through
 * PortlessAdapterFinding. The free functions at the end build a new doctor for each call.
 */
#include "port_doctor.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <sys/sysmacros.h>

#include "exclusive_mode.h"
#include "link/busy_port.h"
#include "link/network_entry.h"
#include "link/serial_port.h"
#include "serial_devices.h"

namespace fs = std::filesystem;

namespace {

// Where the doctor's rules go, so that one file holds what the user added by hand; the
// tavrenix-udev package installs its own under another name, which this one does not hide.
constexpr const char* UserRuleFile = "/etc/udev/rules.d/99-tavrenix.rules";
// Reloading affects only later device events, so a device already plugged in needs a trigger or a
// reconnection as well.
constexpr const char* ReloadRules = "sudo udevadm control --reload-rules";
constexpr const char* LogInAgain = "Выйдите из сеанса и войдите снова";
// A process of another user may hold the port unseen: root sees every process.
constexpr const char* HiddenHolderNote =
    " Процессы других пользователей не видны: держит ли порт один из них, "
    "покажет sudo tavrenix-cli doctor.";
// The group udev gives serial ports on Debian; a node of root's group is given to it.
constexpr const char* SerialPortGroup = "dialout";

// Formats the mode as ls does, without the setuid, setgid and sticky bits: a character device with
// mode 0660 gives "crw-rw----".
std::string ModeText(mode_t mode) {
    std::string text = S_ISCHR(mode) ? "c" : S_ISDIR(mode) ? "d" : "-";
    const char* letters = "rwxrwxrwx";
    for (int bit = 0; bit < 9; ++bit)
        text += (mode & (0400 >> bit)) ? letters[bit] : '-';
    return text;
}

// The pseudo-terminals' own numbers (UNIX98_PTY_SLAVE_MAJOR and the seven after it).
bool IsPseudoTerminal(const struct stat& st) {
    constexpr unsigned FirstMajor = 136, LastMajor = 143;
    return S_ISCHR(st.st_mode) && major(st.st_rdev) >= FirstMajor && major(st.st_rdev) <= LastMajor;
}

// Pads to four digits, as udev's idVendor and idProduct attributes are written: 0x403 gives
// "0403". A rule with "403" would not match.
std::string Hex4(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04x", value);
    return text;
}

std::string IdsText(const UsbIds& ids) {
    return Hex4(ids.Vendor) + ":" + Hex4(ids.Product);
}

// The rule stands in single quotes so that the shell leaves its double quotes alone; it must hold
// no single quote itself. The writing is done by tee because a plain redirection would be opened
// by the user's shell, without sudo's rights. With -a, earlier rules in the file stay.
std::string AddRuleCommand(const std::string& rule) {
    return "echo '" + rule + "' | sudo tee -a " + UserRuleFile + " >/dev/null";
}

// Follows the kernel's order, where the first class that fits decides alone: an owner with mode
// 0060 is refused even when also a member of the group. Both reading and writing are required, so
// 0620 does not satisfy a group member.
bool CanReadWrite(const struct stat& st, uid_t uid, const std::set<gid_t>& groups) {
    if (uid == 0)
        return true;
    if (st.st_uid == uid)
        return (st.st_mode & 0600) == 0600;
    if (groups.contains(st.st_gid))
        return (st.st_mode & 0060) == 0060;
    return (st.st_mode & 0006) == 0006;
}

// The commands that switch off the lines of brltty's rules written for the adapter:
// in a copy under /etc, which hides the packaged file and outlives brltty's updates.
std::string BrlttyFix(const std::string& file, const std::vector<const UdevRule*>& rules) {
    std::string script;
    for (const UdevRule* rule : rules)
        script += std::to_string(rule->Line) + "," + std::to_string(rule->LastLine) + "s/^/#/;";
    // Drops the last semicolon. The list must not be empty, or there would be nothing to remove;
    // CheckBrltty creates a file's list only together with its first rule.
    script.pop_back();
    const std::string name = fs::path(file).filename().string();
    // A file already under /etc is edited in place. Piping it through tee onto its own name could
    // empty it before sed had read it.
    const std::string command =
        file.starts_with("/etc/")
            ? "sudo sed -i '" + script + "' " + file
            : "sed '" + script + "' " + file + " | sudo tee /etc/udev/rules.d/" + name + " >/dev/null";
    return command + "\n" + ReloadRules;
}

struct HolderKind {
    // Unused places are null, and HolderText skips them. The longest list below fills eleven of
    // the twelve.
    const char* Names[12];
    const char* Text; // %s: the process name, %d: its pid
};

// The texts are printf formats: %s, if present, must come before %d, and a literal percent sign
// would have to be doubled.
const HolderKind HolderKinds[] = {
    {{"ModemManager"},
     "Порт занят ModemManager (pid %d): служба модемов открывает новые порты в поисках модема."},
    {{"brltty"}, "Порт занят brltty (pid %d): служба брайлевских дисплеев забирает себе некоторые адаптеры."},
    {{"gpsd"}, "Порт занят gpsd (pid %d): служба GPS открывает новые последовательные порты."},
    {{"tavrenix", "tavrenix-cli"}, "Порт занят другой копией Tavrenix (%s, pid %d)."},
    {{"minicom", "picocom", "screen", "tio", "cu", "cutecom", "gtkterm", "putty", "moserial", "microcom",
      "miniterm"},
     "Порт открыт терминальной программой %s (pid %d)."},
};

// Picks the format by process name and falls back to a general one. The search does not stop at a
// match, so a later kind overrides an earlier one.
std::string HolderText(const ProcessInfo& holder) {
    const std::string name = holder.Name == "?" ? "неизвестный процесс" : holder.Name;
    // A script can run under its interpreter's process name, so miniterm is looked for in the
    // command line too.
    const bool miniterm = holder.CommandLine.find("miniterm") != std::string::npos;
    const char* format = "Порт открыт процессом %s (pid %d).";
    for (const HolderKind& kind : HolderKinds) {
        for (const char* known : kind.Names) {
            if (known && (holder.Name == known || (miniterm && std::string(known) == "miniterm")))
                format = kind.Text;
        }
    }
    // The 256 bytes have to cover the longest format in UTF-8, where a Cyrillic letter takes two
    // bytes, plus the pid. The name is counted separately because its length is not known
    // beforehand.
    std::string text(256 + name.size(), '\0');
    // A format without %s must get the pid as its first argument; passing the name there would
    // hand a pointer to %d.
    const bool namesProcess = std::string(format).find("%s") != std::string::npos;
    const int length = namesProcess
                           ? std::snprintf(text.data(), text.size(), format, name.c_str(), holder.Pid)
                           : std::snprintf(text.data(), text.size(), format, holder.Pid);
    // Cuts the buffer to what was written, as the string would otherwise keep its trailing null
    // characters. A negative result, which signals an error, gives an empty text.
    text.resize(static_cast<size_t>(std::max(length, 0)));
    return text;
}

std::string HolderFix(const ProcessInfo& holder, uid_t user, const std::optional<UsbIds>& usb) {
    if (holder.Name == "ModemManager") {
        // Stopping the service frees the port now; the rule, added when the USB ids are known,
        // keeps the service off adapters of this vendor later. It names no product, so it covers
        // the vendor's other adapters as well.
        std::string fix = "sudo systemctl stop ModemManager";
        if (usb)
            fix += "\n" +
                   AddRuleCommand("ACTION!=\"remove\", SUBSYSTEM==\"tty\", ATTRS{idVendor}==\"" +
                                  Hex4(usb->Vendor) + "\", ENV{ID_MM_DEVICE_IGNORE}=\"1\"") +
                   "\n" + ReloadRules;
        return fix;
    }
    // The socket unit is stopped too, since systemd would otherwise start the service again at the
    // next connection to it.
    if (holder.Name == "gpsd")
        return "sudo systemctl stop gpsd.socket gpsd.service";
    // An unknown owner counts as another user, so the command gets sudo.
    const bool ours = holder.Uid && *holder.Uid == user;
    return (ours ? "kill " : "sudo kill ") + std::to_string(holder.Pid);
}

} // namespace

// The extern declaration in the header gives this constant external linkage; a const pointer at
// namespace scope would otherwise be private to this source.
const char* const NetworkEntryDescription = "подключение через сетевой шлюз, не последовательный порт";

bool PortReport::Blocked() const {
    return std::any_of(Findings.begin(), Findings.end(), [](const PortFinding& f) { return f.Blocking; });
}

// Files must be the first member declared in the class: members are initialized in that order, and
// the other three are read through it.
PortDoctor::PortDoctor(const DoctorOptions& options)
    : Files(options.Root), User(ReadPortUser(Files)), Processes(Files), Rules(ReadUdevRules(Files)) {}

// The checks do not stop at the first obstacle, so one port can carry several findings, blocking
// ones and mere advice together.
PortReport PortDoctor::Examine(const std::string& portName) const {
    PortReport report;
    if (IsNetworkEntry(portName)) {
        report.Path = portName;
        report.Description = NetworkEntryDescription;
        return report;
    }
    report.Path = SerialPort::DevicePath(portName);
    // This path lies under the doctor's root and is the one to stat and open. Texts and commands
    // use machineNode instead, the same node as the user's shell sees it.
    const fs::path node = Files.Resolve(Files.At(report.Path));
    struct stat st {};
    if (node.empty() || ::stat(node.c_str(), &st) != 0) {
        report.Findings.push_back(
            {FindingCause::NoSuchPort, true,
             "Порта " + report.Path + " нет: адаптер не подключён, или система не дала ему порт.",
             "Подключите адаптер и выберите его порт из списка (все порты: tavrenix-cli doctor)"});
        // A missing port may belong to an adapter that is plugged in but got no node, so those
        // adapters are reported along with it.
        for (const PortlessAdapter& portless : AdaptersWithoutPort(Files))
            report.Findings.push_back(PortlessAdapterFinding(portless));
        return report;
    }
    const std::string machineNode = Files.MachinePath(node);
    // "/dev/ttyUSB0" gives "ttyUSB0" and "/dev/pts/3" gives "pts/3". Outside /dev the name stays
    // empty, and CheckAccess then writes no udev rule by name.
    const std::string kernelName = machineNode.starts_with("/dev/") ? machineNode.substr(5) : std::string();
    const std::optional<SerialDevice> device = ReadSerialDevice(Files, kernelName);
    std::optional<UsbIds> usb;
    if (device && device->Usb)
        usb = device->Usb->Ids;
    report.Description = device ? DescribeSerialDevice(*device) : "";
    report.StableName = StableName(Files, node);

    CheckAccess(machineNode, st, kernelName, usb, report.Findings);
    // Must run before CheckLeftExclusive, which takes a terminal as abandoned only if no
    // HeldByProcess finding is in the list.
    CheckHolders(machineNode, st, usb, report.Findings);
    CheckLeftExclusive(machineNode, node.string(), st, report.Findings);
    // The ids are set only from a device that was found, so device can be dereferenced in this
    // block.
    if (usb) {
        CheckBrltty(*usb, "этого адаптера (" + IdsText(*usb) + ")", report.Findings);
        CheckModemManager(device->Numbers, *usb, report.Findings);
    }
    // Advice only, as the port still opens. An unreadable timer gives no finding, and neither does
    // a value of 1 ms, which is what the fix sets.
    if (device && device->Driver == "ftdi_sio" && device->LatencyTimerMs && *device->LatencyTimerMs > 1) {
        const std::string ms = std::to_string(*device->LatencyTimerMs);
        report.Findings.push_back({FindingCause::LatencyTimer, false,
                                   "Таймер задержки адаптера FTDI — " + ms +
                                       " мс: адаптер придерживает каждый ответ устройства до " + ms +
                                       " мс, и чтение образа идёт в несколько раз дольше. Первая команда "
                                       "ставит 1 мс сейчас, вторая — "
                                       "при каждом подключении.",
                                   "echo 1 | sudo tee /sys/bus/usb-serial/devices/" + kernelName +
                                       "/latency_timer\n" +
                                       AddRuleCommand("ACTION!=\"remove\", SUBSYSTEM==\"usb-serial\", "
                                                      "DRIVER==\"ftdi_sio\", ATTR{latency_timer}=\"1\"")});
    }
    return report;
}

std::vector<PortReport> PortDoctor::ExamineMachine() const {
    std::vector<PortReport> reports;
    for (const std::string& name : MachineSerialPorts(Files))
        reports.push_back(Examine(name));
    // These reports have an empty path and exactly one finding, which tells them from the reports
    // of real ports.
    for (const PortlessAdapter& portless : AdaptersWithoutPort(Files))
        reports.push_back({"", DescribeUsbAdapter(portless.Adapter), "", {PortlessAdapterFinding(portless)}});
    return reports;
}

void PortDoctor::CheckAccess(const std::string& node, const struct stat& st, const std::string& kernelName,
                             const std::optional<UsbIds>& usb, std::vector<PortFinding>& findings) const {
    // The kernel judges by the groups the session got at login, not by the group database, so the
    // database stands in only when the session's groups are unknown.
    const std::set<gid_t>& groups = User.SessionKnown ? User.Session : User.Database;
    if (CanReadWrite(st, User.Uid, groups))
        return;
    const std::string group = GroupName(Files, st.st_gid);
    // If the name is unknown, the shell that runs the command fills in $USER.
    const std::string who = User.Name.empty() ? "$USER" : User.Name;
    const std::string shown =
        node + " (" + ModeText(st.st_mode) + " " + UserName(Files, st.st_uid) + ":" + group + ")";
    // Root's group does not count even when its bits allow access: the advice would otherwise be
    // to add the user to that group.
    const bool groupMayOpen = st.st_gid != 0 && (st.st_mode & 0060) == 0060;
    // Access was refused above, yet the database lists the user in the group. Another usermod
    // would change nothing; the session has to take up the membership.
    if (groupMayOpen && User.Database.contains(st.st_gid)) {
        findings.push_back({FindingCause::GroupSinceLaterLogin, true,
                            "Пользователь " + who + " входит в группу " + group +
                                ", но этот сеанс начат раньше, чем его туда добавили: права группы на порт " +
                                shown + " появятся после нового входа (в одном терминале — после newgrp " +
                                group + ").",
                            LogInAgain});
    } else if (groupMayOpen) {
        findings.push_back({FindingCause::NotInGroup, true,
                            "Порт " + shown + " открывают только члены группы " + group +
                                ", а пользователь " + who +
                                " в неё не входит. После добавления выйдите из сеанса и войдите снова.",
                            "sudo usermod -aG " + group + " " + who});
    } else {
        // Takes the most lasting fix available: a udev rule by USB ids, which follows the adapter
        // whatever name it gets; else a rule by kernel name; else commands on the node itself.
        // Each rule goes to a file of its own, written without -a, so repeating the command does
        // not pile up copies. For 1a86:7523 the file is 60-tavrenix-1a86-7523.rules.
        std::string fix;
        if (usb) {
            fix = "echo 'SUBSYSTEM==\"tty\", ATTRS{idVendor}==\"" + Hex4(usb->Vendor) +
                  "\", ATTRS{idProduct}==\"" + Hex4(usb->Product) +
                  "\", GROUP=\"dialout\", MODE=\"0660\"' | sudo tee /etc/udev/rules.d/60-tavrenix-" +
                  Hex4(usb->Vendor) + "-" + Hex4(usb->Product) + ".rules >/dev/null\n" + ReloadRules +
                  " && sudo udevadm trigger";
        } else if (!kernelName.empty() && kernelName.find('/') == std::string::npos) {
            fix = "echo 'KERNEL==\"" + kernelName +
                  "\", GROUP=\"dialout\", MODE=\"0660\"' | sudo tee /etc/udev/rules.d/60-tavrenix-" +
                  kernelName + ".rules >/dev/null\n" + ReloadRules + " && sudo udevadm trigger";
        } else {
            fix = GroupRightsFix(node, st);
        }
        // Chooses only the wording: mode 0600 leaves the owner in, while mode 0000 leaves root
        // alone. The fix is the same for both.
        const bool ownerMayOpen = (st.st_mode & 0600) == 0600;
        findings.push_back({FindingCause::NoGroupAccess, true,
                            ownerMayOpen ? "Порт " + shown +
                                               " может открыть только владелец: группе права на него "
                                               "не даны."
                                         : "Порт " + shown +
                                               " не может открыть даже владелец: прав на него нет "
                                               "ни у владельца, ни у группы, открывает его только "
                                               "root.",
                            fix});
    }
}

// The group's rights on the node, for the group's members; every user's would open the
// device line to anyone logged in.
std::string PortDoctor::GroupRightsFix(const std::string& node, const struct stat& st) const {
    // Builds up to three commands. For a root:root node with mode 0600 they are chgrp to dialout,
    // chmod and usermod; if the node has another group that already lists the user, chmod alone is
    // left.
    const std::string who = User.Name.empty() ? "$USER" : User.Name;
    const bool rootGroup = st.st_gid == 0;
    const std::string group = rootGroup ? SerialPortGroup : GroupName(Files, st.st_gid);
    std::string fix;
    if (rootGroup)
        fix += "sudo chgrp " + group + " " + node + "\n";
    fix += "sudo chmod g+rw " + node;
    // After a chgrp the user's membership in the new group is not looked up, so usermod is given
    // anyway; with -a it keeps the user's other groups, and repeating it does no harm.
    if (rootGroup || !User.Database.contains(st.st_gid))
        fix += "\nsudo usermod -aG " + group + " " + who;
    return fix;
}

void PortDoctor::CheckHolders(const std::string& node, const struct stat& st,
                              const std::optional<UsbIds>& usb, std::vector<PortFinding>& findings) const {
    // Each holder gets its own finding and fix, since ending one process does not free the port
    // from the others.
    for (const ProcessInfo& holder : Processes.HoldersOf(st, node.starts_with("/dev/pts/")))
        findings.push_back(
            {FindingCause::HeldByProcess, true, HolderText(holder), HolderFix(holder, User.Uid, usb)});
}

void PortDoctor::CheckLeftExclusive(const std::string& node, const std::string& opened, const struct stat& st,
                                    std::vector<PortFinding>& findings) const {
    // A process that holds the port explains its exclusive mode; the mode of a terminal
    // nobody holds is what a killed program left. Only a pseudo-terminal keeps it then: any
    // other terminal forgets its modes at its last close, and opening it would raise its
    // modem lines for nothing.
    const bool held = std::any_of(findings.begin(), findings.end(), [](const PortFinding& f) {
        return f.Cause == FindingCause::HeldByProcess;
    });
    // The conditions run from cheap to intrusive: ReadExclusiveMode opens the terminal, so it
    // comes last and only for a pseudo-terminal without a known holder. An answer of Unknown gives
    // no finding.
    if (held || !IsPseudoTerminal(st) || ReadExclusiveMode(opened) != ExclusiveMode::On)
        return;
    // Exclusive mode does not stop root from opening the port, so for root this finding does not
    // block.
    findings.push_back({FindingCause::LeftExclusive, User.Uid != 0,
                        "Порт " + node +
                            " оставлен в монопольном режиме (TIOCEXCL) программой, которой уже нет: её "
                            "завершили, не дав снять режим (например, сигналом KILL), и ни один процесс порт "
                            "не держит. Пока режим не снят, порт открывает только root. Команда снимает "
                            "режим; снимает его и переподключение адаптера." +
                            (Processes.HiddenCount() > 0 ? HiddenHolderNote : ""),
                        "sudo tavrenix-cli doctor --release " + node});
}

void PortDoctor::CheckBrltty(const UsbIds& ids, const std::string& adapter,
                             std::vector<PortFinding>& findings) const {
    // Grouping by file gives one finding for each file, whose fix comments out all its matching
    // rules in a single command. The pointers refer to Rules, which is not changed after
    // construction.
    std::map<std::string, std::vector<const UdevRule*>> byFile;
    for (const UdevRule& rule : Rules) {
        if (IsBrlttyRule(rule) && RuleNamesAdapter(rule, ids))
            byFile[rule.File].push_back(&rule);
    }
    for (const auto& [file, rules] : byFile) {
        findings.push_back(
            {FindingCause::BrlttyRule, true,
             "Правило brltty в " + file + " (строка " + std::to_string(rules.front()->Line) +
                 ") написано для " + adapter +
                 ": при подключении brltty, служба брайлевских дисплеев, забирает адаптер себе, и "
                 "порт пропадает. Команды отключают только эти строки правил; затем переподключите "
                 "адаптер.",
             BrlttyFix(file, rules)});
    }
}

void PortDoctor::CheckModemManager(const std::string& numbers, const UsbIds& ids,
                                   std::vector<PortFinding>& findings) const {
    // The process table is the doctor's snapshot, so a ModemManager started after construction is
    // not noticed.
    if (!Processes.Running("ModemManager"))
        return;
    // udev's record of the device says what its rules did; the rules themselves say it for
    // a machine whose record is not readable, or an adapter plugged in before the rule.
    const auto properties = UdevProperties(Files, numbers);
    if (const auto ignore = properties.find("ID_MM_DEVICE_IGNORE");
        ignore != properties.end() && ignore->second == "1")
        return;
    // One rule must both name the adapter and set the variable; two rules that each do half do not
    // count.
    const bool ruled = std::any_of(Rules.begin(), Rules.end(), [&](const UdevRule& rule) {
        return RuleNamesAdapter(rule, ids) && RuleAssigns(rule, "ENV{ID_MM_DEVICE_IGNORE}", "1");
    });
    if (ruled)
        return;
    const bool packaged = FindAdapterChip(ids.Vendor) != nullptr;
    // Does not block: the service may take the port for a while, and a holder present at the time
    // is reported by CheckHolders.
    findings.push_back(
        {FindingCause::ModemManagerProbes, false,
         "ModemManager запущен, и ни одно правило udev не запрещает ему опрашивать этот адаптер (" +
             IdsText(ids) +
             "): только что подключённый адаптер он может занять на несколько секунд, посылая в порт "
             "AT-команды." +
             (packaged ? " То же правило ставит пакет tavrenix-udev." : ""),
         AddRuleCommand("ACTION!=\"remove\", SUBSYSTEM==\"tty\", ATTRS{idVendor}==\"" + Hex4(ids.Vendor) +
                        "\", ENV{ID_MM_DEVICE_IGNORE}=\"1\"") +
             "\n" + ReloadRules});
}

// The adapter's vendor must be one that FindAdapterChip knows, as the chip's driver name goes into
// the command and can go into the text.
PortFinding PortDoctor::PortlessAdapterFinding(const PortlessAdapter& portless) const {
    const std::string name = DescribeUsbAdapter(portless.Adapter);
    // A separate list lets CheckBrltty serve as a test here. A matching brltty rule is the more
    // specific cause and replaces the advice to load the driver; with rules in several files, only
    // the first file's finding is returned.
    std::vector<PortFinding> brltty;
    CheckBrltty(portless.Adapter.Ids, "адаптера " + name, brltty);
    if (!brltty.empty())
        return brltty.front();
    const KnownAdapterChip* chip = FindAdapterChip(portless.Adapter.Ids.Vendor);
    // An empty interface driver means that nothing has claimed the adapter; otherwise the text
    // names the driver that has.
    const std::string holder = portless.InterfaceDriver.empty()
                                   ? "драйвер " + std::string(chip->Driver) + " его не принял"
                                   : "его занял драйвер " + portless.InterfaceDriver;
    return {FindingCause::AdapterWithoutPort, true,
            "Адаптер " + name + " подключён, но порта у него нет: " + holder +
                ". После команды переподключите адаптер.",
            "sudo modprobe " + std::string(chip->Driver)};
}

std::vector<PortFinding> DiagnosePort(const std::string& portName) {
    // A new doctor reads the machine again, so the answer reflects the present state and each call
    // pays for the whole reading.
    return PortDoctor().Examine(portName).Findings;
}

// Keeps only the two causes that explain a busy port and joins their texts with spaces. Access,
// brltty and latency findings are left out.
std::string BusyPortCause(const std::string& portName) {
    std::string cause;
    for (const PortFinding& finding : DiagnosePort(portName)) {
        if (finding.Cause != FindingCause::HeldByProcess && finding.Cause != FindingCause::LeftExclusive)
            continue;
        cause += (cause.empty() ? "" : " ") + finding.Text;
        // Only this cause brings its command along; for a holding process the text already names
        // it and its pid.
        if (finding.Cause == FindingCause::LeftExclusive)
            cause += " " + finding.Fix;
    }
    return cause;
}

void InstallBusyPortCause() {
    // The registered function keeps no state, so the cause is looked up afresh each time it is
    // called.
    SetBusyPortCauseFinder(&BusyPortCause);
}
