// tavrenix-cli archive fleet: one line per device of the archive.

#include <cstdio>
#include <ctime>

#include "archive/archive_fleet.h"
#include "cli_archive.h"
#include "model/journal_table.h"
#include "model/utf8.h"
#include "model_commands.h"

// Prints a summary of each device in the archive, as tabbed lines or as CSV. RunArchiveFleet opens
// the store read-only, has ArchiveFleet compute the summaries, and turns each into a row of text
// with FieldsOf, which both output forms share. CSV starts with a title row; the tabbed form has
// none.
const char* const ArchiveFleetUsage =
    "archive fleet [--csv] [--archive ARCHIVE]  (name, last visit, days since "
    "it, events, configuration versions,"
    " last change, gaps, the newest gap)";

namespace {

// The titles match the fields of FieldsOf by position alone, so a column must be added, moved or
// removed in both.
const std::vector<std::u16string> FleetTitles = {
    u"name",        u"last visit", u"days since",       u"events",           u"configuration versions",
    u"last change", u"gaps",       u"newest gap after", u"newest gap before"};

// The date part of an ISO 8601 time.
std::u16string DateOf(const std::string& utc) {
    // "2024-03-05T10:00:00Z" gives "2024-03-05". Without a T, find returns npos and substr keeps
    // the whole text, so an empty time stays empty.
    return FromUtf8(utc.substr(0, utc.find('T')));
}

std::u16string Number(int64_t value) {
    return FromUtf8(std::to_string(value));
}

// Always returns nine fields. A missing day count or gap becomes empty text, which keeps the later
// columns in place.
std::vector<std::u16string> FieldsOf(const sFleetDevice& device) {
    return {device.Name,
            DateOf(device.LastVisit),
            device.DaysSinceLastVisit ? Number(*device.DaysSinceLastVisit) : u"",
            Number(device.Events),
            Number(device.ConfigVersions),
            DateOf(device.LastConfigChange),
            Number(device.Gaps),
            device.NewestGap ? FormatLogTime(device.NewestGap->After) : u"",
            device.NewestGap ? FormatLogTime(device.NewestGap->Before) : u""};
}

void PrintCsv(const std::vector<std::u16string>& fields) {
    // The views point into `fields`, which must outlive them; they are used only within this call.
    const std::vector<std::u16string_view> views(fields.begin(), fields.end());
    std::fputs(FormatCsvLine(views, ',').c_str(), stdout);
}

void PrintTabbed(const std::vector<std::u16string>& fields) {
    for (size_t n = 0; n < fields.size(); ++n) {
        if (n > 0)
            std::fputc('\t', stdout);
        PrintField(fields[n]);
    }
    std::fputc('\n', stdout);
}

} // namespace

int RunArchiveFleet(const std::vector<std::string>& raw) {
    ArchiveArgs args;
    std::string error;
    if (!ParseArchiveArgs(raw, {"--archive"}, {"--csv"}, args, error) || !args.Positional.empty())
        return UsageError(ArchiveFleetUsage, error.empty() ? "unexpected argument" : error);
    StderrReporter reporter;
    auto store = OpenArchiveStore(ArchivePath(args), ArchiveOpenMode::ReadOnly, &reporter);
    // The clock is read once and passed in, so all the day counts are reckoned from the same
    // moment.
    const auto fleet = store ? ArchiveFleet(*store, std::time(nullptr), &reporter) : std::nullopt;
    if (!fleet)
        return ExitFailure;
    const bool csv = args.Has("--csv");
    if (csv)
        PrintCsv(FleetTitles);
    for (const sFleetDevice& device : *fleet)
        (csv ? PrintCsv : PrintTabbed)(FieldsOf(device));
    return FinishOutput();
}
