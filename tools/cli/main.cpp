/*
 * Collects the commands registered during static initialisation and runs the one whose name equals
 * the first argument, passing it the arguments after the name and returning its exit status.
 */
#include <cstdio>
#include <cstring>

#include "command.h"
#include "port_doctor/port_doctor.h"
#include "tavrenix_version.h"

namespace {

// A function-local static is built on first use, so commands in other files can register before
// main() whatever the initialisation order.
std::vector<const CliCommand*>& Registry() {
    static std::vector<const CliCommand*> commands;
    return commands;
}

void PrintUsage() {
    std::fputs("usage:\n", stderr);
    for (const CliCommand* command : CliCommands())
        std::fprintf(stderr, "  tavrenix-cli %s\n", command->Usage);
    std::fputs("  tavrenix-cli --version\n", stderr);
}

} // namespace

// The registry keeps this pointer, so a command needs static lifetime.
CliCommand::CliCommand(const char* name, const char* usage, Runner run) : Name(name), Usage(usage), Run(run) {
    Registry().push_back(this);
}

const std::vector<const CliCommand*>& CliCommands() {
    return Registry();
}

int main(int argc, char** argv) {
    if (argc < 2) {
        PrintUsage();
        return ExitUsage;
    }
    if (std::strcmp(argv[1], "--version") == 0 && argc == 2) {
        std::printf("tavrenix-cli %s\n", TavrenixVersion);
        return ExitOk;
    }
    InstallBusyPortCause();
    for (const CliCommand* command : CliCommands()) {
        if (std::strcmp(argv[1], command->Name) == 0)
            return command->Run(std::vector<std::string>(argv + 2, argv + argc));
    }
    PrintUsage();
    return ExitUsage;
}
