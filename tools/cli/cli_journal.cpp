// tavrenix-cli journal: the journal table of an image file, in the screen's order and
// date range.

#include <cstdio>
#include <optional>

#include "command.h"
#include "link/utf8.h"
#include "model/journal_table.h"
#include "model_commands.h"

namespace {

constexpr const char* JournalUsage =
    "journal IMAGE [--descending] [--from YYYY-MM-DD --to YYYY-MM-DD] [--csv]"
    "  (number, time, signal, event; tab-separated, or CSV with a header)";

struct JournalOptions {
    std::string Image;
    LogOrder Order = LogOrder::Ascending;
    std::optional<sCalendarDate> From, To;
    bool Csv = false;
};

// False with `error` set on a bad argument.
bool ParseJournalOptions(const std::vector<std::string>& args, JournalOptions& options, std::string& error) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--descending") {
            options.Order = LogOrder::Descending;
        } else if (arg == "--csv") {
            options.Csv = true;
        } else if (arg == "--from" || arg == "--to") {
            std::optional<sCalendarDate> date =
                i + 1 < args.size() ? ParseCalendarDate(args[++i]) : std::nullopt;
            if (!date) {
                error = arg + " needs a date YYYY-MM-DD";
                return false;
            }
            (arg == "--from" ? options.From : options.To) = date;
        } else if (arg.starts_with("--") || !options.Image.empty()) {
            error = "unexpected argument '" + arg + "'";
            return false;
        } else {
            options.Image = arg;
        }
    }
    if (options.Image.empty())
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
    if (!model->LoadImageFile(options.Image) || !model->DecodeLog())
        return ExitFailure;
    model->SortLog();
    std::optional<sLogRange> range;
    if (options.From)
        range = MakeLogRange(*options.From, *options.To);
    const std::vector<int> rows = SelectLogRows(model->Log, options.Order, range);
    if (options.Csv)
        std::fputs(FormatLogCsv(model->Log, rows, ',').c_str(), stdout);
    else
        PrintLogRows(LogEvents(model->Log), rows);
    return FinishOutput();
}

const CliCommand Journal("journal", JournalUsage, RunJournal);

} // namespace
