#pragma once

#include <string>
#include <vector>

// A subcommand of tavrenix-cli. Each command's file registers itself with a static
// CliCommand, so main() needs to know none of them.
// Exit status: 0 success, 1 device or file error (message printed), 2 usage error.
struct CliCommand {
    using Runner = int (*)(const std::vector<std::string>& args);
    CliCommand(const char* name, const char* usage, Runner run);

    const char* Name;
    const char* Usage; // one line, after "tavrenix-cli "
    Runner Run;
};

const std::vector<const CliCommand*>& CliCommands();

constexpr int ExitOk = 0;
constexpr int ExitFailure = 1;
constexpr int ExitUsage = 2;
