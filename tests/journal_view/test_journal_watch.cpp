// "Следить" on the journal screen, against the simulator logging events by itself: after a
// read of the device the table gains each new event as the device logs it, in the table's
// order, range and filter, exactly as a fresh look at the device's memory shows it, without
// a whole read; the newest rows are marked for a while; the status line and the analysis
// follow; the table keeps its place or follows the newest events; a journal read again
// whole is said beside the screen; leaving the screen, a new read and a lost port end the
// watch. The GUI thread is forbidden on the link (the fixture): any wait on the line there
// would abort the test.

#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTableWidget>
#include <QtTest>

#include <chrono>

#include "journal_fixture.h"
#include "journal_view/analysis_view.h"
#include "model/image_geometry.h"
#include "screen_common/journal_watch.h"

namespace {

using namespace std::chrono_literals;

// Polls often and events a little apart, so that a test takes a second or two; the mark of a
// new row lasts long enough for the test to see it on a busy machine.
constexpr auto PollInterval = 100ms;
constexpr auto LiveEventEvery = 250ms;
constexpr auto MarkTime = 1500ms;
constexpr int Bound = 30000; // for "does not hang" alone

// The journal screen over a simulated device, with the watch a program hands it.
struct WatchedDevice {
    ConnectedDevice Device;
    JournalScreen Screen{&Device.Bus, &Device.Progress};
    TJournalWatch Watch{*Screen.Operations};
    BoxCatcher Boxes;

    explicit WatchedDevice(std::vector<uint8_t> image, bool withWatch = true) : Device(std::move(image)) {
        if (withWatch)
            Screen.Form.SetJournalWatch(&Watch);
        Screen.Form.SetWatchInterval(PollInterval);
        Screen.Form.SetNewEventMarkTime(MarkTime);
        Screen.Form.show();
    }
    ~WatchedDevice() { Screen.Form.SetJournalWatch(nullptr); }

    // As a read of the device ends: the model holds the device's image, the screen shows its
    // journal. A whole read takes seconds; one case of the enabling test reads for real.
    void HoldDeviceImage() {
        Screen.Model.HoldImage(Device.Simulator.Memory(), ImageOrigin::Device);
        Screen.Form.RefreshOnShow();
    }
    QToolButton* WatchButton() { return Control<QToolButton>(Screen.Form, "WatchButton"); }
    int Rows() { return Grid(Screen.Form)->model()->rowCount(); }
    // The device logs `count` events by itself from now on.
    void LogLive(int count) { Device.Simulator.SetLiveEvents(LiveEventEvery, count); }
    bool StartWatching() {
        QTest::mouseClick(WatchButton(), Qt::LeftButton);
        return Watch.Watching() && WatchButton()->isChecked();
    }
    bool WaitForRows(int rows) {
        return RunEventsUntil([&] { return Rows() == rows; }, Bound);
    }
};

// A row is marked new when its signal cell, which has no shade of its own, has one.
bool Marked(const QTableView* table, int row) {
    return table->model()->index(row, 2).data(Qt::BackgroundRole).isValid();
}

QList<int> MarkedRows(const QTableView* table) {
    QList<int> rows;
    for (int row = 0; row < table->model()->rowCount(); ++row) {
        if (Marked(table, row))
            rows.append(row);
    }
    return rows;
}

enum class View { Ascending, Descending, DescendingInRange, StartsOnly };

// The table's order, range and filter as the operator sets them.
void SetView(TJournalScreen& form, View view) {
    if (view == View::Descending || view == View::DescendingInRange)
        QTest::mouseClick(Control(form, "DescendingButton"), Qt::LeftButton);
    if (view == View::DescendingInRange) {
        Control<QDateEdit>(form, "StartDatePicker")->setDate(QDate(2019, 3, 1));
        Control<QDateEdit>(form, "EndDatePicker")->setDate(QDate(2019, 3, 1));
        QTest::mouseClick(Control(form, "DateRangeButton"), Qt::LeftButton);
    }
    if (view == View::StartsOnly) {
        auto* events = Control<QComboBox>(form, "EventChoice");
        events->setCurrentIndex(events->findText(QStringLiteral("ПУСК")));
    }
}

// What a screen that loads the device's memory as it is now shows in `view`: the table and
// the status line, and with the analysis open its figures.
struct FreshLook {
    JournalScreen Screen;
    FreshLook(ImageFolder& files, const DeviceSimulator& simulator, View view, bool analysis = false) {
        Screen.Form.show();
        SetView(Screen.Form, view);
        Screen.Load(files.Write(QStringLiteral("now.img"), simulator.Memory()));
        if (analysis)
            QTest::mouseClick(Control(Screen.Form, "AnalysisButton"), Qt::LeftButton);
    }
};

// Every cell of the analysis' signal table, and its summary line.
QStringList AnalysisShown(TJournalScreen& form) {
    auto* view = Control<AnalysisView>(form, "JournalAnalysis");
    QStringList shown;
    const QTableWidget* table = view->SignalTable();
    for (int row = 0; row < table->rowCount(); ++row) {
        for (int column = 0; column < table->columnCount(); ++column) {
            const QTableWidgetItem* item = table->item(row, column);
            shown.append(item ? item->text() : QString());
        }
    }
    for (const QLabel* label : view->findChildren<QLabel*>())
        shown.append(label->text());
    return shown;
}

} // namespace

