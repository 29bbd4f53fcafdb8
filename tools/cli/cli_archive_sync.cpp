// tavrenix-cli archive sync: the local archive and a server's kept in step, so that an
// engineer takes a device's whole history to a site without a network.

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "archive/archive_sync.h"
#include "cli_archive.h"
#include "model/utf8.h"
#include "model_commands.h"

const char* const ArchiveSyncUsage = "archive sync --server LOCATOR [--device NAME ...] [--archive ARCHIVE]";

namespace {

// A test stops a sync here, as a power cut or a kill would: after this many units.
constexpr const char* KillAfterUnitsVariable = "TAVRENIX_SYNC_KILL_AFTER_UNITS";

// An unset, non-numeric, zero or negative value gives an empty function, so an ordinary sync has
// no hook. With 3, the first two calls return and the third raises SIGKILL, which cannot be
// caught: no destructor runs and no buffer is flushed.
std::function<void()> KillAfterUnits() {
    const char* value = std::getenv(KillAfterUnitsVariable);
    const int units = value ? std::atoi(value) : 0;
    if (units <= 0)
        return {};
    // The count lives in the closure, hence mutable; a copy of the function carries a count of its
    // own.
    return [units, done = 0]() mutable {
        if (++done == units)
            std::raise(SIGKILL);
    };
}

// --device may come several times; ParseArchiveArgs keeps one value an option.
std::vector<std::string> TakeDevices(const std::vector<std::string>& raw, std::vector<std::string>& devices) {
    // Splits the arguments in one pass and keeps the order on both sides: "--device A --server S
    // --device B" gives devices A and B, and "--server S" in the rest.
    std::vector<std::string> rest;
    for (size_t i = 0; i < raw.size(); ++i) {
        // A --device at the very end has no value and goes to the rest, where ParseArchiveArgs
        // meets it. Otherwise the next argument is taken as the name whatever it looks like, even
        // one that starts with "--".
        if (raw[i] == "--device" && i + 1 < raw.size())
            devices.push_back(raw[++i]);
        else
            rest.push_back(raw[i]);
    }
    return rest;
}

void PrintCounts(const char* way, const sSyncCounts& counts) {
    // The cast makes the argument match %lld whatever integer type Events has.
    std::printf("%s %d visits, %lld events, %d configuration versions", way, counts.Visits,
                static_cast<long long>(counts.Events), counts.ConfigVersions);
}

// Each device gets one line with both directions on it, on stdout; the same-device warnings go to
// stderr, so redirected output holds the counts alone.
void PrintSynced(const std::vector<sDeviceSync>& devices) {
    bool changed = false;
    for (const sDeviceSync& device : devices) {
        std::fputc('"', stdout);
        PrintField(device.Device);
        std::fputs("\": ", stdout);
        PrintCounts("to the server", device.ToServer);
        PrintCounts("; from the server", device.FromServer);
        std::fputc('\n', stdout);
        PrintSameDeviceWarning(device.Device, device.SameDeviceAs);
        // Compared with value-initialized counts, so one difference in either direction for one
        // device is enough. An empty device list leaves the flag false and prints the closing line
        // too.
        changed = changed || device.ToServer != sSyncCounts{} || device.FromServer != sSyncCounts{};
    }
    if (!changed)
        std::puts("nothing to sync: both archives hold the same visits");
}

} // namespace

void PrintSameDeviceWarning(const std::u16string& device, const std::vector<std::u16string>& others) {
    for (const std::u16string& other : others)
        std::fprintf(stderr, "tavrenix-cli: \"%s\": %s\n", ToUtf8(device).c_str(),
                     ToUtf8(SameDeviceText(other)).c_str());
}

int RunArchiveSync(const std::vector<std::string>& raw) {
    std::vector<std::string> deviceArgs;
    ArchiveArgs args;
    std::string error;
    if (!ParseArchiveArgs(TakeDevices(raw, deviceArgs), {"--archive", "--server"}, {}, args, error) ||
        !args.Positional.empty() || !args.Value("--server"))
        return UsageError(ArchiveSyncUsage, error.empty() ? "--server LOCATOR is needed" : error);
    StderrReporter reporter;
    sSyncOptions options;
    // All names are converted before either archive is opened, so a name that cannot be converted
    // ends the command with both untouched. Without --device, Pull stays as sSyncOptions made it.
    for (const std::string& name : deviceArgs) {
        const std::optional<std::u16string> device = DeviceNameFromUtf8(name, &reporter);
        if (!device)
            return ExitFailure;
        options.Pull.push_back(*device);
    }
    options.AfterUnit = KillAfterUnits();
    const std::string path = ArchivePath(args);
    // The folder is made only for the default archive, and before the open that creates the
    // archive file in it. A path given by the user gets no folder made here.
    if (UsesDefaultArchive(args) && !MakeArchiveFolder(path, &reporter))
        return ExitFailure;
    auto local = OpenArchiveStore(path, ArchiveOpenMode::CreateIfMissing, &reporter);
    // The server is opened only once the local archive is open, so the single null test below
    // covers a failure of either.
    auto server = local
                      ? OpenArchiveStore(*args.Value("--server"), ArchiveOpenMode::CreateIfMissing, &reporter)
                      : nullptr;
    if (!server)
        return ExitFailure;
    // An empty result means failure; a result holding no devices still counts as success and
    // reaches PrintSynced.
    const auto synced = SyncArchives(*local, *server, options, &reporter);
    if (!synced)
        return ExitFailure;
    PrintSynced(*synced);
    return FinishOutput();
}
