/*
 * Takes one snapshot of /proc and answers from it which processes have a device node open or
 * locked. The constructor walks the process folders and fills a list of processes, a parallel list
 * of terminal-server flags and a list of open files that refer to their process by index;
 * ReadLocks then adds the locks. HoldersOf joins open files and locks by device and inode, and
 * Running searches the same processes by name. Both work on the stored lists alone, so seeing a
 * later state of the machine takes a new table.
 */
#include "port_holders.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <limits>
#include <sstream>
#include <sys/sysmacros.h>

namespace fs = std::filesystem;

namespace {

// The range is checked before the cast, because a number that fits unsigned long can be too large
// for pid_t. Entries of /proc such as "meminfo" fail in ParseDecimal, which is how the constructor
// picks out the process folders.
std::optional<pid_t> ParsePid(std::string_view text) {
    const auto number = ParseDecimal(text);
    if (!number || *number > static_cast<unsigned long>(std::numeric_limits<pid_t>::max()))
        return std::nullopt;
    return static_cast<pid_t>(*number);
}

std::string JoinedCommandLine(const SystemFiles& files, const fs::path& processDir) {
    std::string line = files.ReadText(processDir / "cmdline").value_or("");
    // The kernel ends arguments with a NUL, so the trailing ones go first and only those between
    // arguments become blanks: "socat\0-d\0" gives "socat -d".
    while (!line.empty() && line.back() == '\0')
        line.pop_back();
    std::replace(line.begin(), line.end(), '\0', ' ');
    return line;
}

std::optional<uid_t> ProcessUid(const SystemFiles& files, const fs::path& processDir) {
    std::istringstream lines(files.ReadText(processDir / "status").value_or(""));
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("Uid:")) {
            // The line holds several ids; the first is the real uid, and the extraction skips the
            // tab before it.
            std::istringstream fields(line.substr(4));
            unsigned real = 0;
            if (fields >> real)
                return real;
        }
    }
    return std::nullopt;
}

} // namespace

ProcessTable::ProcessTable(const SystemFiles& files) {
    const fs::path proc = files.At("/proc");
    // The text of this link is the reader's own pid. If it cannot be read, Self stays empty and
    // compares unequal to every pid, so no process is left out.
    Self = ParsePid(files.LinkText(proc / "self"));
    for (const std::string& entry : files.List(proc)) {
        const auto pid = ParsePid(entry);
        if (!pid || pid == Self)
            continue;
        const fs::path dir = proc / entry;
        ProcessInfo process{*pid, files.ReadLine(dir / "comm"), JoinedCommandLine(files, dir),
                            ProcessUid(files, dir)};
        std::error_code error;
        fs::directory_iterator fds(dir / "fd", error);
        // Other errors, such as a process that has just ended, are not counted as hidden. Either
        // way the process is still recorded below, so that a lock can be matched to its name.
        if (error == std::errc::permission_denied)
            ++Hidden;
        bool servesTerminals = false;
        for (fs::directory_iterator end; !error && fds != end; fds.increment(error)) {
            const std::string target = files.LinkText(fds->path());
            if (target.empty() || target.front() != '/')
                continue; // pipes, sockets and other files without a path
            const std::string machinePath = files.MachinePath(target);
            servesTerminals = servesTerminals || machinePath == "/dev/ptmx" || machinePath == "/dev/pts/ptmx";
            // stat follows the descriptor's link to the opened file itself, whatever its path
            // would mean here. Processes.size() is the index this process gets when it is appended
            // after the loop.
            struct stat st {};
            if (::stat(fds->path().c_str(), &st) == 0)
                OpenFiles.push_back({st.st_dev, st.st_ino, Processes.size()});
        }
        Processes.push_back(std::move(process));
        ServesTerminals.push_back(servesTerminals);
    }
    ReadLocks(files);
}

// Lines such as "1: FLOCK  ADVISORY  WRITE 1234 00:05:317 0 EOF": the holder's pid, then
// the device of the file system in hexadecimal and the node's inode.
void ProcessTable::ReadLocks(const SystemFiles& files) {
    std::istringstream lines(files.ReadText(files.At("/proc/locks")).value_or(""));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string number, kind, mode, access, pidText, file;
        if (!(fields >> number >> kind))
            continue;
        // A waiting request has an arrow after its number, "1: -> FLOCK ...", so the kind is read
        // again to keep the later fields in step.
        if (kind == "->" && !(fields >> kind))
            continue;
        if (!(fields >> mode >> access >> pidText >> file))
            continue;
        const std::vector<std::string> parts = SplitText(file, ':');
        // The pid -1 that the kernel prints for open file description locks does not parse as
        // unsigned, so such lines are dropped.
        const auto pid = ParsePid(pidText);
        if (parts.size() != 3 || !pid)
            continue;
        // Only the device numbers are hexadecimal: "08:10:317" is major 8, minor 16, inode 317.
        const auto major = ParseHex(parts[0]);
        const auto minor = ParseHex(parts[1]);
        const auto inode = ParseDecimal(parts[2]);
        if (major && minor && inode)
            Locks.push_back({*pid, *major, *minor, *inode});
    }
}

std::vector<ProcessInfo> ProcessTable::HoldersOf(const struct stat& node, bool pseudoTerminal) const {
    std::vector<ProcessInfo> holders;
    // A process can have several descriptors and a lock on one node; it is listed once, by pid.
    auto add = [&](const ProcessInfo& process) {
        const bool known = std::any_of(holders.begin(), holders.end(),
                                       [&](const ProcessInfo& held) { return held.Pid == process.Pid; });
        if (!known)
            holders.push_back(process);
    };
    for (const OpenFile& file : OpenFiles) {
        // st_dev is the file system the node lies on, not the device the node stands for. Terminal
        // servers are passed over only in this loop; the lock loop below still reports them.
        if (file.Device == node.st_dev && file.Inode == node.st_ino &&
            !(pseudoTerminal && ServesTerminals[file.Process]))
            add(Processes[file.Process]);
    }
    for (const Lock& lock : Locks) {
        // The lock list was not filtered when it was read, so this process has to be left out
        // here.
        if (lock.Pid == Self || lock.Major != major(node.st_dev) || lock.Minor != minor(node.st_dev) ||
            lock.Inode != node.st_ino)
            continue;
        const auto process = std::find_if(Processes.begin(), Processes.end(),
                                          [&](const ProcessInfo& p) { return p.Pid == lock.Pid; });
        add(process != Processes.end() ? *process : ProcessInfo{lock.Pid, "?", {}, {}});
    }
    return holders;
}

std::optional<ProcessInfo> ProcessTable::Running(const std::string& name) const {
    // The list follows the sorted folder names, which are compared as text: pid 1000 comes before
    // pid 999.
    for (const ProcessInfo& process : Processes) {
        if (process.Name == name)
            return process;
    }
    return std::nullopt;
}