class TestJournalWatch : public QObject {
    Q_OBJECT

  private slots:
    void newEventsJoinTheTableInItsOrder_data();
    void newEventsJoinTheTableInItsOrder();
    void theNewestRowsAreMarkedForAWhile();
    void theAnalysisFollows();
    void theTableKeepsItsPlaceOrFollowsTheNewest_data();
    void theTableKeepsItsPlaceOrFollowsTheNewest();
    void aJournalReadAgainWholeIsSaidAndWatchingGoesOn();
    void leavingTheScreenOrANewReadEndsTheWatch_data();
    void leavingTheScreenOrANewReadEndsTheWatch();
    void aLostPortIsSaidOnceAndTheJournalKept();
    void watchIsOfferedOnlyForTheConnectedDevicesJournal_data();
    void watchIsOfferedOnlyForTheConnectedDevicesJournal();

  private:
    ImageFolder Files;
};

void TestJournalWatch::newEventsJoinTheTableInItsOrder_data() {
    QTest::addColumn<View>("view");
    QTest::newRow("ascending") << View::Ascending;
    QTest::newRow("descending") << View::Descending;
    QTest::newRow("descending, within a date range") << View::DescendingInRange;
    QTest::newRow("ПУСК alone") << View::StartsOnly;
}

// The table, the status line and all, ends as a fresh load of the device's memory shows it
// in the same view; the polls read a few chunks, never the image.
void TestJournalWatch::newEventsJoinTheTableInItsOrder() {
    QFETCH(View, view);
    WatchedDevice watched(MinuteEvents(5).Build());
    watched.HoldDeviceImage();
    SetView(watched.Screen.Form, view);
    const QStringList before = ShownState(watched.Screen.Form);
    watched.Device.Simulator.ResetStats();

    QVERIFY(watched.StartWatching());
    watched.LogLive(3);
    QVERIFY(RunEventsUntil([&] { return watched.Screen.Model.Log().Count == 8; }, Bound));
    FreshLook fresh(Files, watched.Device.Simulator, view);
    const QStringList expected = ShownState(fresh.Screen.Form);
    QVERIFY(expected != before);
    QVERIFY(RunEventsUntil([&] { return ShownState(watched.Screen.Form) == expected; }, Bound));

    QCOMPARE(ShownState(watched.Screen.Form), expected);
    QVERIFY(watched.Watch.Watching());
    QVERIFY(watched.WatchButton()->isChecked());
    const uint64_t reads = watched.Device.Simulator.GetStats().WindowReads;
    QVERIFY2(reads < uint64_t(ImageChunks) / 10, qPrintable(QString::number(reads)));
    QVERIFY(watched.Boxes.Boxes().empty());
}

