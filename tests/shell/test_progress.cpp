// The progress window as a view of its own, and driven by a device operation beside the
// GUI thread through a real read of the simulator.
#include <QCloseEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include <algorithm>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "device_simulator.h"
#include "image_builder.h"
#include "link/mbus.h"
#include "model/device_read.h"
#include "model/image_read.h"
#include "model/udz.h"
#include "screen_common/device_operations.h"
#include "screen_common/error_box.h"
#include "screen_common/progress_window.h"
#include "support/device_operations.h"

class ProgressTest : public QObject {
    Q_OBJECT

  private slots:
    void showResetsGaugeTextAndStop();
    void cancelPressesLeaveTheWindowOpen();
    void stopIsThereOnlyOnceOffered();
    void timeLine_data();
    void timeLine();
    void gaugeAndTimeLineFollowTheRead();
    void cancelStopsARunningReadAndTheNextReadRuns();
    void stopOfferedAfterPhaseOneEndsTheReadKeepingWhatArrived();
    void closeGivesTheKeysBackToTheScreenThatWasActive();
    void closeRequestDuringAReadCancelsItAndTheWindowStays();
    void closeRequestWithoutAReadCloses();
    void timeLineIsShownWhole();
    void windowStaysLiveAndCancelWorksDuringRetries();
    void retriesAreShownWhileTheReadRuns();
    void timeSpentRunsOnWhileAChunkIsRetried();
};

namespace {

// Only keeps a broken read from stalling the run.
constexpr int HangGuardMs = 120000;
constexpr sLineSettings FastLine{115200, sLineSettings::Parity::None, /*TwoStopBits*/ true};
// At this pace the whole image takes well over a minute: a read the test ends is still under
// way when it does.
constexpr int PacedBitsPerSecond = 115200;
// The first chunk of the configuration a read asks for, in phase 1 of every image read.
constexpr uint32_t TablePointerChunk = BlockTableOffset;

// A close request as a window manager sends it (Alt+F4): to the window, not the widget.
bool RequestClose(QWidget& window) {
    QCloseEvent close;
    QCoreApplication::sendEvent(window.windowHandle(), &close);
    return close.isAccepted();
}

// One block and three journal records: phase 1 is a few dozen chunks, phase 2 the rest of
// the image.
std::vector<uint8_t> SmallImage() {
    ImageBuilder builder;
    builder.AddBlock({1, 1, "Насос", {"Давление", "Уровень"}, {"Насос 1"}});
    for (int minute = 0; minute < 3; ++minute)
        builder.AddEvent({1, 2, minute % 2 == 0, MakeLogTime(19, 3, 1, 8, minute)});
    return builder.Build();
}

// The simulator, a link connected to it, a model reading through it and the device
// operations that show their progress in `Window`, as the program has them: the link
// refuses to wait on the line on the test's thread, the GUI thread.
struct OperatedDevice {
    DeviceSimulator Simulator{SmallImage()};
    TMBus Link;
    TUdz Model;
    TProgressWindow Window;
    std::unique_ptr<TDeviceOperations> Operations;
    // What the last read's `done` heard: whether the image is whole.
    std::optional<bool> Whole;

    OperatedDevice() {
        std::string error;
        if (!Simulator.Start(&error))
            qFatal("simulator: %s", error.c_str());
        if (Link.Connect(Simulator.PortPath(), FastLine, 1) != ResultOk)
            qFatal("cannot connect to %s", Simulator.PortPath().c_str());
        Model.SetBus(&Link);
        Link.ForbidThread(std::this_thread::get_id());
        Operations = std::make_unique<TDeviceOperations>(Link, Model, &Window);
    }

