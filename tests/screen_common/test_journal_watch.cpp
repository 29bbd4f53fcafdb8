// Watching the journal from the screens against the simulator on a real pseudo-terminal,
// through real device operations: the model's journal follows the device's (each event once,
// none missed, what a full read gives), another operation asked while watching ends the
// watch and starts after the poll under way, a port lost is said once and ends it with the
// journal kept, and the archive gets each new event.

#include <QSignalSpy>
#include <QtTest>

#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "archive_fixtures.h"
#include "device_simulator.h"
#include "image_builder.h"
#include "link/mbus.h"
#include "model/device_read.h"
#include "model/log_record.h"
#include "model/udz.h"
#include "screen_common/archive_keeper.h"
#include "screen_common/device_operations.h"
#include "screen_common/journal_watch.h"
#include "support/device_operations.h"
#include "support/filling_journal.h"

using namespace std::chrono_literals;

namespace {

constexpr int HangGuardMs = 60000;
constexpr std::chrono::milliseconds WatchInterval{20};

// How the device logs events while it is watched.
enum class Logging {
    Live,          // one at a time by itself, polls in between
    AtOnce,        // all between two polls
    ResetThenOnce, // the journal reset, then the events between two polls
};

} // namespace

// What takes the model's image away from the connected device while it is watched.
enum class Away {
    Disconnected,       // "Отключено"
    ConnectedElsewhere, // another port or address
    FileLoaded,         // an image file opened
};

Q_DECLARE_METATYPE(Logging)
Q_DECLARE_METATYPE(Away)

class JournalWatchTest : public QObject {
    Q_OBJECT

  private slots:
    void cleanup();
    void theJournalFollowsTheDevice_data();
    void theJournalFollowsTheDevice();
    void anOperationAskedEndsTheWatchAndStartsAfterThePoll_data();
    void anOperationAskedEndsTheWatchAndStartsAfterThePoll();
    void aPortLostIsSaidOnceAndTheJournalKept();
    void watchingEndsWhenTheModelNoLongerHoldsTheDevicesImage_data();
    void watchingEndsWhenTheModelNoLongerHoldsTheDevicesImage();
    void theArchiveGetsTheNewEvents();

  private:
    // The simulator with `image`, the link connected to it, the model holding its image.
    bool ConnectAndRead(std::vector<uint8_t> image);
    // The model's journal, sorted as the screen shows it, is the device's of now.
    bool JournalIsTheDevicesOfNow() {
        return ImageRows(std::vector<uint8_t>(Model->ImageBytes().begin(), Model->ImageBytes().end())) ==
               ImageRows(Device->Memory());
    }

    std::unique_ptr<DeviceSimulator> Device;
    std::unique_ptr<TMBus> Link;
    std::unique_ptr<TUdz> Model;
    RecordingReporter Errors;
    std::unique_ptr<TDeviceOperations> Operations;
    std::unique_ptr<TJournalWatch> Watch;
};

bool JournalWatchTest::ConnectAndRead(std::vector<uint8_t> image) {
    Device = std::make_unique<DeviceSimulator>(std::move(image));
    std::string error;
    if (!Device->Start(&error)) {
        qWarning("%s", error.c_str());
        return false;
    }
    Link = std::make_unique<TMBus>();
    Model = std::make_unique<TUdz>();
    Model->SetBus(Link.get());
    Errors = RecordingReporter{};
    Model->SetReporter(&Errors);
    if (Link->Connect(Device->PortPath(), PresetLine, 1) != ResultOk)
        return false;
    Link->ForbidThread(std::this_thread::get_id());
    Operations = std::make_unique<TDeviceOperations>(*Link, *Model, nullptr);
    Watch = std::make_unique<TJournalWatch>(*Operations);
    // As a whole read leaves it (the reads have tests of their own; a whole image over the
    // line takes seconds).
    Model->HoldImage(Device->Memory(), ImageOrigin::Device);
    Model->DecodeLog();
    return Model->HoldsConnectedDeviceImage();
}

void JournalWatchTest::cleanup() {
    Watch.reset();
    Operations.reset();
    Model.reset();
    Link.reset();
    Device.reset();
}

void JournalWatchTest::theJournalFollowsTheDevice_data() {
    QTest::addColumn<int>("journal"); // events at the start; 0: the sample's full ring
    QTest::addColumn<Logging>("logging");
    QTest::addColumn<int>("events");
    QTest::newRow("a ring far from full") << 20 << Logging::Live << 12;
    QTest::newRow("a ring that fills while watched") << MaxLogRecords - 4 << Logging::Live << 10;
    QTest::newRow("a full ring that wraps") << 0 << Logging::Live << 10;
    QTest::newRow("several events between two polls, filling") << 30 << Logging::AtOnce << 7;
    QTest::newRow("several events between two polls, full") << 0 << Logging::AtOnce << 7;
    QTest::newRow("a journal reset, filling") << 30 << Logging::ResetThenOnce << 3;
    QTest::newRow("a journal reset, full") << 0 << Logging::ResetThenOnce << 3;
}

