// What every store engine guarantees the archive's rules: transactions all or nothing,
// an event kept once per device, the name of the earliest read, events in time order,
// text and bytes given back exactly. Run in every engine (ArchiveEngines).
#include <stdexcept>

#include "archive_fixtures.h"
#include "model/utf8.h"

namespace {

// Each test runs once for every engine. OpenStore with its default name reaches the same archive
// each time within a test, which lets a second store check what the first one left behind.
class AnyArchiveStore : public AnyArchiveTest {
  protected:
    std::unique_ptr<IArchiveStore> OpenStore(const std::string& name = "store.sqlite") {
        auto store = OpenArchiveStore(LocatorOf(name), ArchiveOpenMode::CreateIfMissing, &Reporter);
        // A function that returns a value cannot use ASSERT, so a failure is only noted here and
        // callers test the pointer themselves.
        EXPECT_NE(store, nullptr) << LastError();
        return store;
    }
};

// Fills a digest with one byte. The tests need digests that differ from each other, not digests of
// real content.
sDigest DigestOf(uint8_t byte) {
    sDigest digest{};
    digest.fill(byte);
    return digest;
}

// Builds an event from what tells it apart (time, address, kind, start or stop) and its record
// number, leaving the last member empty.
sArchiveEvent Event(const sLogTime& time, uint8_t address, uint8_t kind, bool start, int32_t record) {
    return {time, address, kind, start, record, {}};
}

TEST_P(AnyArchiveStore, ATransactionIsAllOrNothing) {
    // The last character lies outside the basic plane and takes two UTF-16 units, so the name also
    // checks that pairs survive storage.
    const std::u16string kept = u"Котельная № 3 / шкаф 1 \U0001F525";
    {
        auto store = OpenStore();
        ASSERT_NE(store, nullptr);
        {
            // Leaving the scope without Commit makes the transaction's destructor undo the device.
            TArchiveTransaction transaction(*store);
            store->AddDevice(u"не подтверждено");
            EXPECT_TRUE(store->FindDevice(u"не подтверждено").has_value()) << "seen inside its transaction";
        }
        EXPECT_FALSE(store->FindDevice(u"не подтверждено").has_value()) << "left without a commit";
        // The exception destroys the transaction while the stack unwinds, so a failure takes the
        // same way back as a missing commit.
        try {
            TArchiveTransaction transaction(*store);
            store->AddDevice(u"прервано");
            throw std::runtime_error("a failure half-way");
        } catch (const std::runtime_error&) {
        }
        EXPECT_FALSE(store->FindDevice(u"прервано").has_value()) << "left by a failure";
        // The two devices undone before must not disturb a later transaction on the same store.
        TArchiveTransaction transaction(*store);
        store->AddDevice(kept);
        transaction.Commit();
    }
    // The first store is closed by now, so this one sees only what reached the storage: one device
    // out of the three added.
    auto again = OpenStore();
    ASSERT_NE(again, nullptr);
    const std::vector<sArchiveDevice> devices = again->Devices();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].Name, kept);
    // Adding a device records no visit, so the count is zero and there is no first time.
    EXPECT_EQ(devices[0].Visits, 0);
    EXPECT_FALSE(devices[0].First.has_value());
}

