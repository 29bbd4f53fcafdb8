// The journal archive: adding a full image to a growing archive, and opening an archive
// of 100 visits x 1520 events to show one year of it in the journal screen's order.
// Real time: an add ends with the commit on disk, which CPU time does not see.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "archive/archive.h"
#include "model/journal_table.h"
#include "ring_device.h"

namespace {

namespace fs = std::filesystem;

const std::u16string Device = u"Котельная 3 / шкаф 1";
constexpr int Visits = 100;
// A visit a month, the ring running on by 1500 events between two: each image holds
// 1520 events, 20 of them known from the visit before.
constexpr int EventsBetweenVisits = 1500;
constexpr int SecondsBetweenEvents = 30 * 86400 / EventsBetweenVisits;

// A scratch folder that goes with the program.
const fs::path& ScratchFolder() {
    static const struct Folder {
        Folder() {
            char pattern[] = "/tmp/tavrenix-bench-archive-XXXXXX";
            Path = ::mkdtemp(pattern) ? pattern : "/tmp";
        }
        ~Folder() { fs::remove_all(Path); }
        fs::path Path;
    } folder;
    return folder.Path;
}

// The images of `count` monthly visits; every quarter of them the configuration renames
// a signal, so the archive keeps a few configuration versions.
std::vector<std::vector<uint8_t>> MonthlyVisits(int count) {
    std::vector<ImageBuilder::Block> blocks = RingDeviceBlocks();
    RingDevice device(blocks, 1, SecondsBetweenEvents);
    device.Run(MaxLogRecords - EventsBetweenVisits);
    std::vector<std::vector<uint8_t>> images;
    for (int visit = 0; visit < count; ++visit) {
        if (visit > 0 && visit % 25 == 0) {
            blocks[1].Inputs[0] += " (изм. " + std::to_string(visit) + ")";
            device.SetBlocks(blocks);
        }
        device.Run(EventsBetweenVisits);
        images.push_back(device.Read());
    }
    return images;
}

std::unique_ptr<TArchive> OpenNew(const fs::path& path) {
    fs::remove(path);
    return TArchive::Open(path, TArchive::OpenMode::CreateIfMissing, nullptr);
}

// The 100-visit archive, built once.
const fs::path& FullArchive() {
    static const fs::path path = [] {
        const fs::path file = ScratchFolder() / "full.sqlite";
        auto archive = OpenNew(file);
        for (const auto& image : MonthlyVisits(Visits))
            archive->AddImage(Device, image);
        return file;
    }();
    return path;
}

// Each add is a new visit to an archive that grows from 10 to 70 visits.
void AddFullImage(benchmark::State& state) {
    constexpr int Base = 10;
    const std::vector<std::vector<uint8_t>> images =
        MonthlyVisits(Base + static_cast<int>(state.max_iterations));
    auto archive = OpenNew(ScratchFolder() / "growing.sqlite");
    for (int i = 0; i < Base; ++i)
        archive->AddImage(Device, images[i]);
    size_t next = Base;
    int newEvents = 0;
    for (auto _ : state) {
        const auto added = archive->AddImage(Device, images[next++]);
        if (!added || added->AlreadyArchived) {
            state.SkipWithError("the add failed");
            break;
        }
        newEvents += added->NewEvents;
    }
    state.counters["new_events"] = benchmark::Counter(newEvents, benchmark::Counter::kAvgIterations);
}
BENCHMARK(AddFullImage)->Iterations(60)->Unit(benchmark::kMillisecond)->UseRealTime();

// What the journal screen does to show one year of a device's archive: open the
// archive, fetch that year's events and choose the rows, latest first.
void OpenAndSelectYear(benchmark::State& state) {
    const fs::path& path = FullArchive();
    const sLogRange year = MakeLogRange({2027, 1, 1}, {2027, 12, 31});
    size_t rows = 0;
    for (auto _ : state) {
        auto archive = TArchive::Open(path, TArchive::OpenMode::Existing, nullptr);
        const auto events = archive ? archive->Journal(Device, year) : std::nullopt;
        if (!events) {
            state.SkipWithError("the archive did not open");
            break;
        }
        rows = SelectLogRows(*events, LogOrder::Descending, year).size();
        benchmark::DoNotOptimize(rows);
    }
    auto archive = TArchive::Open(path, TArchive::OpenMode::Existing, nullptr);
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["events"] = static_cast<double>(archive->Devices()->front().Events);
    archive.reset(); // the last connection folds the log into the file
    state.counters["file_MiB"] = static_cast<double>(fs::file_size(path)) / (1024 * 1024);
}
BENCHMARK(OpenAndSelectYear)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole archive of the device, as for an export.
void WholeJournal(benchmark::State& state) {
    auto archive = TArchive::Open(FullArchive(), TArchive::OpenMode::Existing, nullptr);
    for (auto _ : state)
        benchmark::DoNotOptimize(archive->Journal(Device));
}
BENCHMARK(WholeJournal)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