void JournalWatchTest::theJournalFollowsTheDevice() {
    QFETCH(int, journal);
    QFETCH(Logging, logging);
    QFETCH(int, events);
    QVERIFY(ConnectAndRead(journal > 0 ? FillingJournal(journal) : MakeSampleImage()));
    QSignalSpy grew(Watch.get(), &TJournalWatch::JournalGrew);
    QSignalSpy reread(Watch.get(), &TJournalWatch::JournalReread);
    QSignalSpy stopped(Watch.get(), &TJournalWatch::Stopped);
    std::vector<sFollowedEvent> givenOut;
    const auto collect = [&] {
        givenOut.insert(givenOut.end(), Watch->LastEvents().begin(), Watch->LastEvents().end());
    };
    connect(Watch.get(), &TJournalWatch::JournalGrew, this, collect);
    connect(Watch.get(), &TJournalWatch::JournalReread, this, collect);
    // Polls leave the screens' commands as they are.
    QSignalSpy busyChanges(Operations.get(), &TDeviceOperations::BusyChanged);
    QVERIFY(Watch->Start(WatchInterval));
    QVERIFY(Watch->Watching());

    if (logging == Logging::Live)
        Device->SetLiveEvents(30ms, events);
    if (logging == Logging::ResetThenOnce)
        Device->ResetJournal();
    if (logging != Logging::Live)
        Device->LogEvents(events);
    const uint32_t before = Model->ImageChanges();
    QVERIFY(RunEventsUntil([&] { return int(givenOut.size()) >= events; }, HangGuardMs));
    QVERIFY(RunEventsUntil([&] { return Operations->Polling(); }, HangGuardMs));
    QVERIFY(!Operations->Busy());
    QTest::qWait(200); // a few polls more: nothing is given out twice
    Watch->Stop();
    QVERIFY(RunEventsUntil([&] { return !Operations->Polling(); }, HangGuardMs));

    QCOMPARE(int(givenOut.size()), events);
    std::set<std::array<uint8_t, LogRecordSize>> once;
    for (const sFollowedEvent& event : givenOut)
        once.insert(EncodeLogRecord(event.Record));
    QCOMPARE(int(once.size()), events);
    QVERIFY(Model->ImageChanges() != before);
    QVERIFY(Model->HoldsConnectedDeviceImage());
    QVERIFY(JournalIsTheDevicesOfNow());
    // The model's decoded journal is that of the image it holds.
    Model->SortLog();
    QVERIFY(RowsOf(LogEvents(Model->Log())) == ImageRows(Device->Memory()));
    QCOMPARE(reread.count() > 0, logging == Logging::ResetThenOnce);
    QVERIFY(grew.count() + reread.count() > 0);
    QCOMPARE(stopped.count(), 1);
    QCOMPARE(stopped.front().front().toString(), QString());
    QVERIFY(Errors.Calls.empty());
    QCOMPARE(busyChanges.count(), 0);
}

// A read, a scan or a probe asked while watching: the watch ends first, the operation is
// never refused and starts once the poll under way (if any) has ended, and no poll follows.
void JournalWatchTest::anOperationAskedEndsTheWatchAndStartsAfterThePoll_data() {
    QTest::addColumn<bool>("duringAPoll");
    QTest::newRow("during a poll") << true;
    QTest::newRow("between two polls") << false;
}

void JournalWatchTest::anOperationAskedEndsTheWatchAndStartsAfterThePoll() {
    QFETCH(bool, duringAPoll);
    QVERIFY(ConnectAndRead(FillingJournal(20)));
    QSignalSpy stopped(Watch.get(), &TJournalWatch::Stopped);
    QSignalSpy asked(Operations.get(), &TDeviceOperations::OperationAsked);
    QVERIFY(Watch->Start(duringAPoll ? WatchInterval : 1h));
    Device->LogEvents(2);
    if (duringAPoll)
        QVERIFY(RunEventsUntil([&] { return Operations->Polling(); }, HangGuardMs));
    QCOMPARE(Operations->Polling(), duringAPoll);
    bool ended = false, whole = false;
    QVERIFY(Operations->Read(DeviceReadKind::JournalRefresh, [&](bool w) {
        ended = true;
        whole = w;
    }));
    QCOMPARE(asked.count(), 1);
    QVERIFY(!Watch->Watching());
    QCOMPARE(stopped.count(), 1);
    QCOMPARE(stopped.front().front().toString(), QString());
    QVERIFY(Operations->Busy());
    QVERIFY(FinishDeviceOperations(*Operations, HangGuardMs));
    QVERIFY(ended);
    QVERIFY(whole);
    QVERIFY(!Operations->Polling());
    // The refresh took the device's journal; no poll comes after it.
    const auto served = Device->GetStats().Transactions;
    QTest::qWait(150);
    QVERIFY(!Operations->Polling());
    QCOMPARE(Device->GetStats().Transactions, served);
    QCOMPARE(stopped.count(), 1);
    QVERIFY(JournalIsTheDevicesOfNow());
    QVERIFY(Errors.Calls.empty());
}