TEST_P(AnyArchiveStore, EventsAreKeptOncePerDeviceWithTheNameOfTheEarliestRead) {
    auto store = OpenStore();
    ASSERT_NE(store, nullptr);
    TArchiveTransaction transaction(*store);
    const int64_t boiler = store->AddDevice(u"Котельная"), pump = store->AddDevice(u"Насосная");
    const std::vector<uint8_t> image(ImageSize, 0xA5);
    const int64_t version = store->AddConfigVersion(boiler, 1, DigestOf(1), image);
    const sLogTime noon = LogTime(24, 3, 1, 12), evening = LogTime(24, 3, 1, 18), night = LogTime(24, 3, 2);
    // The later read first, as images may come in any order.
    const int64_t later =
        store->AddVisit({boiler, DigestOf(2), "2025-03-02T08:00:00Z", version,
                         sJournalWindow{LogTimeKey(noon), LogTimeKey(night), true}, true, 3});
    const int64_t earlier =
        store->AddVisit({boiler, DigestOf(3), "2025-03-01T19:00:00Z", version,
                         sJournalWindow{LogTimeKey(noon), LogTimeKey(evening), false}, false, 2});
    // SignalName gives the id under which a text is kept, and asking again for the same text gives
    // the same id.
    const int64_t newName = store->SignalName(u"Пуск насоса"), oldName = store->SignalName(u"Пуск");
    EXPECT_EQ(store->SignalName(u"Пуск насоса"), newName) << "a name is kept once";
    EXPECT_NE(oldName, newName);

    const sArchiveEvent first = Event(noon, 2, 1, true, 7);
    EXPECT_TRUE(store->AddEvent(boiler, first, newName, later));
    // Device, time, address, kind and start are the same as in the first event. Record 900 instead
    // of 7 and another name do not make it a new one, so AddEvent returns false and keeps what it
    // had.
    EXPECT_FALSE(store->AddEvent(boiler, Event(noon, 2, 1, true, 900), oldName, earlier)) << "the same event";
    EXPECT_TRUE(store->AddEvent(pump, first, newName, later)) << "another device's";
    // Each of these differs from the first event in just one field: start, address, kind or time.
    // One field is enough to make it another event.
    for (const sArchiveEvent& other : {Event(noon, 2, 1, false, 8), Event(noon, 1, 1, true, 9),
                                       Event(noon, 2, 0, true, 10), Event(night, 2, 1, true, 11)})
        EXPECT_TRUE(store->AddEvent(boiler, other, newName, later)) << other.Record;
    // This event is first added by the earlier visit, so its name already comes from the older
    // read.
    EXPECT_TRUE(store->AddEvent(boiler, Event(evening, 3, 1, true, 12), oldName, earlier));

    // The night event has its name from this very visit, which is not before itself, so the name
    // stays.
    store->TakeNameOfEarlierVisit(boiler, Event(night, 2, 1, true, 11), oldName, later);
    EXPECT_EQ(store->Windows(boiler).size(), 2u);
    // Only the read before the one it has its name from renames an event.
    store->TakeNameOfEarlierVisit(boiler, first, oldName, earlier);
    // The evening event has its name from the read of March 1, and the read of March 2 is later,
    // so nothing changes. The first event, named by the read of March 2, does take the older name.
    store->TakeNameOfEarlierVisit(boiler, Event(evening, 3, 1, true, 12), newName, later);
    transaction.Commit();

    using Row = JournalRow;
    // Events at the same time are ordered by address, then kind, then stop before start, not by
    // record: at noon address 1 comes first (record 9), then address 2 with kind 0 (10), then kind
    // 1 stopped (8) and started (7).
    const std::vector<Row> boilerEvents = {
        {9, "01.03.2024 12:00:00:0000", "Пуск насоса", "ПУСК"},
        {10, "01.03.2024 12:00:00:0000", "Пуск насоса", "ПУСК"},
        {8, "01.03.2024 12:00:00:0000", "Пуск насоса", "СТОП"},
        {7, "01.03.2024 12:00:00:0000", "Пуск", "ПУСК"},
        {12, "01.03.2024 18:00:00:0000", "Пуск", "ПУСК"},
        {11, "02.03.2024 00:00:00:0000", "Пуск насоса", "ПУСК"},
    };
    EXPECT_EQ(RowsOf(store->Events(boiler, INT64_MIN, INT64_MAX)), boilerEvents);
    // The range begins exactly at the evening event and ends exactly at the night one, and both
    // must be in it.
    EXPECT_EQ(RowsOf(store->Events(boiler, LogTimeKey(evening), LogTimeKey(night))),
              std::vector<Row>(boilerEvents.end() - 2, boilerEvents.end()))
        << "both bounds belong to the range";
    // The other device's copy of the event keeps its name: renaming touches one device only.
    EXPECT_EQ(RowsOf(store->Events(pump, INT64_MIN, INT64_MAX)),
              (std::vector<Row>{{7, "01.03.2024 12:00:00:0000", "Пуск насоса", "ПУСК"}}));
    EXPECT_EQ(store->ConfigVersionImage(boiler, 1), image);
    // A visit is found by device and digest together, so the same digest under the other device
    // gives nothing.
    EXPECT_EQ(store->VisitedConfigVersion(boiler, DigestOf(3)), 1);
    EXPECT_FALSE(store->VisitedConfigVersion(pump, DigestOf(3)).has_value());
}

