// The journal archive across visits: merging, lost history, devices, configuration
// versions, names. Each test runs in every engine (ArchiveEngines), on a fresh archive.
#include <algorithm>
#include <map>
#include <numeric>
#include <random>
#include <set>

#include "archive_fixtures.h"
#include "ring_device.h"

namespace {

const std::u16string Boiler = u"Котельная 3 / шкаф 1";

// Visits to one device whose ring ran on by these many events since the visit before:
// below the free records, exactly filling them, more than a ring (80 lost), a ring
// exactly (nothing lost, yet no image can tell), one more than a ring (one lost), one
// less than a ring.
struct Visits {
    std::vector<std::vector<uint8_t>> Images;
    std::vector<std::pair<size_t, size_t>> Held; // [first, last] event of the history per image
    RingDevice Device{RingDeviceBlocks()};
};

Visits VisitSequence() {
    Visits visits;
    for (int events : {1000, 300, 220, 1600, 700, 1520, 1521, 1519}) {
        visits.Device.Run(events);
        visits.Images.push_back(visits.Device.Read());
        visits.Held.emplace_back(visits.Device.OldestHeld(), visits.Device.History().size() - 1);
    }
    return visits;
}

std::vector<JournalRow> UnionOfImages(const std::vector<std::vector<uint8_t>>& images) {
    std::set<JournalRow> rows;
    for (const std::vector<uint8_t>& image : images)
        for (const JournalRow& row : ImageRows(image))
            rows.insert(row);
    std::vector<JournalRow> ordered(rows.begin(), rows.end());
    std::stable_sort(ordered.begin(), ordered.end(), [](const JournalRow& a, const JournalRow& b) {
        return std::get<1>(a).substr(6, 4) + std::get<1>(a).substr(3, 2) + std::get<1>(a).substr(0, 2) +
                   std::get<1>(a).substr(11) <
               std::get<1>(b).substr(6, 4) + std::get<1>(b).substr(3, 2) + std::get<1>(b).substr(0, 2) +
                   std::get<1>(b).substr(11);
    });
    return ordered;
}

std::string TimeText(const ImageBuilder::Event& event) {
    return Utf8(FormatLogTime(event.Time));
}

// Where the history has events that no image holds, as gaps: from the last event held
// before each run of lost events to the first held after it.
std::vector<std::pair<std::string, std::string>> LostRuns(const Visits& visits) {
    const auto& history = visits.Device.History();
    std::vector<bool> held(history.size(), false);
    for (const auto& [first, last] : visits.Held)
        std::fill(held.begin() + first, held.begin() + last + 1, true);
    std::vector<std::pair<std::string, std::string>> runs;
    const size_t first = visits.Held.front().first;
    for (size_t n = first; n < history.size(); ++n) {
        if (held[n])
            continue;
        size_t end = n;
        while (!held[end])
            ++end;
        runs.emplace_back(TimeText(history[n - 1]), TimeText(history[end]));
        n = end;
    }
    return runs;
}

void AddAll(TArchive& archive, const std::vector<std::vector<uint8_t>>& images,
            const std::vector<size_t>& order) {
    for (size_t i : order)
        ASSERT_TRUE(archive.AddImage(Boiler, images[i]).has_value()) << "image " << i;
}

TEST_P(AnyArchiveTest, VisitsInTimeOrderRecordAGapExactlyWhereEventsWereLost) {
    const Visits visits = VisitSequence();
    auto archive = OpenArchive();
    std::vector<std::pair<std::string, std::string>> reported;
    for (const std::vector<uint8_t>& image : visits.Images) {
        const std::optional<sArchiveAdd> added = archive->AddImage(Boiler, image);
        ASSERT_TRUE(added.has_value()) << LastError();
        for (const auto& gap : GapTimes(added->NewGaps))
            reported.push_back(gap);
    }
    EXPECT_EQ(ArchiveRows(*archive, Boiler), UnionOfImages(visits.Images));

    std::vector<std::pair<std::string, std::string>> expected = LostRuns(visits);
    ASSERT_EQ(expected.size(), 2u); // 80 events before the fourth visit, one before the seventh
    // The sixth visit came exactly a ring of events after the fifth: its oldest event is
    // the one right after the fifth's newest, so nothing was lost, but the image looks
    // the same as one after 1521 events with one lost. That gap is recorded too.
    const auto& history = visits.Device.History();
    const size_t fifthNewest = visits.Held[4].second;
    expected.insert(expected.begin() + 1,
                    {TimeText(history[fifthNewest]), TimeText(history[fifthNewest + 1])});
    EXPECT_EQ(GapTimes(*archive->Gaps(Boiler)), expected);
    EXPECT_EQ(reported, expected);
}

TEST_P(AnyArchiveTest, VisitsInAnyOrderGiveTheUnionAndTheSameGaps) {
    const Visits visits = VisitSequence();
    const std::vector<JournalRow> expectedRows = UnionOfImages(visits.Images);
    std::vector<size_t> order(visits.Images.size());
    std::iota(order.begin(), order.end(), size_t{0});

    auto inTimeOrder = OpenArchive("time-order.sqlite");
    AddAll(*inTimeOrder, visits.Images, order);
    const auto expectedGaps = GapTimes(*inTimeOrder->Gaps(Boiler));

    std::vector<std::vector<size_t>> orders = {{order.rbegin(), order.rend()}};
    std::mt19937 random(12);
    for (int i = 0; i < 4; ++i) {
        std::shuffle(order.begin(), order.end(), random);
        orders.push_back(order);
    }
    for (size_t n = 0; n < orders.size(); ++n) {
        auto archive = OpenArchive("order-" + std::to_string(n) + ".sqlite");
        AddAll(*archive, visits.Images, orders[n]);
        EXPECT_EQ(ArchiveRows(*archive, Boiler), expectedRows) << testing::PrintToString(orders[n]);
        EXPECT_EQ(GapTimes(*archive->Gaps(Boiler)), expectedGaps) << testing::PrintToString(orders[n]);
    }
}

TEST_P(AnyArchiveTest, TheSameImageTwiceAddsNothing) {
    RingDevice device(RingDeviceBlocks());
    device.Run(1600);
    const std::vector<uint8_t> image = device.Read();
    auto archive = OpenArchive();
    const auto first = archive->AddImage(Boiler, image);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->NewEvents, MaxLogRecords);
    EXPECT_TRUE(first->NewDevice);
    const auto rows = ArchiveRows(*archive, Boiler);

