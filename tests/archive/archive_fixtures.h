#pragma once

// A scratch folder for archive files, the engines an archive is tested in, and the
// journal rows the tests compare.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "archive/archive.h"
#include "archive/archive_store.h"
#include "model/journal_table.h"
#include "model_fixtures.h"
#include "support/pg_cluster.h"
#include "support/scratch_dir.h"

// A scratch folder and a reporter that keeps what it was told.
class ArchiveScratch {
  public:
    std::string PathOf(const std::string& name) const { return (Dir / name).string(); }
    std::string LastError() const { return Reporter.Calls.empty() ? "" : Utf8(Reporter.Calls.back().Text); }

    ScratchDir Scratch;
    const std::filesystem::path Dir = Scratch.Path;
    RecordingReporter Reporter;
};

// An engine the archive is tested in: the locator of a fresh, empty archive for each
// name a test asks for (a test may ask for several).
struct ArchiveEngineCase {
    std::string Name;
    std::function<std::string(const ArchiveScratch& scratch, const std::string& name)> FreshLocator;
};

// Named in the test's output by its name alone.
inline void PrintTo(const ArchiveEngineCase& engine, std::ostream* out) {
    *out << engine.Name;
}

// A fresh database on the test program's private cluster, the archive in it made by the
// cluster's superuser (the owner of everything there). A program that runs the engines
// links tavrenix_pg_cluster.
inline std::string FreshPgArchive() {
    PgCluster* cluster = TheCluster();
    if (!cluster)
        throw std::runtime_error("no PostgreSQL cluster for the tests");
    return cluster->Uri(cluster->CreateDatabase());
}

inline std::vector<ArchiveEngineCase> ArchiveEngines() {
    return {
        {"Sqlite",
         [](const ArchiveScratch& scratch, const std::string& name) { return scratch.PathOf(name); }},
        {"PostgreSql", [](const ArchiveScratch&, const std::string&) { return FreshPgArchive(); }},
    };
}

// Tests of the archive's rules, run in every engine (INSTANTIATE_ARCHIVE_ENGINES).
class AnyArchiveTest : public testing::TestWithParam<ArchiveEngineCase>, public ArchiveScratch {
  protected:
    std::string LocatorOf(const std::string& name) {
        auto [known, added] = Locators.try_emplace(name);
        if (added)
            known->second = GetParam().FreshLocator(*this, name);
        return known->second;
    }

    std::unique_ptr<TArchive> OpenArchive(const std::string& name = "archive.sqlite") {
        auto archive = TArchive::Open(LocatorOf(name), TArchive::OpenMode::CreateIfMissing, &Reporter);
        EXPECT_NE(archive, nullptr) << LastError();
        return archive;
    }

  private:
    std::map<std::string, std::string> Locators;
};

#define INSTANTIATE_ARCHIVE_ENGINES(Suite)                                                                   \
    INSTANTIATE_TEST_SUITE_P(                                                                                \
        Engines, Suite, testing::ValuesIn(ArchiveEngines()),                                                 \
        [](const testing::TestParamInfo<ArchiveEngineCase>& engine) { return engine.param.Name; })

// Tests of the archive's SQLite file itself.
class ArchiveTest : public testing::Test, public ArchiveScratch {
  protected:
    std::unique_ptr<TArchive> OpenArchive(const std::string& name = "archive.sqlite") {
        auto archive = TArchive::Open(PathOf(name), TArchive::OpenMode::CreateIfMissing, &Reporter);
        EXPECT_NE(archive, nullptr) << LastError();
        return archive;
    }
};

// One row of a journal as the table shows it: number, time, signal, event.
using JournalRow = std::tuple<int, std::string, std::string, std::string>;

// The versions of the first-version archive both engines' migration tests build (visits of
// configurations A, B, A, B whose earliest visit saw B): one version per configuration,
// numbered by the earliest visit that brought it. `visitOrder` names the visits' ids in
// visit order, for the message.
inline void ExpectVersionsOfTheMigratedArchive(IArchiveStore& store, const char* visitOrder) {
    const int64_t device = *store.FindDevice(u"Котельная");
    const std::vector<sConfigVersionInfo> versions = store.ConfigVersions(device);
    ASSERT_EQ(versions.size(), 2u);
    EXPECT_EQ(versions[0].AddedAt, "2025-04-01T00:00:00Z") << "B, first seen in the earliest visit";
    EXPECT_EQ(versions[1].AddedAt, "2025-01-01T00:00:00Z");
    EXPECT_EQ(store.ConfigVersionImage(device, 1), std::vector<uint8_t>{0x02});
    EXPECT_EQ(store.ConfigVersionImage(device, 2), std::vector<uint8_t>{0x01});
    std::vector<int> numbers;
    for (const sVisitEntry& visit : store.Visits(device))
        numbers.push_back(visit.ConfigNumber);
    EXPECT_EQ(numbers, (std::vector<int>{1, 2, 1, 2})) << "in the visit order: " << visitOrder;
}

inline JournalRow RowOf(const sLogRecord& record) {
    return {record.Number, Utf8(FormatLogTime(record.Time)), Utf8(record.Signal), Utf8(record.EventType)};
}

inline std::vector<JournalRow> RowsOf(std::span<const sLogRecord> records) {
    std::vector<JournalRow> rows;
    for (const sLogRecord& record : records)
        rows.push_back(RowOf(record));
    return rows;
}

// The events a store gives back, as the table would show them.
inline std::vector<JournalRow> RowsOf(const std::vector<sArchiveEvent>& events) {
    std::vector<JournalRow> rows;
    for (const sArchiveEvent& event : events)
        rows.emplace_back(event.Record, Utf8(FormatLogTime(event.Time)), Utf8(event.Signal),
                          Utf8(event.Start ? LogEventStart : LogEventStop));
    return rows;
}

// The events of an image as the journal screen shows them, earliest first.
inline std::vector<JournalRow> ImageRows(const std::vector<uint8_t>& image) {
    auto model = ModelWithImage(image);
    model->DecodeLog();
    model->SortLog();
    return RowsOf(LogEvents(model->Log()));
}

inline std::vector<JournalRow> ArchiveRows(TArchive& archive, const std::u16string& device) {
    const auto journal = archive.Journal(device);
    EXPECT_TRUE(journal.has_value());
    return journal ? RowsOf(*journal) : std::vector<JournalRow>{};
}

inline std::vector<std::pair<std::string, std::string>> GapTimes(const std::vector<sArchiveGap>& gaps) {
    std::vector<std::pair<std::string, std::string>> times;
    for (const sArchiveGap& gap : gaps)
        times.emplace_back(Utf8(FormatLogTime(gap.After)), Utf8(FormatLogTime(gap.Before)));
    return times;
}