// The last writes before a commit are in the archive once it is committed, however the
// engine sends them to its storage.
TEST_P(AnyArchiveStore, WhatWasAddedLastIsKeptByTheCommit) {
    const sLogTime noon = LogTime(24, 3, 1, 12), evening = LogTime(24, 3, 1, 18);
    {
        // The store lives only inside this block, so the check after it reads the archive through
        // a new one.
        auto store = OpenStore();
        ASSERT_NE(store, nullptr);
        TArchiveTransaction transaction(*store);
        const int64_t boiler = store->AddDevice(u"Котельная");
        const int64_t version = store->AddConfigVersion(boiler, 1, DigestOf(1), std::vector<uint8_t>(16, 1));
        const int64_t visit =
            store->AddVisit({boiler, DigestOf(2), "2025-03-02T08:00:00Z", version,
                             sJournalWindow{LogTimeKey(noon), LogTimeKey(evening), false}, false, 2});
        const int64_t name = store->SignalName(u"Пуск");
        EXPECT_TRUE(store->AddEvent(boiler, Event(noon, 2, 1, true, 3), name, visit));
        // The repeat must be recognised although the event it repeats is not committed yet, even
        // if an engine still holds that event back.
        EXPECT_FALSE(store->AddEvent(boiler, Event(noon, 2, 1, true, 3), name, visit)) << "the same event";
        // The last write before the commit: an engine that gathers events must send this one too.
        EXPECT_TRUE(store->AddEvent(boiler, Event(evening, 2, 1, false, 4), name, visit));
        transaction.Commit();
    }
    auto again = OpenStore();
    ASSERT_NE(again, nullptr);
    const std::optional<int64_t> boiler = again->FindDevice(u"Котельная");
    ASSERT_TRUE(boiler.has_value());
    EXPECT_EQ(RowsOf(again->Events(*boiler, INT64_MIN, INT64_MAX)),
              (std::vector<JournalRow>{{3, "01.03.2024 12:00:00:0000", "Пуск", "ПУСК"},
                                       {4, "01.03.2024 18:00:00:0000", "Пуск", "СТОП"}}));
}

// Without a transaction each write stands on its own: done, for every other connection,
// when it returns.
TEST_P(AnyArchiveStore, OutsideATransactionEachWriteIsDoneWhenItReturns) {
    const sLogTime noon = LogTime(24, 3, 1, 12);
    auto writer = OpenStore();
    ASSERT_NE(writer, nullptr);
    const int64_t boiler = writer->AddDevice(u"Котельная");
    const int64_t version = writer->AddConfigVersion(boiler, 1, DigestOf(1), std::vector<uint8_t>(16, 1));
    // The window starts and ends at noon because its journal holds a single event.
    const int64_t visit =
        writer->AddVisit({boiler, DigestOf(2), "2025-03-02T08:00:00Z", version,
                          sJournalWindow{LogTimeKey(noon), LogTimeKey(noon), false}, false, 1});
    EXPECT_TRUE(writer->AddEvent(boiler, Event(noon, 2, 1, true, 3), writer->SignalName(u"Пуск"), visit));
    // Opened while the writer is still open, so closing the writer cannot be what makes the event
    // visible.
    auto reader = OpenStore();
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(RowsOf(reader->Events(boiler, INT64_MIN, INT64_MAX)),
              (std::vector<JournalRow>{{3, "01.03.2024 12:00:00:0000", "Пуск", "ПУСК"}}));
}

// Without this the TEST_P bodies above would have no engine to run in.
INSTANTIATE_ARCHIVE_ENGINES(AnyArchiveStore);

// A store's failure, as a test makes one.
class TestStoreError : public ArchiveStoreError {
  public:
    // The kind is chosen by the test while reason and waiting time are fixed, so the texts below
    // differ only through the kind.
    explicit TestStoreError(Kind kind) : ArchiveStoreError("test"), StoreKind(kind) {}
    Kind What() const override { return StoreKind; }
    std::u16string Reason() const override { return u"причина"; }
    int WaitedSeconds() const override { return 7; }

  private:
    Kind StoreKind;
};