// The rows of the last poll's events are marked, the newest among them, no older row; once
// their time is up no row is.
void TestJournalWatch::theNewestRowsAreMarkedForAWhile() {
    WatchedDevice watched(MinuteEvents(5).Build());
    watched.HoldDeviceImage();
    QSignalSpy grew(&watched.Watch, &TJournalWatch::JournalGrew);
    QVERIFY(watched.StartWatching());
    watched.LogLive(1);
    QVERIFY(watched.WaitForRows(6));
    QCOMPARE(grew.count(), 1);

    const QTableView* table = Grid(watched.Screen.Form);
    QCOMPARE(watched.Watch.LastEvents().size(), size_t(1));
    QCOMPARE(watched.Watch.LastEvents().front().Slot, 5);
    QCOMPARE(MarkedRows(table), QList<int>({5}));
    QCOMPARE(CellText(table, 5, 0), QStringLiteral("6"));

    QVERIFY(RunEventsUntil([&] { return MarkedRows(table).isEmpty(); }, Bound));
    QCOMPARE(watched.Rows(), 6);
    QVERIFY(watched.Watch.Watching());
}

// With the analysis open, its figures follow each poll as a fresh look at the device shows them.
void TestJournalWatch::theAnalysisFollows() {
    WatchedDevice watched(MinuteEvents(5).Build());
    watched.HoldDeviceImage();
    QTest::mouseClick(Control(watched.Screen.Form, "AnalysisButton"), Qt::LeftButton);
    const QStringList before = AnalysisShown(watched.Screen.Form);

    QVERIFY(watched.StartWatching());
    watched.LogLive(2);
    QVERIFY(RunEventsUntil([&] { return watched.Screen.Model.Log().Count == 7; }, Bound));
    FreshLook fresh(Files, watched.Device.Simulator, View::Ascending, true);
    const QStringList expected = AnalysisShown(fresh.Screen.Form);
    QVERIFY(expected != before);
    QVERIFY(RunEventsUntil([&] { return AnalysisShown(watched.Screen.Form) == expected; }, Bound));
    QCOMPARE(watched.Screen.Form.StatusPanelText(0), fresh.Screen.Form.StatusPanelText(0));
}

void TestJournalWatch::theTableKeepsItsPlaceOrFollowsTheNewest_data() {
    QTest::addColumn<bool>("descending");
    QTest::addColumn<bool>("atNewest");
    QTest::newRow("ascending, at the foot: follows") << false << true;
    QTest::newRow("ascending, at the head: stays") << false << false;
    QTest::newRow("descending, at the head: follows") << true << true;
    QTest::newRow("descending, at the foot: stays") << true << false;
}

// A table at the end the new events come to shows them; one scrolled elsewhere keeps the
// same event in its top line, whether the new rows came after it or before.
void TestJournalWatch::theTableKeepsItsPlaceOrFollowsTheNewest() {
    QFETCH(bool, descending);
    QFETCH(bool, atNewest);
    WatchedDevice watched(MinuteEvents(50).Build());
    watched.HoldDeviceImage();
    if (descending)
        SetView(watched.Screen.Form, View::Descending);
    QTableView* table = Grid(watched.Screen.Form);
    QScrollBar* scroll = table->verticalScrollBar();
    // The journal is longer than the table is high (the view lays its rows out from the loop).
    QVERIFY(RunEventsUntil([&] { return scroll->maximum() > 0; }, Bound));
    const bool toFoot = descending != atNewest;
    if (toFoot)
        table->scrollToBottom();
    else
        table->scrollToTop();
    QCoreApplication::processEvents();
    const QString topBefore = CellText(table, table->rowAt(0), 0);

    QVERIFY(watched.StartWatching());
    watched.LogLive(2);
    QVERIFY(watched.WaitForRows(52));
    QCoreApplication::processEvents();

    const QString newest = QStringLiteral("52");
    const int newestLine = descending ? 0 : 51;
    QCOMPARE(CellText(table, newestLine, 0), newest);
    const QRect newestCell = table->visualRect(table->model()->index(newestLine, 0));
    const bool newestInView = table->viewport()->rect().intersects(newestCell);
    QCOMPARE(newestInView, atNewest);
    if (!atNewest)
        QCOMPARE(CellText(table, table->rowAt(0), 0), topBefore);
}