    bool StartRead(DeviceReadKind kind = DeviceReadKind::Image) {
        Whole.reset();
        Simulator.ResetStats();
        return Operations->Read(kind, [this](bool whole) { Whole = whole; });
    }
    // The read's window is up and the device has answered chunks of it.
    bool ReadUnderWay() {
        return RunEventsUntil([this] { return Window.Running() && Simulator.GetStats().WindowReads > 0; },
                              HangGuardMs);
    }
    bool Finish() { return FinishDeviceOperations(*Operations, HangGuardMs); }
    // The bytes of `chunk` the decodings were made from, and the device's.
    std::vector<uint8_t> DecodedChunk(uint32_t chunk) const {
        return {Model.DecodedImage() + chunk, Model.DecodedImage() + chunk + ChunkSize};
    }
    std::vector<uint8_t> DeviceChunk(uint32_t chunk) const {
        const std::vector<uint8_t> memory = Simulator.Memory();
        return {memory.begin() + chunk, memory.begin() + chunk + ChunkSize};
    }
    // How often the device was asked for `chunk`.
    long Selections(uint32_t chunk) const {
        const auto selected = Simulator.GetStats().SelectedAddresses;
        return std::count(selected.begin(), selected.end(), chunk);
    }
};

QPushButton* Button(TProgressWindow& window, const char* name) {
    return window.findChild<QPushButton*>(name);
}

} // namespace

