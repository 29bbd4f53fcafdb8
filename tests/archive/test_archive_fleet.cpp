// The fleet: a line per device, from visits placed at known dates. Each test runs in
// every engine (ArchiveEngines).
#include "archive/archive_fleet.h"
#include "archive/archive_sync.h"
#include "archive_fixtures.h"

namespace {

const std::u16string Boiler = u"Котельная 3 / шкаф 1";
const std::u16string Pumps = u"Насосная 2";

// Equal seeds give equal digests, so two visits share a configuration exactly when their `config`
// seeds match, while each visit in these tests has an `image` seed of its own.
sDigest DigestOf(uint8_t seed) {
    sDigest digest{};
    digest.fill(seed);
    return digest;
}

int64_t Key(int day, int hour = 0) {
    return LogTimeKey(LogTime(25, 1, day, hour));
}

// A visit added at `addedAt` whose journal runs from `oldest` to `newest` (two events).
sVisitUnit Visit(const std::u16string& device, uint8_t image, const std::string& addedAt, uint8_t config,
                 std::optional<std::pair<int64_t, int64_t>> window, bool ringFull) {
    sVisitUnit unit;
    unit.Device = device;
    unit.ImageDigest = DigestOf(image);
    unit.AddedAt = addedAt;
    unit.RingFull = ringFull;
    unit.ConfigDigest = DigestOf(config);
    unit.ConfigImage = std::vector<uint8_t>(16, config);
    // Without a window the unit carries no events at all, which is how the pumps' visit below
    // comes to have neither events nor gaps.
    if (window) {
        unit.Window = sJournalWindow{window->first, window->second, ringFull};
        for (const int64_t key : {window->first, window->second})
            unit.Events.push_back({LogTimeFromKey(key), 1, 2, true, 0, u"Пуск"});
        unit.ImageEvents = 2;
    }
    return unit;
}

class ArchiveFleetTest : public AnyArchiveTest {
  protected:
    // Opens the archive anew on each call, so the lines come from what the merges stored and not
    // from a store kept open. `now` is passed in to keep the day counts independent of the clock.
    std::vector<sFleetDevice> Fleet(const std::string& now) {
        auto store =
            OpenArchiveStore(LocatorOf("archive.sqlite"), ArchiveOpenMode::CreateIfMissing, &Reporter);
        EXPECT_NE(store, nullptr) << LastError();
        std::tm time{};
        strptime(now.c_str(), "%Y-%m-%dT%H:%M:%SZ", &time);
        // timegm takes the fields as UTC, as the trailing Z says; mktime would shift them by the
        // machine's time zone.
        auto fleet = ArchiveFleet(*store, timegm(&time), &Reporter);
        EXPECT_TRUE(fleet.has_value()) << LastError();
        return fleet.value_or(std::vector<sFleetDevice>{});
    }