    const auto second = archive->AddImage(u"  " + Boiler + u" ", image);
    ASSERT_TRUE(second.has_value());
    EXPECT_TRUE(second->AlreadyArchived);
    EXPECT_FALSE(second->NewDevice);
    EXPECT_EQ(second->NewEvents, 0);
    EXPECT_EQ(ArchiveRows(*archive, Boiler), rows);
    const auto devices = archive->Devices();
    ASSERT_EQ(devices->size(), 1u);
    EXPECT_EQ(devices->front().Visits, 1);
    EXPECT_EQ(devices->front().ConfigVersions, 1);
    EXPECT_EQ(devices->front().Events, MaxLogRecords);
}

TEST_P(AnyArchiveTest, TwoDevicesNeverMix) {
    RingDevice first(RingDeviceBlocks(), 1), second(RingDeviceBlocks(), 2);
    first.Run(900);
    second.Run(1700);
    const std::vector<uint8_t> a = first.Read(), b = second.Read();
    first.Run(100);
    const std::vector<uint8_t> a2 = first.Read();

    auto archive = OpenArchive();
    ASSERT_TRUE(archive->AddImage(u"Котельная 3 / шкаф 1", a));
    ASSERT_TRUE(archive->AddImage(u"Котельная 3 / шкаф 2", b));
    ASSERT_TRUE(archive->AddImage(u"Котельная 3 / шкаф 1", a2));
    // The same image under another name is that device's, and adds to it alone.
    const auto copy = archive->AddImage(u"Насосная", a);
    ASSERT_TRUE(copy.has_value());
    EXPECT_FALSE(copy->AlreadyArchived);

    EXPECT_EQ(ArchiveRows(*archive, u"Котельная 3 / шкаф 1"), UnionOfImages({a, a2}));
    EXPECT_EQ(ArchiveRows(*archive, u"Котельная 3 / шкаф 2"), ImageRows(b));
    EXPECT_EQ(ArchiveRows(*archive, u"Насосная"), ImageRows(a));
    const auto devices = archive->Devices();
    ASSERT_EQ(devices->size(), 3u);
    EXPECT_EQ(Utf8(devices->at(0).Name), "Котельная 3 / шкаф 1");
    EXPECT_EQ(devices->at(0).Events, 1000);
    EXPECT_EQ(devices->at(0).Visits, 2);
    EXPECT_EQ(devices->at(1).Events, MaxLogRecords);
    EXPECT_EQ(devices->at(2).Events, 900);
}