void ProgressTest::showResetsGaugeTextAndStop() {
    TProgressWindow form;
    form.Show(u"Загрузка образа памяти");
    form.SetPercent(99);
    form.SetRetries(2);
    form.OfferStop(JournalInText);
    // A further read of the same operation, the window still up: a continued read checks
    // the chunks kept in a read of its own first.
    form.Show(u"Загрузка образа памяти");
    QCOMPARE(form.Percent(), 0);
    QCOMPARE(form.RetriesText(), QString());
    QVERIFY(!form.StopOffered());
    QVERIFY(!Button(form, "StopButton")->isVisible());
    form.SetPercent(99);
    form.SetRetries(2);
    form.OfferStop(JournalInText);
    form.Close();

    form.Show(u"Загрузка данных из памяти");

    QVERIFY(form.isVisible());
    QVERIFY(form.Running());
    QVERIFY(form.isModal());
    QVERIFY(form.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    QVERIFY(form.windowFlags().testFlag(Qt::FramelessWindowHint));
    QCOMPARE(form.Percent(), 0);
    QCOMPARE(form.Text(), QString("Загрузка данных из памяти"));
    QCOMPARE(form.RetriesText(), QString());
    QVERIFY(!form.StopOffered());
    QVERIFY(!Button(form, "StopButton")->isVisible());
    QCOMPARE(Button(form, "CancelButton")->text(), QString("Отменить"));
    const QRect screen = form.screen()->availableGeometry();
    QCOMPARE(form.frameGeometry().center(), screen.center());

    form.Close();
    QVERIFY(!form.isVisible());
    QVERIFY(!form.Running());
    QVERIFY(!form.isModal());
}

// The window only says the operator wants to cancel; it goes when the operation has ended,
// and meanwhile still shows how far it got.
void ProgressTest::cancelPressesLeaveTheWindowOpen() {
    TProgressWindow form;
    QSignalSpy cancels(&form, &TProgressWindow::CancelPressed);
    form.Show(u"Загрузка образа памяти");
    for (int press = 0; press < 3; ++press) {
        QTest::mouseClick(Button(form, "CancelButton"), Qt::LeftButton);
    }
    QCOMPARE(cancels.count(), 3);
    QVERIFY(form.isVisible());
    QVERIFY(form.Running());
    form.SetPercent(42);
    QCOMPARE(form.Percent(), 42);
    QCOMPARE(form.findChild<QProgressBar*>("Gauge")->text(), QString("42%"));
}

// "Остановить" belongs to a read that has offered it: not there before, not clickable into
// a signal before, and gone with the read.
void ProgressTest::stopIsThereOnlyOnceOffered() {
    TProgressWindow form;
    QSignalSpy stops(&form, &TProgressWindow::StopPressed);
    QSignalSpy cancels(&form, &TProgressWindow::CancelPressed);
    form.OfferStop(JournalInText); // no read runs: nothing to stop
    QVERIFY(!form.StopOffered());
    form.Show(u"Загрузка образа памяти");
    QVERIFY(!form.StopOffered());
    QVERIFY(!Button(form, "StopButton")->isVisible());
    form.StopClicked();
    QCOMPARE(stops.count(), 0);

    form.OfferStop(JournalInText);

    QVERIFY(form.StopOffered());
    QPushButton* stop = Button(form, "StopButton");
    QVERIFY(stop->isVisible());
    QCOMPARE(stop->text(), QString("Остановить"));
    QCOMPARE(form.Text(), ToQString(JournalInText));
    QVERIFY(Button(form, "CancelButton")->isVisible());
    QVERIFY(!stop->geometry().intersects(Button(form, "CancelButton")->geometry()));
    QTest::mouseClick(stop, Qt::LeftButton);
    QCOMPARE(stops.count(), 1);
    QCOMPARE(cancels.count(), 0);

    form.Close();
    QVERIFY(!form.StopOffered());
    form.StopClicked();
    QCOMPARE(stops.count(), 1);
}

void ProgressTest::timeLine_data() {
    QTest::addColumn<qint64>("elapsed");
    QTest::addColumn<int>("percent");
    QTest::addColumn<int>("startPercent");
    QTest::addColumn<QString>("expected");
    QTest::newRow("start: no estimate") << qint64(0) << 0 << 0 << "Прошло 0:00";
    QTest::newRow("half way") << qint64(30'000) << 50 << 0 << "Прошло 0:30, осталось ~0:30";
    QTest::newRow("a quarter") << qint64(61'500) << 25 << 0 << "Прошло 1:01, осталось ~3:04";
    QTest::newRow("past an hour") << qint64(3'723'000) << 0 << 0 << "Прошло 1:02:03";
    QTest::newRow("last percent") << qint64(99'000) << 99 << 0 << "Прошло 1:39, осталось ~0:01";
    // A continued read is paced by its own chunks, not by those read before it.
    QTest::newRow("continued from 30 %") << qint64(10'000) << 40 << 30 << "Прошло 0:10, осталось ~1:00";
    QTest::newRow("continued, no step yet") << qint64(800) << 30 << 30 << "Прошло 0:00";
}

void ProgressTest::timeLine() {
    QFETCH(qint64, elapsed);
    QFETCH(int, percent);
    QFETCH(int, startPercent);
    QFETCH(QString, expected);
    QCOMPARE(ProgressTimeText(elapsed, percent, startPercent), expected);
}

// A read on the worker thread, the journal's renewal (two thousand chunks, soon read): the
// window shows its text, a gauge that only goes up, to its last step, and the time line with an
// estimate, while the GUI thread runs its loop; it goes at the end, and the journal is in.
void ProgressTest::gaugeAndTimeLineFollowTheRead() {
    OperatedDevice device;
    device.Model.HoldImage(device.Simulator.Memory(), ImageOrigin::Device);
    device.Simulator.LogEvents(2);
    QStringList texts;
    QList<int> gauge;
    bool estimated = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!device.Window.Running())
            return;
        if (!texts.contains(device.Window.Text()))
            texts.append(device.Window.Text());
        if (gauge.isEmpty() || gauge.last() != device.Window.Percent())
            gauge.append(device.Window.Percent());
        estimated = estimated || device.Window.TimeText().contains(QStringLiteral(", осталось ~"));
    });
    poll.start(0);

    QVERIFY(device.StartRead(DeviceReadKind::JournalRefresh));
    QVERIFY(device.Operations->Busy());
    QVERIFY(device.Finish());

    QCOMPARE(device.Whole, std::optional<bool>(true));
    QVERIFY(device.Model.DecodeLog()); // as the journal screen does with a renewed journal
    QCOMPARE(device.Model.Log().Count, 5);
    QCOMPARE(texts, QStringList{ToQString(RangeReadText)});
    QVERIFY2(std::is_sorted(gauge.begin(), gauge.end()), qPrintable(QDebug::toString(gauge)));
    QVERIFY2(
        std::any_of(gauge.begin(), gauge.end(), [](int percent) { return percent > 0 && percent < 100; }),
        qPrintable(QDebug::toString(gauge)));
    QCOMPARE(device.Window.Percent(), 99); // 100 only once done, and then the window has gone
    QVERIFY(estimated);
    QVERIFY(device.Window.TimeText().startsWith(QStringLiteral("Прошло ")));
    QVERIFY(!device.Window.isVisible());
    QVERIFY(!device.Window.Running());
}

// The operator presses "Отменить" twice while a read runs: it ends at once, as a cancel,
// and the window goes. The next read is not cancelled by it and reads all it is for (phase 1
// alone here: the whole image, read through, is gaugeAndTimeLineFollowTheRead's).
void ProgressTest::cancelStopsARunningReadAndTheNextReadRuns() {
    OperatedDevice device;
    device.Simulator.SetPacing(PacedBitsPerSecond);
    QVERIFY(device.StartRead());
    QVERIFY(device.ReadUnderWay());
    QVERIFY(device.Window.isVisible());
    QCOMPARE(device.Window.Text(), ToQString(ImageReadText));
    QPushButton* cancel = Button(device.Window, "CancelButton");
    cancel->click();
    cancel->click();
    QVERIFY(device.Finish());

    QCOMPARE(device.Whole, std::optional<bool>(false));
    QVERIFY(device.Model.LastReadOutcome().Cancelled);
    QVERIFY(!device.Model.LastReadOutcome().Stopped);
    QVERIFY(!device.Window.isVisible());
    QVERIFY(device.Simulator.GetStats().WindowReads < uint64_t(ImageChunks));
    QVERIFY(device.Window.Percent() <= 99);
    QVERIFY(!device.Model.ImageLoaded());

    device.Simulator.SetPacing(0);
    QVERIFY(device.StartRead(DeviceReadKind::Decodings));
    QVERIFY(device.Finish());
    QCOMPARE(device.Whole, std::optional<bool>(true));
    QVERIFY(!device.Model.LastReadOutcome().Cancelled);
    QVERIFY(device.Simulator.GetStats().WindowReads > 0);
    QCOMPARE(device.Model.Log().Count, 3);
    QCOMPARE(device.DecodedChunk(TablePointerChunk), device.DeviceChunk(TablePointerChunk));
}

// Once phase 1's decodings are in, and not before, the window offers "Остановить" with the
// text saying so; pressed, the read ends there as a stop and keeps the journal read.
void ProgressTest::stopOfferedAfterPhaseOneEndsTheReadKeepingWhatArrived() {
    OperatedDevice device;
    device.Simulator.SetPacing(PacedBitsPerSecond);
    QSignalSpy stops(&device.Window, &TProgressWindow::StopPressed);
    bool decodingsIn = false;
    bool offeredBefore = false;
    QObject::connect(device.Operations.get(), &TDeviceOperations::DecodingsIn, [&] { decodingsIn = true; });
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout,
                     [&] { offeredBefore = offeredBefore || (!decodingsIn && device.Window.StopOffered()); });
    poll.start(0);
    QVERIFY(device.StartRead());
    QVERIFY(RunEventsUntil([&] { return device.Window.StopOffered(); }, HangGuardMs));
    QVERIFY(decodingsIn);
    QVERIFY(!offeredBefore);
    QCOMPARE(device.Window.Text(), ToQString(JournalInText));

    QTest::mouseClick(Button(device.Window, "StopButton"), Qt::LeftButton);
    QVERIFY(device.Finish());

    QCOMPARE(stops.count(), 1);
    QCOMPARE(device.Whole, std::optional<bool>(false));
    QVERIFY(device.Model.LastReadOutcome().Stopped);
    QVERIFY(device.Simulator.GetStats().WindowReads < uint64_t(ImageChunks));
    QVERIFY(device.Model.DecodesUnfinishedRead());
    QCOMPARE(device.Model.Log().Count, 3);
    QVERIFY(!device.Window.isVisible());
    QVERIFY(!device.Window.StopOffered());
}

// After a read the journal screen's keys (Escape for the action bar) must reach it again
// without a click.
void ProgressTest::closeGivesTheKeysBackToTheScreenThatWasActive() {
    QWidget screen(nullptr, Qt::Window | Qt::FramelessWindowHint);
    screen.resize(400, 300);
    screen.show();
    screen.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&screen));
    TProgressWindow form;
    form.Show(u"Загрузка образа памяти");
    QVERIFY(QTest::qWaitForWindowActive(&form));

    form.Close();
    QCoreApplication::processEvents();

    QCOMPARE(QApplication::activeWindow(), &screen);
}