// The pseudo-terminal closed while watched: said once, in the error box and as the reason
// the watch stopped; the journal stays what the watch had taken, and no poll follows.
void JournalWatchTest::aPortLostIsSaidOnceAndTheJournalKept() {
    QVERIFY(ConnectAndRead(FillingJournal(10)));
    QSignalSpy stopped(Watch.get(), &TJournalWatch::Stopped);
    QSignalSpy grew(Watch.get(), &TJournalWatch::JournalGrew);
    QVERIFY(Watch->Start(WatchInterval));
    Device->LogEvents(3);
    QVERIFY(RunEventsUntil([&] { return grew.count() > 0; }, HangGuardMs));
    const std::vector<uint8_t> held(Model->ImageBytes().begin(), Model->ImageBytes().end());
    QVERIFY(JournalIsTheDevicesOfNow());
    Device->Stop();
    QVERIFY(RunEventsUntil([&] { return stopped.count() > 0; }, HangGuardMs));
    QTest::qWait(150);
    QCOMPARE(stopped.count(), 1);
    QVERIFY(!Watch->Watching());
    QVERIFY(!Operations->Polling());
    QCOMPARE(Errors.Calls.size(), size_t(1));
    QVERIFY(!Errors.Calls.front().Text.empty());
    QCOMPARE(stopped.front().front().toString(), QString::fromStdU16String(Errors.Calls.front().Text));
    QVERIFY(std::vector<uint8_t>(Model->ImageBytes().begin(), Model->ImageBytes().end()) == held);
    QVERIFY(Model->HoldsConnectedDeviceImage());
}

// The link disconnected, connected to another device, or another image loaded: watching
// ends by the next tick, nothing is said, and the device hears no more polls.
void JournalWatchTest::watchingEndsWhenTheModelNoLongerHoldsTheDevicesImage_data() {
    QTest::addColumn<Away>("away");
    QTest::newRow("disconnected") << Away::Disconnected;
    QTest::newRow("connected elsewhere") << Away::ConnectedElsewhere;
    QTest::newRow("a file loaded") << Away::FileLoaded;
}

void JournalWatchTest::watchingEndsWhenTheModelNoLongerHoldsTheDevicesImage() {
    QFETCH(Away, away);
    QVERIFY(ConnectAndRead(FillingJournal(10)));
    QSignalSpy stopped(Watch.get(), &TJournalWatch::Stopped);
    QVERIFY(Watch->Start(WatchInterval));
    QVERIFY(RunEventsUntil([&] { return Device->GetStats().WindowReads > 0; }, HangGuardMs));
    QVERIFY(RunEventsUntil([&] { return !Operations->Polling(); }, HangGuardMs));
    if (away == Away::Disconnected)
        Link->Disconnect();
    else if (away == Away::ConnectedElsewhere)
        Model->ConnectedDeviceChanged();
    else
        Model->HoldImage(FillingJournal(3), ImageOrigin::File);
    QVERIFY(RunEventsUntil([&] { return stopped.count() > 0; }, HangGuardMs));
    QVERIFY(RunEventsUntil([&] { return !Operations->Polling(); }, HangGuardMs));
    const auto served = Device->GetStats().Transactions;
    Device->LogEvents(2);
    QTest::qWait(150);
    QCOMPARE(Device->GetStats().Transactions, served);
    QCOMPARE(stopped.count(), 1);
    QCOMPARE(stopped.front().front().toString(), QString());
    QVERIFY(!Watch->Watching());
    QVERIFY(Errors.Calls.empty());
}

// With the archive on, each journal the watch took is archived: the archive's journal of the
// device is then the device's of now.
void JournalWatchTest::theArchiveGetsTheNewEvents() {
    ArchiveScratch scratch;
    const std::string path = scratch.PathOf("archive.sqlite");
    TArchiveKeeper keeper(&Errors);
    keeper.SetSettings({.Enabled = true, .Path = path});
    keeper.SetNameDialog(
        [](QWidget*, const sDeviceNaming&) { return std::optional<std::u16string>(u"Котельная"); });
    QVERIFY(ConnectAndRead(FillingJournal(10)));
    keeper.ArchiveWatchOf(Watch.get(), Model.get());
    QSignalSpy archived(&keeper, &TArchiveKeeper::Archived);
    QSignalSpy grew(Watch.get(), &TJournalWatch::JournalGrew);
    QVERIFY(Watch->Start(WatchInterval));
    Device->LogEvents(4);
    QVERIFY(RunEventsUntil([&] { return grew.count() > 0; }, HangGuardMs));
    Watch->Stop();
    QVERIFY(RunEventsUntil([&] { return !Operations->Polling() && !keeper.Busy(); }, HangGuardMs));
    QCOMPARE(archived.count(), grew.count());
    const auto archive = TArchive::Open(path, TArchive::OpenMode::ReadOnly, &scratch.Reporter);
    QVERIFY2(archive, scratch.LastError().c_str());
    std::vector<JournalRow> rows = ArchiveRows(*archive, u"Котельная");
    std::sort(rows.begin(), rows.end());
    QVERIFY(rows == ImageRows(Device->Memory()));
    QVERIFY(Errors.Calls.empty());
}

QTEST_MAIN(JournalWatchTest)
#include "test_journal_watch.moc"
