// tavrenix-cli archive: the journal archive across visits, in a file or on a PostgreSQL
// server. This file holds the command, its options and the subcommands init, add, devices
// and gaps; journal, runtime, export and diff have files of their own.

#include "cli_archive.h"

#include <cstdio>
#include <filesystem>

#include "command.h"
#include "model/image_file.h"
#include "model/journal_table.h"
#include "model/utf8.h"
#include "model_commands.h"

namespace {

// Runs one archive subcommand per call: RunArchive looks up the first argument in a table and
// hands the remaining ones to the runner it finds, whose return value becomes its own. A runner
// parses its options, checks them before it opens an archive, then prints its result to standard
// output and ends through FinishOutput. Options, reporter and archive are locals of the runner, so
// nothing passes from one call to the next. The runners for add and init may create the archive,
// while those for devices and gaps open it read-only. The option helpers at the end serve the
// runners in the other files too.
constexpr const char* ArchiveUsage =
    "archive init|add|devices|journal|runtime|gaps|diff|export|sync|fleet ... [--archive ARCHIVE]"
    "  (ARCHIVE: a file, postgresql://... or service=NAME;"
    " tavrenix-cli archive alone lists them)";
constexpr const char* InitUsage =
    "archive init [--archive ARCHIVE]  (makes the archive, or brings it to this version's schema)";
constexpr const char* AddUsage = "archive add IMAGE --device NAME [--archive ARCHIVE]";
constexpr const char* DevicesUsage =
    "archive devices [--archive ARCHIVE]  (name, events, images, configuration "
    "versions, first and last event)";
constexpr const char* GapsUsage = "archive gaps --device NAME [--archive ARCHIVE]";

// This list is separate from the table in RunArchive, so a new subcommand needs an entry in both.
// Everything goes to standard error, which keeps standard output empty for a script that reads it.
void PrintArchiveUsage() {
    std::fputs("usage:\n", stderr);
    for (const char* usage :
         {InitUsage, AddUsage, DevicesUsage, ArchiveJournalUsage, ArchiveRuntimeUsage, GapsUsage,
          ArchiveDiffUsage, ArchiveExportUsage, ArchiveSyncUsage, ArchiveFleetUsage})
        std::fprintf(stderr, "  tavrenix-cli %s\n", usage);
    std::fprintf(stderr, "The archive is %s unless --archive names another.\n", DefaultArchivePath().c_str());
    // Credentials only through libpq's own means: an option would leave a password in the
    // shell's history and in every process listing.
    std::fputs("ARCHIVE is a file, or a PostgreSQL server by libpq's connection string: "
               "postgresql://HOST/DATABASE?sslmode=verify-full&sslrootcert=FILE, postgres://..., "
               "or service=NAME (a section of ~/.pg_service.conf). Passwords come from ~/.pgpass "
               "or PGPASSFILE, never from an option.\n",
               stderr);
}

// An absent time prints nothing. The caller still writes its tab, so the column stays in place as
// an empty field.
void PrintTime(const std::optional<sLogTime>& time) {
    if (time)
        PrintField(FormatLogTime(*time));
}

void PrintGap(const sArchiveGap& gap) {
    PrintField(GapText(gap));
    std::fputc('\n', stdout);
}

// Without a name the tool proposes one, from the archive when it knows the
// configuration, else from the configuration alone, and leaves the choice to the user.
int ProposeName(const ArchiveArgs& args, const std::vector<uint8_t>& image) {
    std::u16string proposal = ProposeDeviceName(ConfigBlocksOf(image));
    const std::string archivePath = ArchivePath(args);
    // A file that does not exist yet is not opened: on a first add, the read-only open would only
    // complain about a missing archive. A server has no file to test, so it is always tried.
    if (ArchiveEngineOf(archivePath) != ArchiveEngine::Sqlite || std::filesystem::exists(archivePath)) {
        StderrReporter reporter;
        // The archive can only improve the proposal. If it does not open, or does not know the
        // image, value_or and the untouched variable keep the name made from the configuration
        // alone.
        if (auto archive = OpenArchiveToRead(args, reporter))
            proposal = archive->ProposeDeviceName(image).value_or(proposal);
    }
    return UsageError(AddUsage,
                      "name the device with --device; proposed from its configuration: --device \"" +
                          ToUtf8(proposal) + "\"");
}

// Reports one add on standard output. An image that was archived before ends the report early,
// without event counts or gaps; otherwise the summary line comes first and each new gap follows on
// a line of its own.
void PrintAdded(const std::u16string& device, const sArchiveAdd& added) {
    if (added.AlreadyArchived) {
        std::printf("nothing added: this image is in the archive already (configuration version %d)\n",
                    added.ConfigVersion);
        return;
    }
    std::printf("%d new events, %d already archived", added.NewEvents, added.KnownEvents);
    if (added.SkippedRecords > 0)
        std::printf(", %d records that are no events skipped", added.SkippedRecords);
    std::fputs(" for \"", stdout);
    // The name is UTF-16, which printf's %s cannot take, so the sentence is split around
    // PrintField and the closing quote opens the next piece.
    PrintField(device);
    std::printf("\"%s; configuration version %d%s\n", added.NewDevice ? " (a new device)" : "",
                added.ConfigVersion, added.NewConfigVersion ? " (new)" : "");
    for (const sArchiveGap& gap : added.NewGaps)
        PrintGap(gap);
}

// Works from the cheapest check to the lasting effect: arguments, device name, image file, and
// only then the archive's folder and the archive itself. A failure in an earlier step returns
// before anything is created.
int RunAdd(const std::vector<std::string>& raw) {
    ArchiveArgs args;
    std::string error;
    if (!ParseArchiveArgs(raw, {"--archive", "--device"}, {}, args, error))
        return UsageError(AddUsage, error);
    if (args.Positional.size() != 1)
        return UsageError(AddUsage,
                          args.Positional.empty() ? "no image file given" : "expected one image file");
    StderrReporter reporter;
    // The name first: a refused one must not leave a new archive or folder behind.
    std::optional<std::u16string> device;
    // The assignment inside the condition runs only when the option was given. An empty device
    // after this line therefore means that no name was given, never that one was refused.
    if (args.Value("--device") && !(device = DeviceOption(args, reporter)))
        return ExitFailure;
    auto model = MakeModel(reporter);
    if (!LoadImageFile(*model, args.Positional[0]))
        return ExitFailure;
    // A copy of the model's bytes in a vector, the form that both ProposeName and AddImage are
    // given.
    const std::vector<uint8_t> image(model->ImageBytes().begin(), model->ImageBytes().end());
    // This comes after the image is loaded because the proposal is derived from its configuration.
    // It ends as a usage error and adds nothing.
    if (!device)
        return ProposeName(args, image);
    const std::string path = ArchivePath(args);
    // Only the default archive gets its folder made. For a path named with --archive no folder is
    // made here, so a mistyped path does not leave new directories behind.
    if (UsesDefaultArchive(args) && !MakeArchiveFolder(path, &reporter))
        return ExitFailure;
    auto archive = TArchive::Open(path, TArchive::OpenMode::CreateIfMissing, &reporter);
    if (!archive)
        return ExitFailure;
    const std::optional<sArchiveAdd> added = archive->AddImage(*device, image);
    if (!added)
        return ExitFailure;
    PrintAdded(*device, *added);
    // Also reached when the image was archived already, so repeating an add shows the warning
    // again.
    PrintSameDeviceWarning(*device, added->SameDeviceAs);
    return FinishOutput();
}

// The archive made, or brought to the current schema: on a server, by the role that owns
// it, once, before the engineers add to it.
int RunInit(const std::vector<std::string>& raw) {
    ArchiveArgs args;
    std::string error;
    // Two failures share this line: the parser sets error, a stray positional argument leaves it
    // empty. The empty string selects the general message.
    if (!ParseArchiveArgs(raw, {"--archive"}, {}, args, error) || !args.Positional.empty())
        return UsageError(InitUsage, error.empty() ? "unexpected argument" : error);
    StderrReporter reporter;
    const std::string path = ArchivePath(args);
    if (UsesDefaultArchive(args) && !MakeArchiveFolder(path, &reporter))
        return ExitFailure;
    auto archive = TArchive::Open(path, TArchive::OpenMode::CreateIfMissing, &reporter);
    if (!archive)
        return ExitFailure;
    std::fputs("the archive is ready: ", stdout);
    PrintField(FromUtf8(archive->Path()));
    std::fputc('\n', stdout);
    return FinishOutput();
}

// Prints one line per device with six tab-separated fields: name, events, images, configuration
// versions, first and last event. Scripts may depend on the order, which the usage text also
// states.
int RunDevices(const std::vector<std::string>& raw) {
    ArchiveArgs args;
    std::string error;
    if (!ParseArchiveArgs(raw, {"--archive"}, {}, args, error) || !args.Positional.empty())
        return UsageError(DevicesUsage, error.empty() ? "unexpected argument" : error);
    StderrReporter reporter;
    auto archive = OpenArchiveToRead(args, reporter);
    // A null archive becomes an empty optional, so one test covers both a failed open and a failed
    // query. An archive without devices is a present but empty list: it prints nothing and is no
    // failure.
    const auto devices = archive ? archive->Devices() : std::nullopt;
    if (!devices)
        return ExitFailure;
    for (const sArchiveDevice& device : *devices) {
        PrintField(device.Name);
        // The cast makes the argument match %lld whatever integer type the event count has.
        std::printf("\t%lld\t%d\t%d\t", static_cast<long long>(device.Events), device.Visits,
                    device.ConfigVersions);
        PrintTime(device.First);
        std::fputc('\t', stdout);
        PrintTime(device.Last);
        std::fputc('\n', stdout);
    }
    return FinishOutput();
}

int RunGaps(const std::vector<std::string>& raw) {
    ArchiveArgs args;
    std::string error;
    // --device is optional to the parser, so its presence is checked here. DeviceOption below
    // dereferences the value without a test and relies on this.
    if (!ParseArchiveArgs(raw, {"--archive", "--device"}, {}, args, error) || !args.Positional.empty() ||
        !args.Value("--device"))
        return UsageError(GapsUsage, error.empty() ? "--device NAME is needed" : error);
    StderrReporter reporter;
    const std::optional<std::u16string> device = DeviceOption(args, reporter);
    // Each step runs only if the one before it succeeded. A non-null archive thus implies a device
    // name, which is why *device can be used on the next line.
    auto archive = device ? OpenArchiveToRead(args, reporter) : nullptr;
    const auto gaps = archive ? archive->Gaps(*device) : std::nullopt;
    if (!gaps)
        return ExitFailure;
    for (const sArchiveGap& gap : *gaps)
        PrintGap(gap);
    return FinishOutput();
}

// Every runner has the same signature and receives the arguments after its own name: "gaps
// --device X" reaches RunGaps as "--device X".
int RunArchive(const std::vector<std::string>& args) {
    using Runner = int (*)(const std::vector<std::string>&);
    const std::map<std::string, Runner> subcommands = {
        {"init", RunInit},
        {"add", RunAdd},
        {"devices", RunDevices},
        {"journal", RunArchiveJournal},
        {"runtime", RunArchiveRuntime},
        {"gaps", RunGaps},
        {"diff", RunArchiveDiff},
        {"export", RunArchiveExport},
        {"sync", RunArchiveSync},
        {"fleet", RunArchiveFleet},
    };
    // With no arguments args[0] must not be read, so that case is mapped to end() and shares the
    // usage branch with an unknown name. Only the unknown name gets a message of its own.
    const auto subcommand = args.empty() ? subcommands.end() : subcommands.find(args[0]);
    if (subcommand == subcommands.end()) {
        if (!args.empty())
            std::fprintf(stderr, "tavrenix-cli: unknown archive command '%s'\n", args[0].c_str());
        PrintArchiveUsage();
        return ExitUsage;
    }
    return subcommand->second(std::vector<std::string>(args.begin() + 1, args.end()));
}

// Constructed during static initialization. The usage text is a constexpr pointer, so it is ready
// whatever order the files are initialized in.
const CliCommand Archive("archive", ArchiveUsage, RunArchive);

} // namespace

