#pragma once

// Which processes hold which device nodes: the open files of every process under
// /proc/<pid>/fd, and the locks in /proc/locks, which show a lock held on a port even
// by a process whose open files this user may not see.

#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

#include "system_files.h"

struct ProcessInfo {
    pid_t Pid = 0;
    std::string Name;        // /proc/<pid>/comm
    std::string CommandLine; // arguments joined by blanks
    std::optional<uid_t> Uid;
};

class ProcessTable {
  public:
    // Reads /proc once. This process itself is left out: it holds no port the doctor
    // is asked about, and the connection panel runs the doctor inside the program.
    explicit ProcessTable(const SystemFiles& files);

    // The processes that have the node `node` open or locked. Files are compared by
    // identity, not by name: a chroot sees the processes outside it, whose /dev/pts/0 is
    // another terminal than its own. A process that serves a pseudo-terminal (a simulator,
    // socat) keeps its other end and often the terminal itself open, which stops no one:
    // it counts only when it locked it.
    std::vector<ProcessInfo> HoldersOf(const struct stat& node, bool pseudoTerminal) const;
    // The first running process whose name is `name`.
    std::optional<ProcessInfo> Running(const std::string& name) const;
    // Processes whose open files could not be read (those of other users, without root).
    int HiddenCount() const { return Hidden; }

  private:
    struct Lock {
        pid_t Pid;
        unsigned Major, Minor;
        unsigned long Inode;
    };

    void ReadLocks(const SystemFiles& files);

    struct OpenFile {
        dev_t Device;
        ino_t Inode;
        size_t Process; // index into Processes
    };

    std::vector<ProcessInfo> Processes;
    std::vector<bool> ServesTerminals; // has the pseudo-terminal multiplexer open
    std::vector<OpenFile> OpenFiles;
    std::vector<Lock> Locks;
    int Hidden = 0;
    std::optional<pid_t> Self;
};