    void Merge(const sVisitUnit& unit) {
        auto store =
            OpenArchiveStore(LocatorOf("archive.sqlite"), ArchiveOpenMode::CreateIfMissing, &Reporter);
        // A fatal assertion returns from this method only, so the test itself goes on to its own
        // checks.
        ASSERT_NE(store, nullptr) << LastError();
        MergeVisit(*store, unit);
    }
};

TEST_P(ArchiveFleetTest, OneLinePerDeviceWithItsLastVisitChangeAndGaps) {
    // Added out of order: the visit order is the journals', not the adds'.
    Merge(Visit(Boiler, 3, "2025-03-01T09:00:00Z", 2, std::pair{Key(20), Key(25)}, true));
    Merge(Visit(Boiler, 1, "2025-01-01T09:00:00Z", 1, std::pair{Key(1), Key(5)}, false));
    Merge(Visit(Boiler, 2, "2025-02-01T09:00:00Z", 2, std::pair{Key(10), Key(15)}, true));
    Merge(Visit(Pumps, 9, "2025-02-15T10:00:00Z", 7, std::nullopt, false));

    // One second short of ten days after the last visit, so nine whole days are expected.
    std::vector<sFleetDevice> fleet = Fleet("2025-03-11T08:59:59Z");
    ASSERT_EQ(fleet.size(), 2u);
    const sFleetDevice& boiler = fleet[0];
    EXPECT_EQ(boiler.Name, Boiler);
    EXPECT_EQ(boiler.LastVisit, "2025-03-01T09:00:00Z");
    EXPECT_EQ(boiler.DaysSinceLastVisit, 9);
    EXPECT_EQ(boiler.Events, 6);
    // The visits in journal order carry the configurations 1, 2, 2: two versions, with the one
    // change at the February visit.
    EXPECT_EQ(boiler.ConfigVersions, 2);
    EXPECT_EQ(boiler.LastConfigChange, "2025-02-01T09:00:00Z");
    // The windows cover days 1 to 5, 10 to 15 and 20 to 25, which leaves 5 to 10 and 15 to 20
    // uncovered; the second of these is the newest.
    EXPECT_EQ(boiler.Gaps, 2);
    ASSERT_TRUE(boiler.NewestGap.has_value());
    EXPECT_EQ(LogTimeKey(boiler.NewestGap->After), Key(15));
    EXPECT_EQ(LogTimeKey(boiler.NewestGap->Before), Key(20));

    const sFleetDevice& pumps = fleet[1];
    EXPECT_EQ(pumps.Name, Pumps);
    EXPECT_EQ(pumps.LastVisit, "2025-02-15T10:00:00Z");
    // A device's only visit counts as its last configuration change, since the configuration was
    // first seen there.
    EXPECT_EQ(pumps.LastConfigChange, "2025-02-15T10:00:00Z");
    EXPECT_EQ(pumps.Events, 0);
    EXPECT_EQ(pumps.Gaps, 0);
    EXPECT_FALSE(pumps.NewestGap.has_value());

    // Back to the first configuration: a change, though no new version.
    Merge(Visit(Boiler, 4, "2025-04-01T09:00:00Z", 1, std::pair{Key(24), Key(28)}, false));
    // The new window, days 24 to 28, overlaps the one before it and ends last, so this visit
    // follows the others in journal order and its configuration is compared with version 2.
    fleet = Fleet("2025-04-01T09:00:00Z");
    EXPECT_EQ(fleet[0].ConfigVersions, 2);
    EXPECT_EQ(fleet[0].LastConfigChange, "2025-04-01T09:00:00Z");
    EXPECT_EQ(fleet[0].DaysSinceLastVisit, 0);
}

TEST(ArchiveFleetDays, WholeDaysSinceAnAddTime) {
    const auto at = [](const char* utc) {
        std::tm time{};
        strptime(utc, "%Y-%m-%dT%H:%M:%SZ", &time);
        return timegm(&time);
    };
    const std::time_t now = at("2025-03-01T12:00:00Z");
    // The boundary is exact: 86399 seconds are still 0 days and 86400 are 1. A time one day ahead
    // of `now` gives -1, and text that is cut short or has anything after the Z gives no value.
    const std::vector<std::pair<const char*, std::optional<int64_t>>> cases = {
        {"2025-03-01T12:00:00Z", 0},  {"2025-02-28T12:00:01Z", 0},
        {"2025-02-28T12:00:00Z", 1},  {"2024-03-01T12:00:00Z", 365},
        {"2025-03-02T12:00:00Z", -1}, {"2025-03-01", std::nullopt},
        {"", std::nullopt},           {"2025-03-01T12:00:00Zx", std::nullopt},
    };
    for (const auto& [utc, days] : cases)
        EXPECT_EQ(DaysSince(utc, now), days) << utc;
}

// The TEST_P above runs only through this instantiation; the test of DaysSince is a plain TEST,
// needs no archive and runs once.
INSTANTIATE_ARCHIVE_ENGINES(ArchiveFleetTest);

} // namespace
