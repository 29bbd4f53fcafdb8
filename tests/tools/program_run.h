#pragma once

// Runs a built program as a user would: arguments, standard output and error captured,
// exit status. For the tool tests of the probe command and the simulator program.

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "support/scratch_dir.h"

extern char** environ;

struct ProgramRun {
    pid_t Pid = -1;
    int OutPipe = -1; // the program's standard output, when asked for as a pipe
    std::filesystem::path OutFile, ErrFile;
};

struct ProgramOutcome {
    int Status = -1; // exit status, or -1 when it did not exit normally
    std::string Out, Err;
};

inline std::string ReadWholeFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Starts `program` with `args`; standard error goes to a file in `dir`, standard output
// to a pipe (pipeOut) or a file.
inline ProgramRun StartProgram(const std::string& program, const std::vector<std::string>& args,
                               const std::filesystem::path& dir, bool pipeOut = false) {
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> pointers;
    for (std::string& arg : argv)
        pointers.push_back(arg.data());
    pointers.push_back(nullptr);

    ProgramRun run;
    run.OutFile = dir / "out";
    run.ErrFile = dir / "err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int fds[2] = {-1, -1};
    if (pipeOut && pipe2(fds, O_CLOEXEC) == 0) {
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        run.OutPipe = fds[0];
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, run.OutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
    }
    posix_spawn_file_actions_addopen(&actions, 2, run.ErrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (posix_spawn(&run.Pid, program.c_str(), &actions, nullptr, pointers.data(), environ) != 0)
        run.Pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (fds[1] >= 0)
        close(fds[1]);
    return run;
}

// The first line the program writes to its output pipe (blocks until it is there).
inline std::string ReadFirstLine(const ProgramRun& run) {
    std::string line;
    char c = 0;
    while (read(run.OutPipe, &c, 1) == 1 && c != '\n')
        line += c;
    return line;
}

inline ProgramOutcome WaitForProgram(ProgramRun& run) {
    ProgramOutcome outcome;
    int status = 0;
    if (run.Pid > 0 && waitpid(run.Pid, &status, 0) == run.Pid && WIFEXITED(status))
        outcome.Status = WEXITSTATUS(status);
    if (run.OutPipe >= 0) {
        char block[4096];
        ssize_t n = 0;
        while ((n = read(run.OutPipe, block, sizeof block)) > 0)
            outcome.Out.append(block, static_cast<size_t>(n));
        close(run.OutPipe);
        run.OutPipe = -1;
    } else {
        outcome.Out = ReadWholeFile(run.OutFile);
    }
    outcome.Err = ReadWholeFile(run.ErrFile);
    return outcome;
}

inline ProgramOutcome RunProgram(const std::string& program, const std::vector<std::string>& args,
                                 const std::filesystem::path& dir) {
    ProgramRun run = StartProgram(program, args, dir);
    return WaitForProgram(run);
}

// Waits for the program; one still running after `limit` is killed and reported as hung:
// a tool that waits for ever fails its test instead of stalling it.
inline ProgramOutcome WaitAtMost(ProgramRun& run, std::chrono::seconds limit, bool* hung) {
    const auto giveUp = std::chrono::steady_clock::now() + limit;
    *hung = false;
    siginfo_t info{};
    // WNOWAIT leaves the ended program to WaitForProgram, which collects its output.
    while (::waitid(P_PID, static_cast<id_t>(run.Pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == 0) {
        if (std::chrono::steady_clock::now() > giveUp) {
            ::kill(run.Pid, SIGKILL);
            *hung = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return WaitForProgram(run);
}
