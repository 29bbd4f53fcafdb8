// tavrenix-cli probe: the connect probe on its own, to check a port and a device.

#include <cstdio>

#include "command.h"
#include "line_options.h"
#include "link/mbus.h"
#include "link/utf8.h"

namespace {

constexpr const char* ProbeUsage =
    "probe --port NAME [--speed BPS] [--parity none|even|odd] [--stop-bits 1|2] [--address N]"
    "  (prints the result; on failure on stderr, exit 1)";

int UsageError(const std::string& error) {
    std::fprintf(stderr, "tavrenix-cli: %s\nusage: tavrenix-cli %s\n", error.c_str(), ProbeUsage);
    return ExitUsage;
}

int RunProbe(const std::vector<std::string>& args) {
    LineOptions options;
    std::vector<std::string> rest;
    std::string error;
    if (!ParseLineOptions(args, options, rest, error))
        return UsageError(error);
    if (!rest.empty())
        return UsageError("unexpected argument '" + rest.front() + "'");

    TMBus bus;
    const int code = bus.Connect(options.Port, options.SpeedIndex, options.ParityIndex, options.StopBitsIndex,
                                 options.Address);
    const std::string message = ToUtf8(ResultMessage(code));
    if (code == ResultOk) {
        std::printf("%s\n", message.c_str());
        return ExitOk;
    }
    std::fprintf(stderr, "tavrenix-cli: %s\n", message.c_str());
    if (code == ResultOpenError && !bus.LastPortError().empty())
        std::fprintf(stderr, "tavrenix-cli: %s\n", bus.LastPortError().c_str());
    return ExitFailure;
}

const CliCommand Probe("probe", ProbeUsage, RunProbe);

} // namespace
