// tavrenix-cli probe: the connect probe on its own, to check a port and a device.

#include <cstdio>

#include "command.h"
#include "link_session.h"
#include "model/result_text.h"
#include "model/utf8.h"

namespace {

constexpr const char* ProbeUsage =
    "probe --port NAME [--speed BPS] [--parity none|even|odd] [--stop-bits 1|2] [--address N]"
    " [--echo off|on|auto] [--trace FILE]  (prints the result; on failure on stderr, exit 1)";

// Returns the exit status so that a caller can print and leave in one statement; standard output
// stays free for the probe's result.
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

    TLinkSession session(options);
    if (!session.OpenTrace())
        return ExitFailure;
    const bool connected = session.Connect();
    // Closed before the outcome is looked at, so the trace is ended on the cancelled and failed
    // paths as well.
    const bool traced = session.CloseTrace();
    // Asked before `connected`, so that a probe cut short by a signal is reported as cancelled and
    // not as a failed connection.
    if (session.Interrupt().Raised())
        return session.ReportCancelled();
    if (!connected)
        return ExitFailure;
    std::printf("%s\n", ToUtf8(ResultMessage(ResultOk)).c_str());
    // Said only for automatic echo handling, where the user has not chosen the setting.
    if (options.Echo == EchoMode::Auto && session.Bus().Port().EchoOn)
        std::printf("line echo noticed: each request comes back before its answer; echo handling is on\n");
    // A trace that could not be finished fails the command even though the device answered and the
    // result is already printed.
    return traced ? ExitOk : ExitFailure;
}

const CliCommand Probe("probe", ProbeUsage, RunProbe);

} // namespace
