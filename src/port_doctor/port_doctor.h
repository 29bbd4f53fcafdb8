#pragma once

// The port doctor: why a serial port will not open, or will be slow, and the exact fix
// for each cause. It reads the machine's files and changes nothing; a pseudo-terminal nobody
// holds it opens only to ask whether it was left in exclusive mode.
//
//   for (const PortFinding& finding : DiagnosePort("ttyUSB0")) show(finding.Text, finding.Fix);

#include <filesystem>
#include <string>
#include <vector>

#include "port_holders.h"
#include "serial_devices.h"
#include "system_files.h"
#include "udev_rules.h"
#include "user_groups.h"

enum class FindingCause {
    NoSuchPort,           // no device node by that name
    NotInGroup,           // the node's group may open it, and the user is not in that group
    GroupSinceLaterLogin, // the user was added to the group after this session began
    NoGroupAccess,        // no group may open the node: only its owner, or with mode 000 only root
    HeldByProcess,        // another process has the port open or locked
    LeftExclusive,        // left in exclusive mode by a program that no longer runs
    BrlttyRule,           // a brltty rule is written for the adapter: brltty takes it away
    AdapterWithoutPort,   // an adapter of a usual chip is plugged in but got no port
    ModemManagerProbes,   // ModemManager runs and no rule keeps it off the adapter
    LatencyTimer,         // an FTDI adapter holds each answer back more than 1 ms
};

struct PortFinding {
    FindingCause Cause;
    bool Blocking;    // the port will not open (or will go away) until this is fixed
    std::string Text; // what is wrong, in Russian, as the screens and the terminal show it
    std::string Fix;  // the commands or the rule that fix it, one a line
};

struct PortReport {
    std::string Path;        // "/dev/ttyUSB0"; empty for an adapter that has no port
    std::string Description; // "FT232R USB UART (0403:6001, ftdi_sio)"
    std::string StableName;  // "/dev/serial/by-id/usb-FTDI_...-if00-port0", or empty
    std::vector<PortFinding> Findings;

    bool Blocked() const;
};

// The description of a network entry's report.
extern const char* const NetworkEntryDescription;

struct DoctorOptions {
    // The folder that stands for "/": only the tests give another one.
    std::filesystem::path Root = "/";
};

class PortDoctor {
  public:
    // Reads who the user is, the processes and the udev rules once.
    explicit PortDoctor(const DoctorOptions& options = {});

    // One port by the name the connection panel uses: "ttyUSB0", or a path such as
    // /dev/serial/by-id/... or /dev/pts/3. A network entry (tcp://, mbtcp://) has no serial
    // port to examine: its report holds no findings, the connection's own reason says it all.
    PortReport Examine(const std::string& portName) const;
    // Every serial port of the machine, then every adapter that has no port.
    std::vector<PortReport> ExamineMachine() const;
    // Processes whose open files this user could not see (another user's, without root):
    // a port one of them holds is not found.
    int HiddenProcesses() const { return Processes.HiddenCount(); }

  private:
    void CheckAccess(const std::string& node, const struct stat& st, const std::string& kernelName,
                     const std::optional<UsbIds>& usb, std::vector<PortFinding>& findings) const;
    void CheckHolders(const std::string& node, const struct stat& st, const std::optional<UsbIds>& usb,
                      std::vector<PortFinding>& findings) const;
    // `opened` is the node as this process opens it (under the doctor's root).
    void CheckLeftExclusive(const std::string& node, const std::string& opened, const struct stat& st,
                            std::vector<PortFinding>& findings) const;
    std::string GroupRightsFix(const std::string& node, const struct stat& st) const;
    // `adapter` names it for the text: "этого адаптера (1a86:7523)".
    void CheckBrltty(const UsbIds& ids, const std::string& adapter, std::vector<PortFinding>& findings) const;
    void CheckModemManager(const std::string& numbers, const UsbIds& ids,
                           std::vector<PortFinding>& findings) const;
    PortFinding PortlessAdapterFinding(const PortlessAdapter& portless) const;

    SystemFiles Files;
    PortUser User;
    ProcessTable Processes;
    std::vector<UdevRule> Rules;
};

// What stands in the way of opening `portName` on this machine, as the connection panel
// shows it under its error message.
std::vector<PortFinding> DiagnosePort(const std::string& portName);

// Who keeps a port that refused to open as busy, in the doctor's words: the processes that
// hold it, or exclusive mode left behind with its fix. Empty when neither is found.
std::string BusyPortCause(const std::string& portName);
// Makes BusyPortCause the link's busy-port finder (link/busy_port.h), so that every port
// refused as busy is said with its cause. Programs call it once at start-up.
void InstallBusyPortCause();