// The device's journal reset: the poll reads it whole again, the screen shows it (the
// events logged since the reset) and says so in a notice that waits for nobody; the watch
// goes on and the next event joins.
void TestJournalWatch::aJournalReadAgainWholeIsSaidAndWatchingGoesOn() {
    WatchedDevice watched(MinuteEvents(5).Build());
    watched.HoldDeviceImage();
    QSignalSpy reread(&watched.Watch, &TJournalWatch::JournalReread);
    QVERIFY(watched.StartWatching());
    watched.Device.Simulator.ResetJournal();
    watched.Device.Simulator.LogEvents(2);
    QVERIFY(RunEventsUntil([&] { return reread.count() == 1; }, Bound));

    {
        FreshLook fresh(Files, watched.Device.Simulator, View::Ascending);
        QCOMPARE(ShownState(watched.Screen.Form), ShownState(fresh.Screen.Form));
    }
    auto* notice = watched.Screen.Form.findChild<QMessageBox*>("RereadNotice");
    QVERIFY(notice);
    QVERIFY(notice->isVisible());
    QCOMPARE(notice->text(), ToQString(JournalRereadText));
    QCOMPARE(notice->windowModality(), Qt::NonModal);
    QVERIFY(watched.Boxes.Boxes().empty());
    QVERIFY(watched.Watch.Watching());

    watched.LogLive(1);
    QVERIFY(watched.WaitForRows(3));
    QVERIFY(watched.Watch.Watching());
}

enum class Leaving { Back, Hidden, Fetch, OpenFile, Disconnected };

void TestJournalWatch::leavingTheScreenOrANewReadEndsTheWatch_data() {
    QTest::addColumn<Leaving>("leaving");
    QTest::newRow("back") << Leaving::Back;
    QTest::newRow("the screen hidden") << Leaving::Hidden;
    QTest::newRow("Получить") << Leaving::Fetch;
    QTest::newRow("Получить из файла") << Leaving::OpenFile;
    QTest::newRow("Отключено") << Leaving::Disconnected;
}

// Once the watch has shown an event: after each the watch has ended, the button is up, and
// the events the device logs later stay out of the table.
void TestJournalWatch::leavingTheScreenOrANewReadEndsTheWatch() {
    QFETCH(Leaving, leaving);
    WatchedDevice watched(MinuteEvents(5).Build());
    watched.HoldDeviceImage();
    QSignalSpy stopped(&watched.Watch, &TJournalWatch::Stopped);
    QVERIFY(watched.StartWatching());
    watched.LogLive(1);
    QVERIFY(watched.WaitForRows(6));

    switch (leaving) {
    case Leaving::Back:
        watched.Screen.Form.BackClicked();
        break;
    case Leaving::Hidden:
        watched.Screen.Form.hide();
        break;
    case Leaving::Fetch:
        QTest::mouseClick(Control(watched.Screen.Form, "FetchButton"), Qt::LeftButton);
        break;
    case Leaving::OpenFile:
        watched.Screen.Load(Files.Write(QStringLiteral("other.img"), SevenEventImage()));
        break;
    case Leaving::Disconnected:
        // Between two polls, as the main screen lets go of the link.
        QVERIFY(RunEventsUntil([&] { return !watched.Screen.Operations->Polling(); }, Bound));
        watched.Device.Bus.Disconnect();
        break;
    }
    QVERIFY(watched.Screen.Finish());
    QVERIFY(RunEventsUntil([&] { return !watched.Watch.Watching(); }, Bound));
    QVERIFY(!watched.WatchButton()->isChecked());
    QVERIFY(stopped.count() >= 1);
    QVERIFY(stopped.last().at(0).toString().isEmpty());
    QVERIFY(watched.Boxes.Boxes().empty());
}

