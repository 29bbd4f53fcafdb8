// tavrenix-cli archive journal, archive runtime and archive export: a device's archived
// journal in the lines of tavrenix-cli journal, its analysis as tavrenix-cli runtime
// prints it, and everything the archive keeps of a device as files. The journal's rules
// read the archived history as they read an image (TArchive::History).

#include <cstdio>
#include <filesystem>
#include <span>

#include "cli_archive.h"
#include "cli_options.h"
#include "command.h"
#include "model/image_file.h"
#include "model/journal_analysis.h"
#include "model/journal_filter.h"
#include "model/journal_table.h"
#include "model/outside_path.h"
#include "model/safe_file.h"
#include "model/utf8.h"
#include "model_commands.h"

// Reads one device's archived history and writes it as journal lines, as a runtime analysis or as
// files in a folder. Each runner checks all its options first, then resolves the device name,
// opens the archive read-only and queries it, stopping at the first step that fails. Journal and
// runtime both start from History, but journal passes the date range to it while runtime applies
// the range in the analysis. Export reads the events with Journal instead and adds the stored
// image of each configuration version.
const char* const ArchiveJournalUsage =
    "archive journal --device NAME [--descending] [--from YYYY-MM-DD --to YYYY-MM-DD] [--signal PATTERN]"
    " [--block N] [--event start|stop] [--csv] [--archive ARCHIVE]  (the lines of tavrenix-cli journal;"
    " --block by the configuration of the device's latest image)";
const char* const ArchiveRuntimeUsage =
    "archive runtime --device NAME [--from YYYY-MM-DD --to YYYY-MM-DD] [--chatter-starts N]"
    " [--chatter-seconds W] [--csv] [--archive ARCHIVE]  (what tavrenix-cli runtime prints, over the"
    " device's whole archived history)";
const char* const ArchiveExportUsage =
    "archive export --device NAME --out DIR [--archive ARCHIVE]"
    "  (DIR/journal.csv and DIR/config-N.img for each configuration version)";

