// A fleet's archive, end to end: N devices read once a month for V months, every image
// added to a local SQLite archive, the archive then synced into a fresh database on a
// private PostgreSQL server (a cluster in a scratch folder, reached on its Unix socket
// only). Measured: events per second for the adds and for the sync, one device's year in
// date order and the fleet table from both archives, and the disk each takes per
// million events. Run: build/bench/archive/bench_fleet [--devices N] [--visits V]
//
// Each device's ring runs on between visits by an amount that changes from visit to
// visit; about four visits in ten find the ring overrun (more than 1520 new events), so
// the archive holds gaps, as a real fleet's does.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/archive_fleet.h"
#include "archive/archive_store.h"
#include "archive/archive_sync.h"
#include "model/journal_table.h"
#include "model/utf8.h"
#include "ring_device.h"
#include "support/pg_cluster.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct sOptions {
    int Devices = 200;
    int Visits = 24;
};

// The ring's advance between two visits: 1000 to 1899 events, so visits with more than
// MaxLogRecords new events overrun the ring.
constexpr int LeastAdvance = 1000;
constexpr int AdvanceSpread = 900;
// About 1450 events in a month on average.
constexpr int SecondsBetweenEvents = 30 * 86400 / 1450;
// How many times each query is run; the median is reported.
constexpr int QueryRuns = 7;

class PrintingReporter : public IErrorReporter {
  public:
    void ShowError(std::u16string_view caption, std::u16string_view text) override {
        std::fprintf(stderr, "%s: %s\n", ToUtf8(caption).c_str(), ToUtf8(text).c_str());
    }
};

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "bench_fleet: %s\n", what.c_str());
    std::exit(1);
}

sOptions ParseOptions(int argc, char** argv) {
    sOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if ((name != "--devices" && name != "--visits") || i + 1 == argc)
            Fail("usage: bench_fleet [--devices N] [--visits V]");
        const int value = std::atoi(argv[++i]);
        if (value < 1)
            Fail(name + " takes a positive number");
        (name == "--devices" ? options.Devices : options.Visits) = value;
    }
    return options;
}

std::u16string DeviceName(int index) {
    const std::string digits = std::to_string(index + 1);
    return u"Котельная " + std::u16string(digits.begin(), digits.end()) + u" / шкаф 1";
}

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The median time of `QueryRuns` runs of `query`, in milliseconds.
double MedianMs(const std::function<void()>& query) {
    std::vector<double> runs;
    for (int i = 0; i < QueryRuns; ++i) {
        const auto start = Clock::now();
        query();
        runs.push_back(SecondsSince(start) * 1000);
    }
    return Median(runs);
}

struct sAdds {
    int64_t NewEvents = 0;
    double Seconds = 0; // in the adds only, not in building the images
};

// Visit by visit, every device of the fleet is read and its image added.
sAdds AddFleet(TArchive& archive, const sOptions& options) {
    const std::vector<ImageBuilder::Block> blocks = RingDeviceBlocks();
    std::vector<RingDevice> devices;
    for (int d = 0; d < options.Devices; ++d) {
        devices.emplace_back(blocks, static_cast<uint32_t>(d + 1), SecondsBetweenEvents);
        devices.back().Run(MaxLogRecords);
    }
    uint32_t advance = 12345;
    sAdds adds;
    for (int visit = 0; visit < options.Visits; ++visit) {
        const double before = adds.Seconds;
        for (int d = 0; d < options.Devices; ++d) {
            if (visit > 0) {
                advance = advance * 1664525u + 1013904223u;
                devices[d].Run(LeastAdvance + static_cast<int>((advance >> 8) % AdvanceSpread));
            }
            const std::vector<uint8_t> image = devices[d].Read();
            const auto start = Clock::now();
            const auto added = archive.AddImage(DeviceName(d), image);
            adds.Seconds += SecondsSince(start);
            if (!added)
                Fail("an add failed");
            adds.NewEvents += added->NewEvents;
        }
        // An add's cost, visit by visit: it should not grow with what the archive holds.
        std::fprintf(stderr, "visit %d of %d added, %.1f ms an add\n", visit + 1, options.Visits,
                     (adds.Seconds - before) * 1000 / options.Devices);
    }
    return adds;
}

std::unique_ptr<IArchiveStore> OpenStore(const std::string& locator, ArchiveOpenMode mode,
                                         IErrorReporter& reporter) {
    auto store = OpenArchiveStore(locator, mode, &reporter);
    if (!store)
        Fail("cannot open " + locator);
    return store;
}

// One device's second year, earliest first, as the journal screen shows it.
double YearOfOneDeviceMs(const std::string& locator, IErrorReporter& reporter, size_t& rows) {
    auto archive = TArchive::Open(locator, TArchive::OpenMode::ReadOnly, &reporter);
    if (!archive)
        Fail("cannot open " + locator);
    const sLogRange year = MakeLogRange({2025, 1, 1}, {2025, 12, 31});
    return MedianMs([&] {
        const auto events = archive->Journal(DeviceName(0), year);
        if (!events)
            Fail("the journal of one device failed");
        rows = SelectLogRows(*events, LogOrder::Ascending, year).size();
    });
}