// Through the simulator paced at the line rate: the request acts as "Отменить", the window
// stays on screen and modal until the read has stopped, and only then goes.
void ProgressTest::closeRequestDuringAReadCancelsItAndTheWindowStays() {
    OperatedDevice device;
    device.Simulator.SetPacing(PacedBitsPerSecond);
    QSignalSpy cancels(&device.Window, &TProgressWindow::CancelPressed);
    QVERIFY(device.StartRead());
    QVERIFY(device.ReadUnderWay());

    QVERIFY(!RequestClose(device.Window));
    QVERIFY(device.Window.isVisible());
    QVERIFY(device.Window.isModal());
    QVERIFY(device.Window.Running());
    QCOMPARE(cancels.count(), 1);
    QVERIFY(device.Finish());

    QCOMPARE(device.Whole, std::optional<bool>(false));
    QVERIFY(device.Model.LastReadOutcome().Cancelled);
    QVERIFY(device.Simulator.GetStats().WindowReads < uint64_t(ImageChunks));
    QVERIFY(!device.Window.isVisible());
    QVERIFY(!device.Window.Running());
}

void ProgressTest::closeRequestWithoutAReadCloses() {
    TProgressWindow form;
    QSignalSpy cancels(&form, &TProgressWindow::CancelPressed);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QVERIFY(RequestClose(form));
    QVERIFY(!form.isVisible());
    QCOMPARE(cancels.count(), 0);
}