// Returns a copy, empty when the option was not given. An option given with an empty value is
// present, so callers can tell the two apart.
std::optional<std::string> ArchiveArgs::Value(const std::string& option) const {
    const auto value = Values.find(option);
    return value == Values.end() ? std::nullopt : std::optional<std::string>(value->second);
}

// Adds to `out` without clearing it, so pass a fresh ArchiveArgs. On failure it may already hold
// the arguments before the bad one.
bool ParseArchiveArgs(const std::vector<std::string>& args, const std::set<std::string>& values,
                      const std::set<std::string>& flags, ArchiveArgs& out, std::string& error) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (values.contains(arg)) {
            if (i + 1 >= args.size()) {
                error = arg + " needs a value";
                return false;
            }
            // The next argument is taken whatever it looks like: in "--device --csv" the name is
            // "--csv". A repeated option keeps its last value. The increment steps over the value
            // so that the loop does not read it again.
            out.Values[arg] = args[++i];
        } else if (flags.contains(arg)) {
            out.Flags.insert(arg);
        } else if (arg.starts_with("--")) {
            error = "unexpected argument '" + arg + "'";
            return false;
        } else {
            // Only a leading "--" marks an option, so "-" or "-x" ends up here as a positional
            // argument.
            out.Positional.push_back(arg);
        }
    }
    return true;
}

std::string ArchivePath(const ArchiveArgs& args) {
    return args.Value("--archive").value_or(DefaultArchivePath());
}

// Tests whether the option was given, not the path: naming the default path explicitly counts as
// another archive.
bool UsesDefaultArchive(const ArchiveArgs& args) {
    return !args.Value("--archive");
}

std::unique_ptr<TArchive> OpenArchiveToRead(const ArchiveArgs& args, StderrReporter& reporter) {
    return TArchive::Open(ArchivePath(args), TArchive::OpenMode::ReadOnly, &reporter);
}

// Dereferences the option without a test, so the caller must have checked that --device is there.
std::optional<std::u16string> DeviceOption(const ArchiveArgs& args, StderrReporter& reporter) {
    return DeviceNameFromUtf8(*args.Value("--device"), &reporter);
}
