// tavrenix-cli journal: the journal table of an image file, or straight from the device
// reading only what the journal needs, in the screen's order, date range and filters; with
// --follow it then goes on printing each event the device logs (cli_follow.h).

#include <chrono>
#include <cstdio>
#include <optional>

#include "cli_follow.h"
#include "cli_options.h"
#include "command.h"
#include "device_decodings.h"
#include "model/image_file.h"
#include "model/journal_filter.h"
#include "model/journal_table.h"
#include "model/utf8.h"
#include "model_commands.h"

namespace {

constexpr const char* JournalUsage =
    "journal (IMAGE | --port NAME [--speed BPS] [--parity none|even|odd] [--stop-bits 1|2] [--address N]"
    " [--echo off|on|auto] [--trace FILE]) [--descending] [--from YYYY-MM-DD --to YYYY-MM-DD] [--signal "
    "PATTERN] [--block N]"
    " [--event start|stop] [--iso-time] [--csv] [--follow [--interval MS]]"
    "  (number, time, signal, event; tab-separated, or CSV with a header; --follow, with --port:"
    " then each new event as the device logs it, polled every MS, 1000 by default)";

struct JournalOptions {
    std::string Image;
    bool FromDevice = false; // --port: the device, not a file
    LineOptions Line;
    LogOrder Order = LogOrder::Ascending;
    // After a successful parse both dates are set or both are empty, and OutputOf relies on that
    // pairing.
    std::optional<sCalendarDate> From, To;
    bool Csv = false;
    sLogFilter Filter;
    LogTimeStyle TimeStyle = LogTimeStyle::Journal;
    bool Follow = false;
    // Stays empty until --interval is read, so FollowError can tell an interval that was given
    // from the default, which RunJournal fills in later.
    std::optional<int> IntervalMs;
};

// The filter options, with their values; false with `error` set on a bad value.
bool ParseFilterOption(const std::vector<std::string>& args, size_t& i, sLogFilter& filter,
                       std::string& error) {
    const std::string& option = args[i];
    // Stepping `i` onto the value makes the caller's loop pass over it. The next word is taken
    // whatever it looks like: in "--signal --csv" the pattern is "--csv". An option at the end of
    // the line passes null, which ParseFilterValue turns into an error.
    return ParseFilterValue(option, i + 1 < args.size() ? &args[++i] : nullptr, filter, error);
}

bool ParseInterval(const std::vector<std::string>& args, size_t& i, JournalOptions& options,
                   std::string& error) {
    // A missing value becomes an empty string, which ParseNumber refuses, so one message covers
    // both a missing and a bad interval.
    const std::string value = i + 1 < args.size() ? args[++i] : std::string();
    options.IntervalMs = ParseNumber(value, LeastFollowIntervalMs, MostFollowIntervalMs);
    if (!options.IntervalMs)
        error = "--interval must be a number of milliseconds from " + std::to_string(LeastFollowIntervalMs) +
                " to " + std::to_string(MostFollowIntervalMs) + ", not '" + value + "'";
    return options.IntervalMs.has_value();
}

// The combinations that make no sense; empty when none.
std::string FollowError(const JournalOptions& options) {
    // With both mistakes made, an image file is reported before a lone --interval, since only one
    // message is returned.
    if (options.Follow && !options.FromDevice)
        return "--follow needs --port: an image file does not change while it is read";
    if (options.IntervalMs && !options.Follow)
        return "--interval goes with --follow";
    return {};
}

// False with `error` set on a bad argument.
bool ParseJournalOptions(const std::vector<std::string>& all, JournalOptions& options, std::string& error) {
    // Decided before anything is parsed, because it chooses the parser. With a device,
    // ParseLineOptions takes the line settings and leaves the rest in `args`; with an image file
    // every word stays in `args`, so "--speed 9600" ends as an unexpected argument.
    options.FromDevice = NamesDevice(all);
    std::vector<std::string> args;
    if (!options.FromDevice)
        args = all;
    else if (!ParseLineOptions(all, options.Line, args, error))
        return false;
    for (size_t i = 0; i < args.size(); ++i) {
        // A reference to the element, not to the position: `arg` still names the option after a
        // value has moved `i` on.
        const std::string& arg = args[i];
        if (arg == "--descending") {
            options.Order = LogOrder::Descending;
        } else if (arg == "--csv") {
            options.Csv = true;
        } else if (arg == "--iso-time") {
            options.TimeStyle = LogTimeStyle::Iso;
        } else if (arg == "--follow") {
            options.Follow = true;
        } else if (arg == "--interval") {
            if (!ParseInterval(args, i, options, error))
                return false;
        } else if (arg == "--signal" || arg == "--block" || arg == "--event") {
            if (!ParseFilterOption(args, i, options.Filter, error))
                return false;
        } else if (arg == "--from" || arg == "--to") {
            // A missing value and a malformed date both end as nullopt and share one message.
            std::optional<sCalendarDate> date =
                i + 1 < args.size() ? ParseCalendarDate(args[++i]) : std::nullopt;
            if (!date) {
                error = arg + " needs a date YYYY-MM-DD";
                return false;
            }
            (arg == "--from" ? options.From : options.To) = date;
        } else if (arg.starts_with("--") || !options.Image.empty() || options.FromDevice) {
            // Reached by an unknown option, by a second image name, and by a bare word when the
            // journal comes from the device.
            error = "unexpected argument '" + arg + "'";
            return false;
        } else {
            options.Image = arg;
        }
    }
    // These checks wait for the whole line because options may come in any order: "--interval 500
    // --follow" is as good as the reverse.
    if (options.Image.empty() && !options.FromDevice)
        error = "no image file given";
    else if (options.From.has_value() != options.To.has_value())
        error = "--from and --to go together";
    else
        error = FollowError(options);
    return error.empty();
}

sJournalOutput OutputOf(const JournalOptions& options) {
    sJournalOutput output;
    output.Order = options.Order;
    // Testing From alone is enough only because ParseJournalOptions refuses one date without the
    // other; otherwise `*options.To` would read an empty optional.
    if (options.From)
        output.Range = MakeLogRange(*options.From, *options.To);
    output.Filter = options.Filter;
    output.Csv = options.Csv;
    output.TimeStyle = options.TimeStyle;
    return output;
}

int RunJournal(const std::vector<std::string>& args) {
    JournalOptions options;
    std::string error;
    if (!ParseJournalOptions(args, options, error))
        return UsageError(JournalUsage, error);
    // A watch leaves here before a model is made, as FollowJournal does its own reading and
    // printing and gives the exit status.
    if (options.Follow)
        return FollowJournal(options.Line, OutputOf(options),
                             std::chrono::milliseconds(options.IntervalMs.value_or(DefaultFollowIntervalMs)));
    // Declared before the model so that it is destroyed after it, since the model needs its
    // reporter for its whole life.
    StderrReporter reporter;
    auto model = MakeModel(reporter);
    if (options.FromDevice) {
        // The status of a failed reading is passed on unchanged, so the causes it tells apart
        // reach the shell.
        const int status = ReadDecodingsFromDevice(*model, options.Line);
        if (status != ExitOk)
            return status;
    } else if (!LoadImageFile(*model, options.Image) || !model->DecodeLog()) {
        return ExitFailure;
    }
    // PrintJournal takes a const model and expects its journal sorted, so the sorting has to come
    // first.
    model->SortLog();
    PrintJournal(*model, OutputOf(options));
    return FinishOutput();
}

const CliCommand Journal("journal", JournalUsage, RunJournal);

} // namespace

void PrintJournal(const TUdz& model, const sJournalOutput& output) {
    // Order and date range pick the row numbers first, then the filter thins them out. The log
    // itself is not rearranged, and both output forms below print the same rows.
    const std::vector<int> rows =
        FilterLogRows(model, SelectLogRows(model.Log(), output.Order, output.Range), output.Filter);
    if (output.Csv)
        std::fputs(FormatLogCsv(model.Log(), rows, ',', output.TimeStyle).c_str(), stdout);
    else
        PrintLogRows(LogEvents(model.Log()), rows, output.TimeStyle);
}