TEST(ArchiveFailureText, DamagedAndBusyAreToldApartFromTheStepThatFailed) {
    // Only Failed keeps the step passed in. Damaged replaces it but still gives the reason, and
    // Busy gives the seconds waited, here 7, instead of a reason.
    const std::vector<std::pair<ArchiveStoreError::Kind, std::string>> cases = {
        {ArchiveStoreError::Kind::Damaged, "Архив \"/a/b.sqlite\" повреждён: причина"},
        {ArchiveStoreError::Kind::Busy, "Архив \"/a/b.sqlite\" занят другой программой дольше 7 с"},
        {ArchiveStoreError::Kind::Failed, "Не удалось прочитать архив \"/a/b.sqlite\": причина"},
    };
    for (const auto& [kind, text] : cases)
        EXPECT_EQ(
            Utf8(ArchiveFailureText(u"Не удалось прочитать архив", "/a/b.sqlite", TestStoreError(kind))),
            text);
}

// A schema that answers as scripted and notes what is done to it.
class ScriptedSchema : public IArchiveSchema {
  public:
    // Takes the answers Inspect will give, in order, each a content and a version.
    explicit ScriptedSchema(std::vector<std::pair<ArchiveContent, int>> looks) : Looks(std::move(looks)) {}
    void Begin() override { Calls.push_back("begin"); }
    void Commit() override { Calls.push_back("commit"); }
    void Rollback() noexcept override { Calls.push_back("rollback"); }
    // Each call uses up the next answer, so the archive can seem to change between two looks. One
    // look more than scripted makes at() throw and the test fail.
    ArchiveContent Inspect(int& version) override {
        Calls.push_back("inspect");
        const auto [content, seen] = Looks.at(Looked++);
        version = seen;
        return content;
    }
    // With 3 as the current version, a new archive needs steps 1 to 3 and one at version 1 needs
    // steps 2 and 3.
    int CurrentVersion() const override { return 3; }
    void RunStep(int step) override { Calls.push_back("step " + std::to_string(step)); }
    void Mark(int version) override { Calls.push_back("mark " + std::to_string(version)); }

    // Inspect, the steps and the transaction calls share one list, so their order against each
    // other can be checked.
    std::vector<std::string> Calls;

  private:
    std::vector<std::pair<ArchiveContent, int>> Looks;
    size_t Looked = 0;
};

TEST(EnsureArchiveSchema, TheMissingStepsInOneTransactionLookedAtAgainWithTheRightToWrite) {
    using enum ArchiveContent;
    struct Case {
        std::string Name;
        std::vector<std::pair<ArchiveContent, int>> Looks; // before the lock, then under it
        bool Ensured;
        int Version;
        std::vector<std::string> Calls;
    };
    // The look under the lock decides. An archive seen as new but found at version 3 by then runs
    // no step, yet is still marked and committed. One seen at 1 and then at 2 runs step 3 only. A
    // current archive takes no transaction at all, while a foreign or newer one is rolled back
    // with its version handed out.
    const std::vector<Case> cases = {
        {"current", {{Ours, 3}}, true, 3, {"inspect"}},
        {"new",
         {{New, 0}, {New, 0}},
         true,
         3,
         {"inspect", "begin", "inspect", "step 1", "step 2", "step 3", "mark 3", "commit"}},
        {"older",
         {{Ours, 1}, {Ours, 1}},
         true,
         3,
         {"inspect", "begin", "inspect", "step 2", "step 3", "mark 3", "commit"}},
        {"made meanwhile",
         {{New, 0}, {Ours, 3}},
         true,
         3,
         {"inspect", "begin", "inspect", "mark 3", "commit"}},
        {"migrated meanwhile",
         {{Ours, 1}, {Ours, 2}},
         true,
         3,
         {"inspect", "begin", "inspect", "step 3", "mark 3", "commit"}},
        {"another program's meanwhile",
         {{New, 0}, {Foreign, 0}},
         false,
         0,
         {"inspect", "begin", "inspect", "rollback"}},
        {"newer", {{Newer, 5}, {Newer, 5}}, false, 5, {"inspect", "begin", "inspect", "rollback"}},
    };
    for (const Case& c : cases) {
        ScriptedSchema schema(c.Looks);
        // No case expects -1, so a version left unset would show.
        int version = -1;
        EXPECT_EQ(EnsureArchiveSchema(schema, version), c.Ensured) << c.Name;
        EXPECT_EQ(version, c.Version) << c.Name;
        // The lists must match exactly: the mark follows the steps and comes before the commit, so
        // the new version number and the changes it stands for are kept or undone together.
        EXPECT_EQ(schema.Calls, c.Calls) << c.Name;
    }
}

} // namespace
