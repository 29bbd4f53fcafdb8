#pragma once

// A pseudo-terminal as a killed program leaves it: a child process opens the terminal, locks
// it (flock), puts it in exclusive mode (TIOCEXCL), as the tool does, and is killed with SIGKILL, while this
// process keeps the master side open, as the simulator or a socat link does. `Live` keeps the child running
// instead: a program that holds the port now.

#include <csignal>
#include <fcntl.h>
#include <stdexcept>
#include <stdlib.h>
#include <string>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

class AbandonedTerminal {
  public:
    enum class Holder { Killed, Live };

    explicit AbandonedTerminal(bool exclusive = true, Holder holder = Holder::Killed) {
        Master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (Master < 0 || grantpt(Master) != 0 || unlockpt(Master) != 0)
            throw std::runtime_error("no pseudo-terminal");
        Path = ptsname(Master);
        // Everyone may open it, as a port of the user's group: only the exclusive mode stops
        // the user.
        if (chmod(Path.c_str(), 0666) != 0)
            throw std::runtime_error("cannot open the terminal to every user");
        int ready[2];
        if (pipe(ready) != 0)
            throw std::runtime_error("no pipe");
        Child = fork();
        if (Child == 0) {
            close(Master);
            close(ready[0]);
            const int fd = open(Path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
            const bool opened = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;
            const char said = opened && (!exclusive || ioctl(fd, TIOCEXCL) == 0) ? 'y' : 'n';
            (void)!write(ready[1], &said, 1);
            pause();
            _exit(0);
        }
        close(ready[1]);
        char said = 'n';
        const bool heard = read(ready[0], &said, 1) == 1;
        close(ready[0]);
        if (!heard || said != 'y')
            throw std::runtime_error("the child could not open the terminal");
        if (holder == Holder::Killed)
            Kill();
    }
    ~AbandonedTerminal() {
        Kill();
        close(Master);
    }
    AbandonedTerminal(const AbandonedTerminal&) = delete;
    AbandonedTerminal& operator=(const AbandonedTerminal&) = delete;

    const std::string& PortPath() const { return Path; }
    pid_t HolderPid() const { return Child; }

    // Asks the terminal itself (as root, who is not refused).
    bool Exclusive() const {
        const int fd = open(Path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        int exclusive = 0;
        const bool asked = fd >= 0 && ioctl(fd, TIOCGEXCL, &exclusive) == 0;
        if (fd >= 0)
            close(fd);
        if (!asked)
            throw std::runtime_error("cannot ask the terminal for its exclusive mode");
        return exclusive != 0;
    }

  private:
    void Kill() {
        if (Child <= 0)
            return;
        kill(Child, SIGKILL);
        waitpid(Child, nullptr, 0);
        Child = -1;
    }

    int Master = -1;
    std::string Path;
    pid_t Child = -1;
};
