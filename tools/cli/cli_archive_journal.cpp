// tavrenix-cli archive journal and archive export: a device's archived journal, in the
// lines of tavrenix-cli journal, and everything the archive keeps of a device as files.

#include <cstdio>
#include <filesystem>
#include <span>

#include "cli_archive.h"
#include "command.h"
#include "model/image_file.h"
#include "model/journal_table.h"
#include "model/outside_path.h"
#include "model/safe_file.h"
#include "model/utf8.h"
#include "model_commands.h"

const char* const ArchiveJournalUsage = "archive journal --device NAME [--descending] [--from YYYY-MM-DD "
                                        "--to YYYY-MM-DD] [--csv] [--archive ARCHIVE]"
                                        "  (the lines of tavrenix-cli journal)";
const char* const ArchiveExportUsage =
    "archive export --device NAME --out DIR [--archive ARCHIVE]"
    "  (DIR/journal.csv and DIR/config-N.img for each configuration version)";

namespace {

constexpr const char* JournalFile = "journal.csv";

// --from and --to, both or neither; false with `error` set.
bool ParseRange(const ArchiveArgs& args, std::optional<sLogRange>& range, std::string& error) {
    const std::optional<std::string> from = args.Value("--from"), to = args.Value("--to");
    if (!from && !to)
        return true;
    if (!from || !to) {
        error = "--from and --to go together";
        return false;
    }
    const std::optional<sCalendarDate> start = ParseCalendarDate(*from), end = ParseCalendarDate(*to);
    if (!start || !end) {
        error = std::string(start ? "--to" : "--from") + " needs a date YYYY-MM-DD";
        return false;
    }
    range = MakeLogRange(*start, *end);
    return true;
}

// Written whole beside the old export and renamed over it: a full disk leaves the last
// export as it was, not a file cut mid-line.
bool WriteTextFile(const std::filesystem::path& path, const std::string& text) {
    const std::optional<sFileError> failure =
        ReplaceFileWith(path, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    if (failure)
        std::fprintf(stderr, "tavrenix-cli: %s\n", DescribeFileError(*failure, path).c_str());
    return !failure;
}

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
    if (!ParseArchiveArgs(raw, {"--archive", "--device", "--from", "--to"}, {"--csv", "--descending"}, args,
                          error) ||
        !ParseRange(args, range, error))
        return UsageError(ArchiveJournalUsage, error);
    if (!args.Value("--device") || !args.Positional.empty())
        return UsageError(ArchiveJournalUsage, args.Positional.empty()
                                                   ? "--device NAME is needed"
                                                   : "unexpected argument '" + args.Positional[0] + "'");
    StderrReporter reporter;
    const std::optional<std::u16string> device = DeviceOption(args, reporter);
    auto archive = device ? OpenArchiveToRead(args, reporter) : nullptr;
    const auto events = archive ? archive->Journal(*device, range) : std::nullopt;
    if (!events)
        return ExitFailure;
    const LogOrder order = args.Has("--descending") ? LogOrder::Descending : LogOrder::Ascending;
    const std::vector<int> rows = SelectLogRows(*events, order, range);
    if (args.Has("--csv"))
        std::fputs(FormatLogCsv(*events, rows, ',').c_str(), stdout);
    else
        PrintLogRows(*events, rows);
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
    const std::u16string device = name.value_or(std::u16string());
    const auto events = archive ? archive->Journal(device) : std::nullopt;
    if (!events)
        return ExitFailure;
    const std::filesystem::path dir = *args.Value("--out");
    if (const std::optional<sFileError> refused = MakeFolderToWriteInto(dir)) {
        std::fprintf(stderr, "tavrenix-cli: %s\n", DescribeFileError(*refused, dir).c_str());
        return ExitFailure;
    }
    const std::vector<int> rows = SelectLogRows(*events, LogOrder::Ascending, std::nullopt);
    if (!WriteTextFile(dir / JournalFile, FormatLogCsv(*events, rows, ',')))
        return ExitFailure;
    std::printf("%s\n", (dir / JournalFile).c_str());
    if (!WriteConfigVersions(*archive, device, dir, reporter))
        return ExitFailure;
    return FinishOutput();
}