namespace {

constexpr const char* JournalFile = "journal.csv";

// --from and --to, both or neither; false with `error` set.
bool ParseRange(const ArchiveArgs& args, std::optional<sLogRange>& range, std::string& error) {
    // Neither option leaves `range` empty, which stands for the whole history.
    const std::optional<std::string> from = args.Value("--from"), to = args.Value("--to");
    if (!from && !to)
        return true;
    if (!from || !to) {
        error = "--from and --to go together";
        return false;
    }
    const std::optional<sCalendarDate> start = ParseCalendarDate(*from), end = ParseCalendarDate(*to);
    if (!start || !end) {
        // If both dates are bad, --from is the one named.
        error = std::string(start ? "--to" : "--from") + " needs a date YYYY-MM-DD";
        return false;
    }
    range = MakeLogRange(*start, *end);
    return true;
}

// --signal, --block and --event, as journal takes them; false with `error` set.
bool ParseFilter(const ArchiveArgs& args, sLogFilter& filter, std::string& error) {
    // An option that was not given leaves its part of the filter as it was, and the first bad
    // value ends the loop with its error.
    for (const char* option : {"--signal", "--block", "--event"}) {
        const std::optional<std::string> value = args.Value(option);
        if (value && !ParseFilterValue(option, &*value, filter, error))
            return false;
    }
    return true;
}

// The analysis options (cli_options.h) taken out of `raw`, the rest left in `rest`;
// false with `error` set.
bool TakeAnalysisOptions(const std::vector<std::string>& raw, AnalysisOptions& options,
                         std::vector<std::string>& rest, std::string& error) {
    // Arguments that are no analysis option keep their order in `rest`, so an option of the
    // archive still stands directly before its value when ParseArchiveArgs reads them.
    for (size_t i = 0; i < raw.size(); ++i) {
        const OptionTaken taken = TakeAnalysisOption(raw, i, options, error);
        if (taken == OptionTaken::Bad)
            return false;
        if (taken == OptionTaken::No)
            rest.push_back(raw[i]);
    }
    // Checks the options as a set once all are read, since a pair such as --from and --to cannot
    // be judged while one may still follow.
    error = AnalysisOptionsError(options);
    return error.empty();
}

// --device NAME alone, with no argument besides the options; false with `error` set.
bool CheckDeviceOnly(const ArchiveArgs& args, std::string& error) {
    // The result is whether `error` is empty, so it must be empty on entry. The callers run this
    // last in a chain of || that stops at the first failure.
    if (!args.Positional.empty())
        error = "unexpected argument '" + args.Positional[0] + "'";
    else if (!args.Value("--device"))
        error = "--device NAME is needed";
    return error.empty();
}

// Written whole beside the old export and renamed over it: a full disk leaves the last
// export as it was, not a file cut mid-line.
bool WriteTextFile(const std::filesystem::path& path, const std::string& text) {
    // The span covers exactly the text's bytes, without a terminating zero, and borrows them from
    // `text` for the call.
    const std::optional<sFileError> failure =
        ReplaceFileWith(path, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    if (failure)
        std::fprintf(stderr, "tavrenix-cli: %s\n", DescribeFileError(*failure, path).c_str());
    return !failure;
}

// Saves the image of each version, version 2 as config-2.img for example, and prints each path
// once its file is written. A failure stops the loop: files saved before it stay, and their paths
// are already printed.
bool WriteConfigVersions(TArchive& archive, const std::u16string& device, const std::filesystem::path& dir,
                         StderrReporter& reporter) {
    const auto versions = archive.ConfigVersions(device);
    if (!versions)
        return false;
    auto model = MakeModel(reporter);
    for (const sConfigVersionInfo& version : *versions) {
        const auto image = archive.ConfigVersionImage(device, version.Number);
        if (!image)
            return false;
        // One model is reused, each image replacing the last, so the save must come before the
        // next turn of the loop.
        model->HoldImage(*image, ImageOrigin::File);
        const std::filesystem::path path = dir / ("config-" + std::to_string(version.Number) + ".img");
        if (!SaveImageFile(*model, path))
            return false;
        std::printf("%s\n", path.c_str());
    }
    return true;
}

} // namespace

int RunArchiveJournal(const std::vector<std::string>& raw) {
    ArchiveArgs args;
    std::string error;
    std::optional<sLogRange> range;
    sLogFilter filter;
    // The order matters: ParseRange and ParseFilter read what ParseArchiveArgs has stored, and ||
    // stops at the first failure so that its message is the one shown.
    if (!ParseArchiveArgs(raw, {"--archive", "--device", "--from", "--to", "--signal", "--block", "--event"},
                          {"--csv", "--descending"}, args, error) ||
        !ParseRange(args, range, error) || !ParseFilter(args, filter, error) || !CheckDeviceOnly(args, error))
        return UsageError(ArchiveJournalUsage, error);
    StderrReporter reporter;
    const std::optional<std::u16string> device = DeviceOption(args, reporter);
    auto archive = device ? OpenArchiveToRead(args, reporter) : nullptr;
    const auto journal = archive ? archive->History(*device, range) : std::nullopt;
    if (!journal)
        return ExitFailure;
    const LogOrder order = args.Has("--descending") ? LogOrder::Descending : LogOrder::Ascending;
    const std::vector<sLogRecord> events = LogRowsOf(*journal);
    // The rows are indices into `events`, which comes from the same journal. Selection settles
    // range and order first, the filter then thins out that list, and both output forms print the
    // rows in the resulting order.
    const std::vector<int> rows = FilterLogRows(*journal, SelectLogRows(events, order, range), filter);
    if (args.Has("--csv"))
        std::fputs(FormatLogCsv(events, rows, ',').c_str(), stdout);
    else
        PrintLogRows(events, rows);
    return FinishOutput();
}

int RunArchiveRuntime(const std::vector<std::string>& raw) {
    AnalysisOptions analysis;
    std::vector<std::string> rest;
    ArchiveArgs args;
    std::string error;
    // The analysis options must be taken out first: ParseArchiveArgs is not told of --from, --to
    // or the chatter options here and would refuse them.
    if (!TakeAnalysisOptions(raw, analysis, rest, error) ||
        !ParseArchiveArgs(rest, {"--archive", "--device"}, {"--csv"}, args, error) ||
        !CheckDeviceOnly(args, error))
        return UsageError(ArchiveRuntimeUsage, error);
    StderrReporter reporter;
    const std::optional<std::u16string> device = DeviceOption(args, reporter);
    auto archive = device ? OpenArchiveToRead(args, reporter) : nullptr;
    // The whole history: a run begun before the range counts inside it, as in an image.
    const auto journal = archive ? archive->History(*device) : std::nullopt;
    if (!journal)
        return ExitFailure;
    PrintRuntime(AnalyseJournal(*journal, analysis.Range(), analysis.Chatter), args.Has("--csv"));
    return FinishOutput();
}

int RunArchiveExport(const std::vector<std::string>& raw) {
    ArchiveArgs args;
    std::string error;
    if (!ParseArchiveArgs(raw, {"--archive", "--device", "--out"}, {}, args, error))
        return UsageError(ArchiveExportUsage, error);
    if (!args.Value("--device") || !args.Value("--out") || !args.Positional.empty())
        return UsageError(ArchiveExportUsage, "--device NAME and --out DIR are needed");
    StderrReporter reporter;
    const std::optional<std::u16string> name = DeviceOption(args, reporter);
    auto archive = name ? OpenArchiveToRead(args, reporter) : nullptr;
    // A plain copy for the calls below. The empty fallback is never used for a query, because a
    // missing name also means a null archive and the return that follows.
    const std::u16string device = name.value_or(std::u16string());
    // The journal is read before the folder is made, so a refused name or an archive that cannot
    // be read leaves no new folder.
    const auto events = archive ? archive->Journal(device) : std::nullopt;
    if (!events)
        return ExitFailure;
    const std::filesystem::path dir = *args.Value("--out");
    if (const std::optional<sFileError> refused = MakeFolderToWriteInto(dir)) {
        std::fprintf(stderr, "tavrenix-cli: %s\n", DescribeFileError(*refused, dir).c_str());
        return ExitFailure;
    }
    const std::vector<int> rows = SelectLogRows(*events, LogOrder::Ascending, std::nullopt);
    // The journal comes first and its path is printed as soon as it is written. If a configuration
    // image fails afterwards, the command returns failure but journal.csv remains.
    if (!WriteTextFile(dir / JournalFile, FormatLogCsv(*events, rows, ',')))
        return ExitFailure;
    std::printf("%s\n", (dir / JournalFile).c_str());
    if (!WriteConfigVersions(*archive, device, dir, reporter))
        return ExitFailure;
    return FinishOutput();
}