// The operation's text at the left and the time line at the right each get the width
// their text needs, for the longest texts a read shows.
void ProgressTest::timeLineIsShownWhole() {
    TProgressWindow form;
    form.Show(u"Загрузка данных из памяти");
    form.SetPercent(50);
    auto* operation = form.findChild<QLabel*>("OperationLabel");
    auto* times = form.findChild<QLabel*>("TimeLabel");
    QVERIFY(times->text().startsWith(QStringLiteral("Прошло ")));
    const auto fits = [](const QLabel* label, const QString& text) {
        return label->fontMetrics().horizontalAdvance(text) <= label->contentsRect().width();
    };
    QVERIFY(fits(operation, operation->text()));
    QVERIFY(fits(times, times->text()));
    QVERIFY(operation->geometry().right() < times->geometry().left());
    QVERIFY(form.rect().contains(times->geometry()));
    QVERIFY(form.rect().contains(operation->geometry()));
    // Room for the longest pair: the longer operation text, and hours on both sides, as a
    // whole image at 2400 bit/s takes.
    const int needed = operation->fontMetrics().horizontalAdvance(operation->text()) +
                       times->fontMetrics().horizontalAdvance(ProgressTimeText(3'723'000, 50));
    QVERIFY2(needed < form.width() - 40, qPrintable(QString::number(needed)));
    // The longest text of all, once the journal and the configuration are in: wider than
    // the window's design (669 px at the window's 19 px, the window 635 px), which widens,
    // the gauge with it, and narrows again for the next operation.
    form.OfferStop(JournalInText);
    QVERIFY2(fits(operation, operation->text()),
             qPrintable(QStringLiteral("%1 needs %2, has %3; time %4 at %5")
                            .arg(operation->text())
                            .arg(operation->fontMetrics().horizontalAdvance(operation->text()))
                            .arg(operation->contentsRect().width())
                            .arg(times->text())
                            .arg(times->geometry().left())));
    QVERIFY(operation->geometry().right() < times->geometry().left());
    QVERIFY(form.rect().contains(times->geometry()));
    QCOMPARE(form.findChild<QWidget*>("Gauge")->width(), form.width());
    form.Close();
    form.Show(u"Загрузка данных из памяти");
    QCOMPARE(form.width(), 635);
    form.Close();
}

