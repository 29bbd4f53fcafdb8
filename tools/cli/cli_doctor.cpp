// tavrenix-cli doctor: why a port will not open, with the fix for each cause.

#include <cstdio>
#include <unistd.h>

#include "command.h"
#include "link/network_entry.h"
#include "link/serial_port.h"
#include "model/system_reason.h"
#include "port_doctor/exclusive_mode.h"
#include "port_doctor/port_doctor.h"

namespace {

// The parser also accepts --root, which is left out here because it serves the tests.
constexpr const char* DoctorUsage =
    "doctor [--port NAME | --release PORT]  (every serial port, or one; the fix "
    "for each finding; exit 1 when a port is blocked. --release clears the "
    "exclusive mode a killed program left on PORT: as root)";

// An empty Port or Release means the option was not given. The parser refuses empty values, so the
// two cases cannot be confused.
struct DoctorArguments {
    std::string Port;
    std::string Release;
    // A folder standing for "/": for the tests, which build a small machine of files.
    std::string Root = "/";
};

// Returns the exit code along with printing, so that the caller can end with a single return.
int DoctorUsageError(const std::string& error) {
    std::fprintf(stderr, "tavrenix-cli: %s\nusage: tavrenix-cli %s\n", error.c_str(), DoctorUsage);
    return ExitUsage;
}

// The option's name picks the field its value goes into, and a null pointer marks an unknown
// argument. An option given twice overwrites the first value: "--port A --port B" leaves B. On
// false, error is set and parsed may be partly filled.
bool ParseDoctorArguments(const std::vector<std::string>& args, DoctorArguments& parsed, std::string& error) {
    for (size_t i = 0; i < args.size(); ++i) {
        std::string* value = args[i] == "--port"      ? &parsed.Port
                             : args[i] == "--release" ? &parsed.Release
                             : args[i] == "--root"    ? &parsed.Root
                                                      : nullptr;
        if (value == nullptr) {
            error = "unexpected argument '" + args[i] + "'";
            return false;
        }
        // Only a missing or empty value is refused; the next argument is otherwise taken as it
        // stands, so "--port --release" makes "--release" the port.
        if (i + 1 >= args.size() || args[i + 1].empty()) {
            error = args[i] + " needs a value";
            return false;
        }
        *value = args[++i];
    }
    // Checked after the loop, so the order of the two options does not matter.
    if (!parsed.Port.empty() && !parsed.Release.empty()) {
        error = "--port and --release do not go together";
        return false;
    }
    return true;
}

void PrintReport(const PortReport& report) {
    const std::string title = report.Path.empty() ? "(порта нет)" : report.Path;
    if (report.Description.empty())
        std::printf("%s\n", title.c_str());
    else
        std::printf("%s — %s\n", title.c_str(), report.Description.c_str());
    if (!report.StableName.empty())
        std::printf("  постоянное имя: %s\n", report.StableName.c_str());
    for (const PortFinding& finding : report.Findings) {
        std::printf("  [%s] %s\n", finding.Blocking ? "мешает" : "совет", finding.Text.c_str());
        // A fix may hold several commands or steps, one a line; splitting it indents each of them
        // alike under its finding.
        for (const std::string& line : SplitText(finding.Fix, '\n'))
            std::printf("      %s\n", line.c_str());
    }
    // A network entry has no serial port to find an obstacle at.
    if (report.Findings.empty() && !IsNetworkEntry(report.Path))
        std::printf("  препятствий не найдено\n");
}

// Refuses a port that a running program holds: its exclusive mode is that program's, and
// clearing it would let a second program in on the line it is using.
int ReleasePort(const PortDoctor& doctor, const std::string& port) {
    // The examination comes first because its findings tell whether a process holds the port; one
    // such finding ends the command before the exclusive mode is touched.
    const PortReport report = doctor.Examine(port);
    for (const PortFinding& finding : report.Findings) {
        if (finding.Cause == FindingCause::HeldByProcess) {
            std::fprintf(stderr, "tavrenix-cli: %s: not released: %s\n", report.Path.c_str(),
                         finding.Text.c_str());
            return ExitFailure;
        }
    }
    std::string error;
    if (!ReleaseExclusiveMode(SerialPort::DevicePath(port), error)) {
        // Only root opens a terminal left exclusive.
        const std::string hint =
            geteuid() == 0 ? "" : "; as root: sudo tavrenix-cli doctor --release " + port;
        // The hint to use sudo is added only when the effective user is not root, since root would
        // gain nothing from it.
        std::fprintf(stderr, "tavrenix-cli: %s%s\n", ReasonInRussian(error).c_str(), hint.c_str());
        return ExitFailure;
    }
    std::printf("Монопольный режим порта %s снят.\n", report.Path.c_str());
    // The mode is already cleared at this point; a failure here means only that the message could
    // not be written.
    return std::fflush(stdout) == 0 ? ExitOk : ExitFailure;
}

// --release is a separate path that returns before any report is printed. Otherwise the reports of
// one port or of the whole machine are gathered first, then printed, and the exit code is drawn
// from them.
int RunDoctor(const std::vector<std::string>& args) {
    DoctorArguments arguments;
    std::string error;
    if (!ParseDoctorArguments(args, arguments, error))
        return DoctorUsageError(error);

    const PortDoctor doctor(DoctorOptions{arguments.Root});
    if (!arguments.Release.empty())
        return ReleasePort(doctor, arguments.Release);
    std::vector<PortReport> reports;
    if (arguments.Port.empty())
        reports = doctor.ExamineMachine();
    else
        reports.push_back(doctor.Examine(arguments.Port));
    // Only the examination of the whole machine can come back empty, as a named port puts in
    // exactly one report.
    if (reports.empty())
        std::printf("Последовательных портов нет.\n");

    // One blocked port among several makes the exit code a failure, yet the loop goes on so that
    // the remaining ports are reported too.
    bool blocked = false;
    for (const PortReport& report : reports) {
        PrintReport(report);
        blocked = blocked || report.Blocked();
    }
    // Asked after the examinations. The suggested command repeats --port when one was given, so
    // that the run as root looks at the same port.
    if (doctor.HiddenProcesses() > 0) {
        const std::string port = arguments.Port.empty() ? "" : " --port " + arguments.Port;
        std::printf("Открытые файлы процессов других пользователей (%d) не видны; чтобы проверить и их: "
                    "sudo tavrenix-cli doctor%s\n",
                    doctor.HiddenProcesses(), port.c_str());
    }
    // stdout may be buffered, so a full disk or a closed pipe can show up only at this flush;
    // without it a lost report could still end with success.
    if (std::fflush(stdout) != 0)
        return ExitFailure;
    return blocked ? ExitFailure : ExitOk;
}

const CliCommand Doctor("doctor", DoctorUsage, RunDoctor);

} // namespace
