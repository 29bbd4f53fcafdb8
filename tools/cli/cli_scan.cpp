// tavrenix-cli scan: finds the devices on a bus whose addresses or line settings are not
// known, by the connect probe at each combination asked for. Prints each device found as
// "address<TAB>speed<TAB>parity<TAB>stop bits", in the words the line options take, as soon
// as it answers; through a network gateway the line settings are the gateway's: "-".

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <sstream>

#include "cli_options.h"
#include "command.h"
#include "line_options.h"
#include "link/bus_scan.h"
#include "link_session.h"
#include "model/result_text.h"
#include "model_commands.h"
#include "terminal_progress.h"

namespace {

constexpr const char* ScanUsage =
    "scan --port NAME [--addresses 1-247] [--speeds 2400,...,115200|all] [--parity none,even,odd|all]"
    " [--stop-bits 1,2|all] [--echo off|on|auto] [--wait MS] [--trace FILE]"
    "  (defaults: every address and speed, no parity, 2 stop bits; prints address, speed, parity"
    " and stop bits of each device found; exit 1 when none answers)";
constexpr int MaxWaitMs = 60'000;

struct ScanOptions {
    LineOptions Line; // the port, the echo handling and the trace
    sScanPlan Plan;
};

// Empty items are kept so that the parsers can refuse them: "1,,5" gives "1", "" and "5". An empty
// text gives no items at all.
std::vector<std::string> SplitList(const std::string& text) {
    std::vector<std::string> items;
    std::stringstream stream(text);
    for (std::string item; std::getline(stream, item, ',');)
        items.push_back(item);
    // getline yields nothing after a final comma, so the empty item is added by hand; otherwise
    // "1,5," would pass as "1,5".
    if (!text.empty() && text.back() == ',')
        items.emplace_back();
    return items;
}

// Keeps the order of first mention and drops repeats, so that overlapping input does not ask for
// the same probe twice.
void AddOnce(std::vector<int32_t>& list, int32_t value) {
    if (std::find(list.begin(), list.end(), value) == list.end())
        list.push_back(value);
}

// "1-247", "1,5,10-20".
bool ParseAddresses(const std::string& text, std::vector<int32_t>& addresses) {
    // The list comes in filled with the default plan's addresses, which the user's choice must
    // replace and not extend.
    addresses.clear();
    for (const std::string& item : SplitList(text)) {
        const size_t dash = item.find('-');
        // With no dash, `dash` is npos and substr returns the whole item, so "7" becomes the range
        // 7 to 7. "10-20" gives 10 and 20, while "-5" fails on its empty first half.
        const std::optional<int> first = ParseNumber(item.substr(0, dash), MinScanAddress, MaxScanAddress);
        const std::optional<int> last =
            dash == std::string::npos ? first
                                      : ParseNumber(item.substr(dash + 1), MinScanAddress, MaxScanAddress);
        // A range written backwards, such as "20-10", is an error and is not swapped.
        if (!first || !last || *last < *first)
            return false;
        // Ranges may overlap: "1-5,3-7" gives 1 to 7, each once.
        for (int32_t address = *first; address <= *last; ++address)
            AddOnce(addresses, address);
    }
    return !addresses.empty();
}

// A list of option words (or of speeds), or "all" of them.
template <typename IndexOf>
bool ParseChoices(const std::string& text, size_t count, IndexOf indexOf, std::vector<int32_t>& indices) {
    // The result holds table indices, not the values typed. `indexOf` turns one word into its
    // index and returns false for an unknown word, which fails the whole list.
    indices.clear();
    // Recognised only as the entire text; inside a list, as in "all,even", it goes to `indexOf`
    // like other words.
    if (text == "all") {
        for (size_t i = 0; i < count; ++i)
            indices.push_back(static_cast<int32_t>(i));
        return true;
    }
    for (const std::string& item : SplitList(text)) {
        int32_t index = -1;
        if (!indexOf(item, index))
            return false;
        AddOnce(indices, index);
    }
    return !indices.empty();
}

bool ParseSpeed(const std::string& text, int32_t& index) {
    const std::optional<int> bitsPerSecond = ParseNumber(text, 1, 1'000'000);
    // The number limits only bound the parsing; the speed table decides. Text that is no number
    // and a speed the table lacks both end as a negative index.
    index = bitsPerSecond ? SpeedIndexOf(*bitsPerSecond) : -1;
    return index >= 0;
}

bool ApplyOption(const std::string& name, const std::string& value, ScanOptions& options,
                 std::string& error) {
    sScanPlan& plan = options.Plan;
    if (name == "--addresses") {
        // A failed parse can leave the list partly filled, but the error set here makes RunScan
        // stop before the plan is used.
        if (!ParseAddresses(value, plan.Addresses))
            error = "--addresses takes addresses and ranges from 1 to 247 (1-247, 1,5,10-20), not '" + value +
                    "'";
    } else if (name == "--speeds") {
        if (!ParseChoices(value, SpeedTable.size(), ParseSpeed, plan.SpeedIndices))
            error = "--speeds takes 'all' or speeds from " + SpeedList() + ", not '" + value + "'";
    } else if (name == "--parity") {
        // Binds the table of names, giving ParseChoices the two-argument form it calls; the stop
        // bits below do the same with theirs.
        const auto parity = [](const std::string& text, int32_t& index) {
            return IndexOfName(ParityNames, text, index);
        };
        if (!ParseChoices(value, ParityCount, parity, plan.ParityIndices))
            error = "--parity takes 'all' or none, even, odd, not '" + value + "'";
    } else if (name == "--stop-bits") {
        const auto stopBits = [](const std::string& text, int32_t& index) {
            return IndexOfName(StopBitsNames, text, index);
        };
        if (!ParseChoices(value, StopBitsCount, stopBits, plan.StopBitsIndices))
            error = "--stop-bits takes 'all' or 1, 2, not '" + value + "'";
    } else if (name == "--wait") {
        const std::optional<int> ms = ParseNumber(value, 1, MaxWaitMs);
        // Stored before the check; the zero put in for a bad value goes no further, because the
        // error ends the command.
        plan.Allowance = std::chrono::milliseconds(ms.value_or(0));
        if (!ms)
            error =
                "--wait takes milliseconds from 1 to " + std::to_string(MaxWaitMs) + ", not '" + value + "'";
    } else {
        error = "unexpected argument '" + name + "'";
    }
    // The result is read from `error`, so it must be empty on entry. That holds because
    // ParseScanOptions stops at the first failure.
    return error.empty();
}

// Only these go on to ParseLineOptions. --parity and --stop-bits are lists here, so they must stay
// with ApplyOption; the singular --speed and --address are refused there as unexpected.
bool IsLinkOption(const std::string& name) {
    return name == "--port" || name == "--echo" || name == "--trace";
}

bool ParseScanOptions(const std::vector<std::string>& args, ScanOptions& options, std::string& error) {
    std::vector<std::string>
        linkArgs; // the port, the echo handling and the trace, as every command takes them
    // Each scan option takes exactly one value, so the arguments are read in pairs. A stray word
    // shifts the pairing and is itself reported: in "foo --port X" the name of the first pair is
    // "foo".
    for (size_t i = 0; i < args.size(); i += 2) {
        if (i + 1 >= args.size()) {
            error = args[i].starts_with("--") ? args[i] + " needs a value"
                                              : "unexpected argument '" + args[i] + "'";
            return false;
        }
        if (IsLinkOption(args[i]))
            linkArgs.insert(linkArgs.end(), {args[i], args[i + 1]});
        else if (!ApplyOption(args[i], args[i + 1], options, error))
            return false;
    }
    std::vector<std::string> rest;
    if (!ParseLineOptions(linkArgs, options.Line, rest, error))
        return false;
    // Copied after the line options are parsed, since the plan carries its own port name and echo
    // mode for ScanBus.
    options.Plan.PortName = options.Line.Port;
    options.Plan.Echo = options.Line.Echo;
    return true;
}

void PrintFound(const sFoundDevice& device) {
    // The speed, parity and stop bits indices are looked up only for a serial line; the dashes
    // keep four columns in both cases.
    if (device.OverNetwork)
        std::printf("%d\t-\t-\t-\n", device.Address);
    else
        std::printf("%d\t%d\t%s\t%s\n", device.Address,
                    SpeedTable[static_cast<size_t>(device.SpeedIndex)].BitsPerSecond,
                    ParityNames[device.ParityIndex], StopBitsNames[device.StopBitsIndex]);
    // Each device as it answers: a scan may run for minutes, and a reader of the pipe waits.
    std::fflush(stdout);
}

int RunScan(const std::vector<std::string>& args) {
    ScanOptions options;
    // The defaults go in before parsing, so an option replaces just its own part of the plan and
    // the rest keeps the default.
    options.Plan = DefaultScanPlan({});
    std::string error;
    if (!ParseScanOptions(args, options, error))
        return UsageError(ScanUsage, error);

    TLinkSession session(options.Line);
    if (!session.OpenTrace())
        return ExitFailure;
    // Drawn on standard error, which leaves standard output with nothing but device lines for a
    // pipe to read.
    TerminalProgress progress(session.Interrupt().Link(), stderr, "probes");
    // The steady clock keeps the duration right when the system time is changed during a long
    // scan.
    const auto started = std::chrono::steady_clock::now();
    // PrintFound is handed in as the callback for found devices, so their lines are already out
    // before the outcome is judged, even if the scan is then cancelled or fails.
    const sScanOutcome outcome = ScanBus(session.Bus(), options.Plan, &progress, ScanText, PrintFound);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const bool traced = session.CloseTrace();
    // Comes before the checks, so a cancelled or failed scan also tells how many probes it made.
    std::fprintf(stderr, "scan: %lld probes in %.1f s, %zu found\n", static_cast<long long>(outcome.Probes),
                 seconds, outcome.Found.size());
    // Cancelling is checked first and an empty result last: "no device answered" is said only of a
    // scan that was neither cancelled nor ended by an error.
    if (outcome.Cancelled)
        return session.ReportCancelled();
    if (outcome.Result != ResultOk) {
        session.ReportResult(outcome.Result);
        return ExitFailure;
    }
    if (outcome.Found.empty()) {
        std::fputs("tavrenix-cli: no device answered\n", stderr);
        return ExitFailure;
    }
    // Devices were found, yet a trace that could not be finished still makes the exit status a
    // failure.
    return traced ? FinishOutput() : ExitFailure;
}

const CliCommand Scan("scan", ScanUsage, RunScan);

} // namespace