// The configuration renames a signal and changes a description between two visits whose
// journals overlap: events from before keep the old name, in whichever order the images
// come, and the diff shows the change.
TEST_P(AnyArchiveTest, ARenamedSignalKeepsItsOldNameOnOldEvents) {
    std::vector<ImageBuilder::Block> blocks = {{1, 2, "Насос Н-1", {"Пуск", "Стоп"}, {"Работа"}}};
    RingDevice device(blocks);
    device.Run(400);
    const std::vector<uint8_t> before = device.Read();
    blocks[0].Inputs[0] = "Пуск насоса";
    blocks[0].Description = "Насос подпитки Н-1";
    device.SetBlocks(blocks);
    device.Run(50);
    const std::vector<uint8_t> after = device.Read();

    for (bool reversed : {false, true}) {
        auto archive = OpenArchive(reversed ? "reversed.sqlite" : "in-order.sqlite");
        ASSERT_TRUE(archive->AddImage(Boiler, reversed ? after : before));
        ASSERT_TRUE(archive->AddImage(Boiler, reversed ? before : after));
        const auto journal = archive->Journal(Boiler);
        ASSERT_EQ(journal->size(), 450u);
        std::map<std::string, int> oldNames, newNames;
        for (size_t n = 0; n < journal->size(); ++n)
            ++(n < 400 ? oldNames : newNames)[Utf8((*journal)[n].Signal)];
        EXPECT_FALSE(oldNames.contains("Пуск насоса")) << reversed;
        EXPECT_TRUE(oldNames.contains("Пуск")) << reversed;
        EXPECT_FALSE(newNames.contains("Пуск")) << reversed;

        const auto versions = archive->ConfigVersions(Boiler);
        ASSERT_EQ(versions->size(), 2u);
        // Numbered by the visits that saw them, whatever order the images came in.
        const auto changes =
            DiffConfig(*archive->ConfigVersionBlocks(Boiler, 1), *archive->ConfigVersionBlocks(Boiler, 2));
        ASSERT_EQ(changes.size(), 2u);
        EXPECT_EQ(changes[0].Kind, ConfigChangeKind::DescriptionChanged);
        EXPECT_EQ(changes[1].Kind, ConfigChangeKind::InputRenamed);
        EXPECT_EQ(changes[1].Slot, 0);
        EXPECT_EQ(Utf8(changes[1].Before), "Пуск");
        EXPECT_EQ(Utf8(changes[1].After), "Пуск насоса");
    }
}

// Unused records (bit 7 of the address byte) and times no calendar has are no events of
// the archive; every other record is, a leap day and any sub-second value included.
TEST_P(AnyArchiveTest, RecordsThatAreNoEventsAreSkipped) {
    ImageBuilder builder;
    builder.AddBlock({1, 2, "Блок", {"Вход 1", "Вход 2"}, {}});
    const std::vector<std::pair<sLogTime, bool>> times = {
        {LogTime(24, 2, 29, 12), true},
        {LogTime(23, 2, 29), false},
        {LogTime(24, 13, 1), false},
        {LogTime(24, 0, 1), false},
        {LogTime(24, 4, 31), false},
        {LogTime(24, 5, 1, 24), false},
        {LogTime(24, 5, 1, 23, 60), false},
        {LogTime(24, 5, 1, 23, 59, 60), false},
        {LogTime(99, 12, 31, 23, 59, 59), true},
        {LogTime(100, 1, 1), false},
        {LogTime(24, 5, 1, 0, 0, 0, 65535), true},
    };
    for (const auto& [time, valid] : times)
        builder.AddEvent({1, 2, true, time});
    builder.AddEvent({0x81, 2, true, LogTime(24, 6, 1)});
    builder.AddEvent({0xFF, 2, true, LogTime(24, 6, 2)});
    auto archive = OpenArchive();
    const auto added = archive->AddImage(Boiler, builder.Build());
    ASSERT_TRUE(added.has_value());
    EXPECT_EQ(added->NewEvents, 3);
    EXPECT_EQ(added->SkippedRecords, static_cast<int>(times.size()) - 3 + 2);
    std::vector<std::string> shown;
    for (const JournalRow& row : ArchiveRows(*archive, Boiler))
        shown.push_back(std::get<1>(row));
    EXPECT_EQ(shown, (std::vector<std::string>{"29.02.2024 12:00:00:0000", "01.05.2024 00:00:00:65535",
                                               "31.12.2099 23:59:59:0000"}));
}