double FleetMs(const std::string& locator, IErrorReporter& reporter, size_t& devices) {
    auto store = OpenStore(locator, ArchiveOpenMode::ReadOnly, reporter);
    return MedianMs([&] {
        const auto fleet = ArchiveFleet(*store, std::time(nullptr), &reporter);
        if (!fleet)
            Fail("the fleet failed");
        devices = fleet->size();
    });
}

int64_t DatabaseBytes(const PgCluster& cluster, const std::string& database) {
    const std::string output = cluster.PsqlOrThrow(
        database, {"-tA", "-c", "CHECKPOINT", "-c", "SELECT pg_database_size(current_database())"});
    // The size is the last line psql prints.
    size_t end = output.find_last_not_of("\n");
    if (end == std::string::npos)
        throw std::runtime_error("psql printed no database size");
    const size_t begin = output.find_last_of('\n', end);
    return std::stoll(output.substr(begin == std::string::npos ? 0 : begin + 1, end + 1));
}

// The file as it is kept once the last connection has folded the log into it.
int64_t SqliteBytes(const fs::path& file) {
    int64_t bytes = static_cast<int64_t>(fs::file_size(file));
    for (const char* side : {"-wal", "-shm"}) {
        const fs::path beside = file.string() + side;
        if (fs::exists(beside))
            bytes += static_cast<int64_t>(fs::file_size(beside));
    }
    return bytes;
}

void PrintRow(const char* what, const std::string& sqlite, const std::string& server) {
    std::printf("| %-36s | %16s | %16s |\n", what, sqlite.c_str(), server.c_str());
}

std::string Fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

int Run(const sOptions& options) {
    PrintingReporter reporter;
    ScratchDir scratch;
    const fs::path file = scratch.Path / "fleet.sqlite";
    std::fprintf(stderr, "starting a PostgreSQL cluster\n");
    PgCluster cluster;
    const std::string database = cluster.CreateDatabase();
    const int64_t emptyDatabaseBytes = DatabaseBytes(cluster, database);
    const std::string server = cluster.Uri(database);

    sAdds adds;
    {
        auto archive = TArchive::Open(file.string(), TArchive::OpenMode::CreateIfMissing, &reporter);
        if (!archive)
            Fail("cannot make " + file.string());
        adds = AddFleet(*archive, options);
    }

    double syncSeconds = 0;
    {
        auto local = OpenStore(file.string(), ArchiveOpenMode::Existing, reporter);
        auto remote = OpenStore(server, ArchiveOpenMode::CreateIfMissing, reporter);
        std::fprintf(stderr, "syncing into the server\n");
        const auto start = Clock::now();
        if (!SyncArchives(*local, *remote, {}, &reporter))
            Fail("the sync failed");
        syncSeconds = SecondsSince(start);
    }

    size_t sqliteRows = 0, serverRows = 0, sqliteDevices = 0, serverDevices = 0;
    const double sqliteYear = YearOfOneDeviceMs(file.string(), reporter, sqliteRows);
    const double serverYear = YearOfOneDeviceMs(server, reporter, serverRows);
    const double sqliteFleet = FleetMs(file.string(), reporter, sqliteDevices);
    const double serverFleet = FleetMs(server, reporter, serverDevices);
    if (sqliteRows != serverRows || sqliteDevices != serverDevices)
        Fail("the server and the file answer differently");

    const double millions = static_cast<double>(adds.NewEvents) / 1e6;
    const double sqliteMiB = static_cast<double>(SqliteBytes(file)) / (1024 * 1024);
    const double serverMiB =
        static_cast<double>(DatabaseBytes(cluster, database) - emptyDatabaseBytes) / (1024 * 1024);

    std::printf("%d devices x %d visits: %lld events in the archive\n\n", options.Devices, options.Visits,
                static_cast<long long>(adds.NewEvents));
    PrintRow("", "SQLite", "PostgreSQL");
    PrintRow("---", "---", "---");
    PrintRow("adds, events/s", Fixed(static_cast<double>(adds.NewEvents) / adds.Seconds, 0), "");
    PrintRow("sync into the server, events/s", "", Fixed(static_cast<double>(adds.NewEvents) / syncSeconds, 0));
    PrintRow(("one device's year, ms (" + std::to_string(sqliteRows) + " events)").c_str(), Fixed(sqliteYear, 1),
             Fixed(serverYear, 1));
    PrintRow(("fleet, ms (" + std::to_string(sqliteDevices) + " devices)").c_str(), Fixed(sqliteFleet, 1),
             Fixed(serverFleet, 1));
    PrintRow("disk, MiB per million events", Fixed(sqliteMiB / millions, 1), Fixed(serverMiB / millions, 1));
    std::printf("\nadds %.1f s, sync %.1f s; SQLite %.0f MiB, server %.0f MiB\n", adds.Seconds, syncSeconds,
                sqliteMiB, serverMiB);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    try {
        return Run(ParseOptions(argc, argv));
    } catch (const std::exception& error) {
        Fail(error.what());
    }
}
