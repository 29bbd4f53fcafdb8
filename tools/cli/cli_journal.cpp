// tavrenix-cli journal: the journal table of an image file, or straight from the device
// reading only what the journal needs, in the screen's order, date range and filters.

#include <cstdio>
#include <optional>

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
    " [--event start|stop] [--iso-time] [--csv]"
    "  (number, time, signal, event; tab-separated, or CSV with a header)";

struct JournalOptions {
    std::string Image;
    bool FromDevice = false; // --port: the device, not a file
    LineOptions Line;
    LogOrder Order = LogOrder::Ascending;
    std::optional<sCalendarDate> From, To;
    bool Csv = false;
    sLogFilter Filter;
    LogTimeStyle TimeStyle = LogTimeStyle::Journal;
};

// The filter options; false with `error` set on a bad value.
bool ParseFilterOption(const std::vector<std::string>& args, size_t& i, sLogFilter& filter,
                       std::string& error) {
    const std::string& arg = args[i];
    const std::string* value = i + 1 < args.size() ? &args[++i] : nullptr;
    if (arg == "--signal" && value) {
        filter.SignalPattern = FromUtf8(*value);
    } else if (arg == "--block" && value && ParseNumber(*value, 1, LastBlockAddress)) {
        filter.BlockAddress = static_cast<uint8_t>(*ParseNumber(*value, 1, LastBlockAddress));
    } else if (arg == "--event" && value && (*value == "start" || *value == "stop")) {
        filter.Event = *value == "start" ? LogEventFilter::Start : LogEventFilter::Stop;
    } else {
        error = arg + (arg == "--signal"  ? " needs a pattern"
                       : arg == "--block" ? " needs a block address 1..127"
                                          : " needs start or stop");
        return false;
    }
    return true;
}

// False with `error` set on a bad argument.
bool ParseJournalOptions(const std::vector<std::string>& all, JournalOptions& options, std::string& error) {
    options.FromDevice = NamesDevice(all);
    std::vector<std::string> args;
    if (!options.FromDevice)
        args = all;
    else if (!ParseLineOptions(all, options.Line, args, error))
        return false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--descending") {
            options.Order = LogOrder::Descending;
        } else if (arg == "--csv") {
            options.Csv = true;
        } else if (arg == "--iso-time") {
            options.TimeStyle = LogTimeStyle::Iso;
        } else if (arg == "--signal" || arg == "--block" || arg == "--event") {
            if (!ParseFilterOption(args, i, options.Filter, error))
                return false;
        } else if (arg == "--from" || arg == "--to") {
            std::optional<sCalendarDate> date =
                i + 1 < args.size() ? ParseCalendarDate(args[++i]) : std::nullopt;
            if (!date) {
                error = arg + " needs a date YYYY-MM-DD";
                return false;
            }
            (arg == "--from" ? options.From : options.To) = date;
        } else if (arg.starts_with("--") || !options.Image.empty() || options.FromDevice) {
            error = "unexpected argument '" + arg + "'";
            return false;
        } else {
            options.Image = arg;
        }
    }
    if (options.Image.empty() && !options.FromDevice)
        error = "no image file given";
    else if (options.From.has_value() != options.To.has_value())
        error = "--from and --to go together";
    return error.empty();
}

int RunJournal(const std::vector<std::string>& args) {
    JournalOptions options;
    std::string error;
    if (!ParseJournalOptions(args, options, error))
        return UsageError(JournalUsage, error);
    StderrReporter reporter;
    auto model = MakeModel(reporter);
    if (options.FromDevice) {
        const int status = ReadDecodingsFromDevice(*model, options.Line);
        if (status != ExitOk)
            return status;
    } else if (!LoadImageFile(*model, options.Image) || !model->DecodeLog()) {
        return ExitFailure;
    }
    model->SortLog();
    std::optional<sLogRange> range;
    if (options.From)
        range = MakeLogRange(*options.From, *options.To);
    const std::vector<int> rows =
        FilterLogRows(*model, SelectLogRows(model->Log(), options.Order, range), options.Filter);
    if (options.Csv)
        std::fputs(FormatLogCsv(model->Log(), rows, ',', options.TimeStyle).c_str(), stdout);
    else
        PrintLogRows(LogEvents(model->Log()), rows, options.TimeStyle);
    return FinishOutput();
}

const CliCommand Journal("journal", JournalUsage, RunJournal);

} // namespace