// Events of equal time come in the order of their records, as in the table of an image,
// whatever their addresses.
TEST_P(AnyArchiveTest, EventsOfEqualTimeInTheOrderOfTheirRecords) {
    ImageBuilder builder;
    builder.AddBlock({1, 25, "Блок", {"Вход 1", "Вход 2"}, {"Выход 1"}});
    for (int n = 0; n < 10; ++n) {
        const bool shared = n == 2 || n == 5 || n == 9;
        builder.AddEvent(
            {static_cast<uint8_t>(10 - n), 2, true, shared ? LogTime(24, 3, 1) : LogTime(24, 2, 1 + n)});
    }
    const std::vector<uint8_t> image = builder.Build();
    auto archive = OpenArchive();
    ASSERT_TRUE(archive->AddImage(Boiler, image));
    const std::vector<JournalRow> rows = ArchiveRows(*archive, Boiler);
    EXPECT_EQ(rows, ImageRows(image));
    ASSERT_EQ(rows.size(), 10u);
    EXPECT_EQ(std::get<0>(rows[7]), 2);
    EXPECT_EQ(std::get<0>(rows[8]), 5);
    EXPECT_EQ(std::get<0>(rows[9]), 9);
}

// The archive selects a range by the journal table's own rule.
TEST_P(AnyArchiveTest, JournalRangeIsTheTablesRange) {
    ImageBuilder builder;
    builder.AddBlock({1, 2, "Блок", {"Вход 1", "Вход 2"}, {}});
    for (const sLogTime& time : {LogTime(18, 4, 4, 23, 59, 59, 999), LogTime(18, 4, 5), LogTime(18, 4, 5, 9),
                                 LogTime(18, 4, 5, 23, 59, 59, 999), LogTime(18, 4, 5, 23, 59, 59, 1000),
                                 LogTime(18, 4, 6), LogTime(99, 1, 1)})
        builder.AddEvent({1, 2, false, time});
    auto archive = OpenArchive();
    ASSERT_TRUE(archive->AddImage(Boiler, builder.Build()));
    const auto all = archive->Journal(Boiler);
    ASSERT_EQ(all->size(), 7u);
    const std::vector<std::pair<sCalendarDate, sCalendarDate>> ranges = {
        {{2018, 4, 5}, {2018, 4, 5}}, {{2018, 4, 6}, {2018, 4, 5}}, {{1999, 1, 1}, {2030, 1, 1}},
        {{2018, 1, 1}, {2100, 1, 1}}, {{2100, 1, 1}, {2200, 1, 1}}, {{2000, 1, 1}, {2099, 12, 31}},
    };
    for (const auto& [start, end] : ranges) {
        const sLogRange range = MakeLogRange(start, end);
        const std::vector<int> rows = SelectLogRows(*all, LogOrder::Ascending, range);
        std::vector<JournalRow> expected;
        for (int row : rows)
            expected.push_back(RowOf((*all)[row]));
        EXPECT_EQ(RowsOf(*archive->Journal(Boiler, range)), expected) << start.Year << "-" << end.Year;
    }
}

TEST_P(AnyArchiveTest, ConfigurationVersionsAreKeptWhenTheyDiffer) {
    std::vector<ImageBuilder::Block> first = RingDeviceBlocks(), second = first;
    second.pop_back();
    RingDevice device(first);
    std::vector<std::vector<uint8_t>> images;
    const auto visit = [&](const std::vector<ImageBuilder::Block>& blocks) {
        device.SetBlocks(blocks);
        device.Run(10);
        images.push_back(device.Read());
    };
    visit(first);
    visit(first);  // the same configuration: no new version
    visit(second); // a block removed: version 2
    visit(first);  // back as before: version 1 again, a version is its configuration
    auto archive = OpenArchive();
    std::vector<int> versions;
    for (const auto& image : images)
        versions.push_back(archive->AddImage(Boiler, image)->ConfigVersion);
    EXPECT_EQ(versions, (std::vector<int>{1, 1, 2, 1}));
    const auto kept = archive->ConfigVersions(Boiler);
    ASSERT_EQ(kept->size(), 2u);
    EXPECT_EQ(*archive->ConfigVersionImage(Boiler, 1), images[0]);
    EXPECT_EQ(*archive->ConfigVersionImage(Boiler, 2), images[2]);
    EXPECT_EQ(Utf8(FormatLogTime(*kept->at(1).NewestEvent)), Utf8(FormatLogTime(device.History()[29].Time)));
    EXPECT_EQ(kept->at(0).AddedAt.size(), std::string("2025-01-01T00:00:00Z").size());

    const auto changes =
        DiffConfig(*archive->ConfigVersionBlocks(Boiler, 1), *archive->ConfigVersionBlocks(Boiler, 2));
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].Kind, ConfigChangeKind::BlockRemoved);
    EXPECT_EQ(changes[0].Address, 7);
    EXPECT_FALSE(archive->ConfigVersionImage(Boiler, 3).has_value());
    EXPECT_NE(LastError().find("нет версии конфигурации 3"), std::string::npos) << LastError();
}