// The simulator gone while watched: the error box says so once, the watch ends with the
// button up, and the table keeps every event it showed.
void TestJournalWatch::aLostPortIsSaidOnceAndTheJournalKept() {
    WatchedDevice watched(MinuteEvents(5).Build());
    watched.HoldDeviceImage();
    QSignalSpy stopped(&watched.Watch, &TJournalWatch::Stopped);
    QVERIFY(watched.StartWatching());
    watched.LogLive(1);
    QVERIFY(watched.WaitForRows(6));
    const QStringList shown = ShownState(watched.Screen.Form);

    watched.Device.Simulator.Stop();
    QVERIFY(RunEventsUntil([&] { return stopped.count() == 1; }, Bound));
    QVERIFY(!stopped.front().at(0).toString().isEmpty());
    QVERIFY(!watched.Watch.Watching());
    QVERIFY(!watched.WatchButton()->isChecked());
    QCOMPARE(ShownState(watched.Screen.Form), shown);
    QCOMPARE(watched.Boxes.Boxes().size(), size_t(1));
    QCOMPARE(watched.Boxes.Boxes().front().Caption, ToQString(ErrorCaption));
}

enum class Situation { NothingRead, DeviceRead, NoWatch, FileLoaded, ReadRunning, Disconnected };

void TestJournalWatch::watchIsOfferedOnlyForTheConnectedDevicesJournal_data() {
    QTest::addColumn<Situation>("situation");
    QTest::addColumn<bool>("offered");
    QTest::newRow("nothing read") << Situation::NothingRead << false;
    QTest::newRow("the device read") << Situation::DeviceRead << true;
    QTest::newRow("the device read, no watch handed over") << Situation::NoWatch << false;
    QTest::newRow("an image file loaded") << Situation::FileLoaded << false;
    QTest::newRow("a read running") << Situation::ReadRunning << false;
    QTest::newRow("Отключено") << Situation::Disconnected << false;
}

// "Следить" can be pressed only with the connected device's image read, its journal shown,
// and nothing running; pressed where it cannot, nothing starts.
void TestJournalWatch::watchIsOfferedOnlyForTheConnectedDevicesJournal() {
    QFETCH(Situation, situation);
    QFETCH(bool, offered);
    WatchedDevice watched(MinuteEvents(5).Build(), situation != Situation::NoWatch);
    if (situation == Situation::DeviceRead)
        QVERIFY(watched.Screen.Fetch());
    else if (situation != Situation::NothingRead && situation != Situation::FileLoaded)
        watched.HoldDeviceImage();
    if (situation == Situation::FileLoaded)
        watched.Screen.Load(Files.Write(QStringLiteral("file.img"), MinuteEvents(5).Build()));
    if (situation == Situation::ReadRunning) {
        watched.Device.Simulator.SetPacing(1200);
        QTest::mouseClick(Control(watched.Screen.Form, "FetchButton"), Qt::LeftButton);
        QVERIFY(watched.Screen.Operations->Busy());
    }
    if (situation == Situation::Disconnected) {
        watched.Device.Bus.Disconnect();
        watched.Screen.Form.hide();
        watched.Screen.Form.show();
    }

    QCOMPARE(watched.WatchButton()->isEnabled(), offered);
    // As a press reaches the screen, whatever the button's state.
    watched.WatchButton()->setChecked(true);
    watched.Screen.Form.WatchClicked();
    QCOMPARE(watched.Watch.Watching(), offered);
    QCOMPARE(watched.WatchButton()->isChecked(), offered);
    if (situation == Situation::ReadRunning) {
        watched.Screen.Operations->Cancel();
        QVERIFY(watched.Screen.Finish(Bound));
        QVERIFY(watched.WatchButton()->isEnabled());
    }
}

QTEST_MAIN(TestJournalWatch)
#include "test_journal_watch.moc"