// A chunk that goes unanswered is retried with pauses; the window keeps taking input
// meanwhile, and "Отменить" ends the read at once: the wait for an answer under way, not
// after the retries.
void ProgressTest::windowStaysLiveAndCancelWorksDuringRetries() {
    OperatedDevice device;
    device.Simulator.FailWindowAt(TablePointerChunk, 5, DeviceSimulator::Fault::NoAnswer);
    bool cancelled = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!cancelled && device.Selections(TablePointerChunk) >= 1) {
            cancelled = true;
            QTest::mouseClick(Button(device.Window, "CancelButton"), Qt::LeftButton);
        }
    });
    poll.start(20);

    QVERIFY(device.StartRead());
    QVERIFY(device.Finish());

    QVERIFY(cancelled);
    QCOMPARE(device.Whole, std::optional<bool>(false));
    QVERIFY(device.Model.LastReadOutcome().Cancelled);
    QVERIFY(device.Selections(TablePointerChunk) < 5);
    // The press came while the link waited for the first answer, half a second at least:
    // the wait ended there, rather than running out into a retry.
    QCOMPARE(device.Model.LastReadOutcome().Stats.Retries, uint64_t(0));
}

// A chunk answered with a bad CRC three times, then well: the window counts the link's
// retries as they happen, and the next read starts with none shown. Phase 1 alone holds
// the chunk and is soon read.
void ProgressTest::retriesAreShownWhileTheReadRuns() {
    OperatedDevice device;
    device.Simulator.FailWindowAt(TablePointerChunk, 3, DeviceSimulator::Fault::BadCrc);
    QStringList shownWhileReading;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        const QString text = device.Window.RetriesText();
        if (device.Window.isVisible() && !text.isEmpty() && !shownWhileReading.contains(text)) {
            shownWhileReading.append(text);
        }
    });
    poll.start(0);

    QVERIFY(device.StartRead(DeviceReadKind::Decodings));
    QVERIFY(device.Finish());
    QCOMPARE(device.Whole, std::optional<bool>(true));

    // At least the faults injected; a busy machine may hold an answer past its time-out now
    // and then, which is a retry too.
    const uint64_t retries = device.Model.LastReadOutcome().Stats.Retries;
    QVERIFY(retries >= 3);
    QCOMPARE(device.Window.RetriesText(), "Повторов: " + QString::number(retries));
    QVERIFY2(shownWhileReading.contains(device.Window.RetriesText()),
             qPrintable(shownWhileReading.join(", ")));
    QCOMPARE(shownWhileReading.first(), QString("Повторов: 1"));
    QCOMPARE(device.DecodedChunk(TablePointerChunk), device.DeviceChunk(TablePointerChunk));

    device.Simulator.SetPacing(PacedBitsPerSecond);
    QVERIFY(device.StartRead());
    QVERIFY(device.ReadUnderWay());
    QCOMPARE(device.Window.RetriesText(), QString());
    device.Operations->Cancel();
    QVERIFY(device.Finish());
}

// A chunk answered with a bad CRC three times costs three retry pauses, more than a second,
// with no new percentage meanwhile: the time spent still runs on while it is retried.
void ProgressTest::timeSpentRunsOnWhileAChunkIsRetried() {
    OperatedDevice device;
    device.Simulator.FailWindowAt(TablePointerChunk, 3, DeviceSimulator::Fault::BadCrc);
    // The window's turns while the failing chunk is the last one selected come before the
    // next chunk's percentage.
    QStringList shownWhileRetried;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        const auto selected = device.Simulator.GetStats().SelectedAddresses;
        const QString time = device.Window.TimeText();
        if (device.Window.Running() && !device.Window.RetriesText().isEmpty() && !selected.empty() &&
            selected.back() == TablePointerChunk && !shownWhileRetried.contains(time)) {
            shownWhileRetried.append(time);
        }
    });
    poll.start(0);

    QVERIFY(device.StartRead(DeviceReadKind::Decodings));
    QVERIFY(device.Finish());

    QCOMPARE(device.Whole, std::optional<bool>(true));
    QVERIFY2(shownWhileRetried.size() >= 2, qPrintable(shownWhileRetried.join(", ")));
    QCOMPARE(device.DecodedChunk(TablePointerChunk), device.DeviceChunk(TablePointerChunk));
}

QTEST_MAIN(ProgressTest)
#include "test_progress.moc"