TEST_P(AnyArchiveTest, ProposesTheNameOfTheDeviceWithThisConfiguration) {
    RingDevice device(RingDeviceBlocks());
    device.Run(20);
    const std::vector<uint8_t> image = device.Read();
    auto archive = OpenArchive();
    EXPECT_EQ(Utf8(*archive->ProposeDeviceName(image)), "Шкаф управления ШУ-1 (блоков: 4)");
    ASSERT_TRUE(archive->AddImage(Boiler, image));
    device.Run(20);
    EXPECT_EQ(*archive->ProposeDeviceName(device.Read()), Boiler);

    // Another configuration whose proposal is taken already gets a free one.
    std::vector<ImageBuilder::Block> other = RingDeviceBlocks();
    other.pop_back();
    ASSERT_TRUE(archive->AddImage(u"Шкаф управления ШУ-1 (блоков: 3)", image));
    RingDevice otherDevice(other);
    EXPECT_EQ(Utf8(*archive->ProposeDeviceName(otherDevice.Read())), "Шкаф управления ШУ-1 (блоков: 3) (2)");
}

// Three visits to one device: configuration A, then B, then A again.
std::vector<std::vector<uint8_t>> VisitsABA() {
    std::vector<ImageBuilder::Block> blocks = RingDeviceBlocks();
    RingDevice device(blocks);
    std::vector<std::vector<uint8_t>> visits;
    for (const char* description : {"Шкаф, вариант A", "Шкаф, вариант B", "Шкаф, вариант A"}) {
        blocks[0].Description = description;
        device.SetBlocks(blocks);
        device.Run(100);
        visits.push_back(device.Read());
    }
    return visits;
}

// The device is known by the configuration of its latest visit in the journal's order,
// whichever image came last and whichever version is numbered last: A, B, A added third,
// first and second.
TEST_P(AnyArchiveTest, TheNameProposedIsOfTheDeviceWhoseLatestVisitHasTheConfiguration) {
    const std::vector<std::vector<uint8_t>> visits = VisitsABA();
    auto archive = OpenArchive();
    for (const int visit : {2, 0, 1})
        ASSERT_TRUE(archive->AddImage(Boiler, visits[visit])) << LastError();
    EXPECT_EQ(Utf8(*archive->ProposeDeviceName(visits[0])), Utf8(Boiler));
    EXPECT_NE(Utf8(*archive->ProposeDeviceName(visits[1])), Utf8(Boiler));
}

// A version's date and newest event are of its earliest visit in the journal's order,
// not of the first image added with it.
TEST_P(AnyArchiveTest, AVersionIsDatedByItsEarliestVisit) {
    const std::vector<std::vector<uint8_t>> visits = VisitsABA();
    auto archive = OpenArchive();
    for (const int visit : {2, 0, 1})
        ASSERT_TRUE(archive->AddImage(Boiler, visits[visit])) << LastError();
    const auto versions = archive->ConfigVersions(Boiler);
    ASSERT_TRUE(versions.has_value()) << LastError();
    ASSERT_EQ(versions->size(), 2u);
    for (const int visit : {0, 1}) {
        const sConfigVersionInfo& version = (*versions)[static_cast<size_t>(visit)];
        EXPECT_EQ(version.Number, visit + 1);
        ASSERT_TRUE(version.NewestEvent.has_value());
        EXPECT_EQ(Utf8(FormatLogTime(*version.NewestEvent)), std::get<1>(ImageRows(visits[visit]).back()))
            << "version " << version.Number;
    }
}

TEST_P(AnyArchiveTest, DeviceNamesAreCheckedAndUnknownDevicesReported) {
    RingDevice device(RingDeviceBlocks());
    device.Run(5);
    auto archive = OpenArchive();
    for (const std::u16string& bad : {std::u16string(), std::u16string(u"   "), std::u16string(u"шкаф\n1")}) {
        EXPECT_FALSE(archive->AddImage(bad, device.Read()).has_value());
        EXPECT_NE(LastError().find("Имя устройства"), std::string::npos) << LastError();
    }
    EXPECT_FALSE(archive->AddImage(Boiler, std::vector<uint8_t>(100)).has_value());
    EXPECT_FALSE(archive->Journal(u"Нет такого").has_value());
    EXPECT_EQ(LastError(), "В архиве \"" + LocatorOf("archive.sqlite") + "\" нет устройства \"Нет такого\"");
    EXPECT_FALSE(archive->Gaps(u"Нет такого").has_value());
    EXPECT_TRUE(archive->Devices()->empty());
}

INSTANTIATE_ARCHIVE_ENGINES(AnyArchiveTest);

} // namespace
