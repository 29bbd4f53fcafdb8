// The progress window alone and under a real bulk read through the simulator.
#include <QCloseEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QtTest>

#include <algorithm>
#include <vector>

#include "device_simulator.h"
#include "link/mbus.h"
#include "model/image_geometry.h"
#include "screen_common/progress_window.h"

class ProgressTest : public QObject {
    Q_OBJECT

  private slots:
    void showResetsGaugeTextAndCancel();
    void cancelIsOneRequestAndLeavesTheWindowOpen();
    void timeLine_data();
    void timeLine();
    void cancelStopsARunningReadAndTheNextReadRuns();
    void closeGivesTheKeysBackToTheScreenThatWasActive();
    void closeRequestDuringAReadCancelsItAndTheWindowStays();
    void closeRequestWithoutAReadCloses();
    void timeLineIsShownWhole();
    void windowStaysLiveAndCancelWorksDuringRetries();
    void retriesAreShownWhileTheReadRuns();
    void timeSpentRunsOnWhileAChunkIsRetried();
};

namespace {

// A close request as a window manager sends it (Alt+F4): to the window, not the widget.
bool RequestClose(QWidget& window) {
    QCloseEvent close;
    QCoreApplication::sendEvent(window.windowHandle(), &close);
    return close.isAccepted();
}

} // namespace

void ProgressTest::showResetsGaugeTextAndCancel() {
    TProgressWindow form;
    form.Show(u"Загрузка образа памяти");
    form.SetPercent(99);
    form.CancelClicked();
    form.Close();
    QVERIFY(form.CancelRequested());

    form.Show(u"Загрузка данных из памяти");

    QVERIFY(form.isVisible());
    QVERIFY(form.isModal());
    QVERIFY(form.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    QVERIFY(form.windowFlags().testFlag(Qt::FramelessWindowHint));
    QCOMPARE(form.Percent(), 0);
    QCOMPARE(form.Text(), QString("Загрузка данных из памяти"));
    QVERIFY(!form.CancelRequested());
    QCOMPARE(form.findChild<QPushButton*>("CancelButton")->text(), QString("Отменить"));
    const QRect screen = form.screen()->availableGeometry();
    QCOMPARE(form.frameGeometry().center(), screen.center());

    form.Close();
    QVERIFY(!form.isVisible());
    QVERIFY(!form.isModal());
}

void ProgressTest::cancelIsOneRequestAndLeavesTheWindowOpen() {
    TProgressWindow form;
    form.Show(u"Загрузка образа памяти");
    auto* cancel = form.findChild<QPushButton*>("CancelButton");
    for (int press = 0; press < 3; ++press) {
        QTest::mouseClick(cancel, Qt::LeftButton);
    }
    QVERIFY(form.CancelRequested());
    QVERIFY(form.isVisible());
    form.SetPercent(42);
    QCOMPARE(form.Percent(), 42);
    QCOMPARE(form.findChild<QProgressBar*>("Gauge")->text(), QString("42%"));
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

// The operator presses "Отменить" several times while a read runs: it stops after the
// chunk in progress. The next read clears the request and reads everything.
void ProgressTest::cancelStopsARunningReadAndTheNextReadRuns() {
    DeviceSimulator device(std::vector<uint8_t>(4096, 0x5A));
    std::string error;
    QVERIFY2(device.Start(&error), error.c_str());
    TMBus link;
    TProgressWindow form;
    link.SetProgress(&form);
    QCOMPARE(link.Connect(device.PortPath(), PresetLine, 1), int(ResultOk));

    bool shownWhileReading = false;
    QTimer::singleShot(0, &form, [&] {
        shownWhileReading = form.isVisible() && form.Text() == "Загрузка данных из памяти";
        auto* cancel = form.findChild<QPushButton*>("CancelButton");
        cancel->click();
        cancel->click();
    });
    constexpr int Chunks = 400;
    std::vector<uint8_t> memory(Chunks * ChunkSize);
    device.ResetStats();
    sReadOutcome read = ReadRange(link, 0, memory.data(), Chunks, RangeReadText);
    QCOMPARE(read.Result, int(ResultOk));
    QVERIFY(shownWhileReading);
    QVERIFY(read.Cancelled);
    QVERIFY(!form.isVisible());
    QVERIFY(device.GetStats().WindowReads < uint64_t(Chunks));
    QVERIFY(form.Percent() <= 99);

    device.ResetStats();
    read = ReadRange(link, 0, memory.data(), 16);
    QCOMPARE(read.Result, int(ResultOk));
    QVERIFY(!read.Cancelled);
    QCOMPARE(device.GetStats().WindowReads, uint64_t(16));
    QCOMPARE(memory[16 * ChunkSize - 1], uint8_t(0x5A));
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
    DeviceSimulator device(std::vector<uint8_t>(4096, 0x5A));
    std::string error;
    QVERIFY2(device.Start(&error), error.c_str());
    device.SetPacing(115200);
    TMBus link;
    TProgressWindow form;
    link.SetProgress(&form);
    QCOMPARE(link.Connect(device.PortPath(), {115200, sLineSettings::Parity::None, /*TwoStopBits*/ true}, 1),
             int(ResultOk));

    bool accepted = true;
    bool stayed = false;
    QTimer::singleShot(0, &form, [&] {
        accepted = RequestClose(form);
        stayed = form.isVisible() && form.isModal() && form.Running() && form.CancelRequested();
    });
    constexpr int Chunks = 400;
    std::vector<uint8_t> memory(Chunks * ChunkSize);
    device.ResetStats();
    sReadOutcome read = ReadRange(link, 0, memory.data(), Chunks);
    QCOMPARE(read.Result, int(ResultOk));

    QVERIFY(!accepted);
    QVERIFY(stayed);
    QVERIFY(read.Cancelled);
    QVERIFY(device.GetStats().WindowReads < uint64_t(Chunks));
    QVERIFY(!form.isVisible());
    QVERIFY(!form.Running());
}

void ProgressTest::closeRequestWithoutAReadCloses() {
    TProgressWindow form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QVERIFY(RequestClose(form));
    QVERIFY(!form.isVisible());
    QVERIFY(!form.CancelRequested());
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
    form.Close();
}

// A chunk that goes unanswered is retried with pauses; the window keeps taking input
// meanwhile, and "Отменить" ends the read during the retries, not after them.
void ProgressTest::windowStaysLiveAndCancelWorksDuringRetries() {
    DeviceSimulator device(std::vector<uint8_t>(4096, 0x5A));
    std::string error;
    QVERIFY2(device.Start(&error), error.c_str());
    constexpr uint32_t Failing = 8 * ChunkSize;
    device.FailWindowAt(Failing, 5, DeviceSimulator::Fault::NoAnswer);
    TMBus link;
    TProgressWindow form;
    link.SetProgress(&form);
    QCOMPARE(link.Connect(device.PortPath(), {115200, sLineSettings::Parity::None, /*TwoStopBits*/ true}, 1),
             int(ResultOk));
    const auto attempts = [&] {
        const auto selected = device.GetStats().SelectedAddresses;
        return std::count(selected.begin(), selected.end(), Failing);
    };
    bool cancelled = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!cancelled && attempts() >= 1) {
            cancelled = true;
            QTest::mouseClick(form.findChild<QPushButton*>("CancelButton"), Qt::LeftButton);
        }
    });
    poll.start(20);
    std::vector<uint8_t> memory(16 * ChunkSize);
    device.ResetStats();
    sReadOutcome read = ReadRange(link, 0, memory.data(), 16);
    QCOMPARE(read.Result, int(ResultOk));
    QVERIFY(cancelled);
    QVERIFY(read.Cancelled);
    QVERIFY(attempts() < 5);
}

// A chunk answered with a bad CRC three times, then well: the window counts the link's
// retries as they happen, and the next read starts with none shown.
void ProgressTest::retriesAreShownWhileTheReadRuns() {
    DeviceSimulator device(std::vector<uint8_t>(4096, 0x5A));
    std::string error;
    QVERIFY2(device.Start(&error), error.c_str());
    TMBus link;
    TProgressWindow form;
    link.SetProgress(&form);
    QCOMPARE(link.Connect(device.PortPath(), {115200, sLineSettings::Parity::None, /*TwoStopBits*/ true}, 1),
             int(ResultOk));
    device.FailWindowAt(5 * ChunkSize, 3, DeviceSimulator::Fault::BadCrc);
    QStringList shownWhileReading;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        const QString text = form.RetriesText();
        if (form.isVisible() && !text.isEmpty() && !shownWhileReading.contains(text)) {
            shownWhileReading.append(text);
        }
    });
    poll.start(0);
    std::vector<uint8_t> memory(16 * ChunkSize);

    sReadOutcome read = ReadRange(link, 0, memory.data(), 16);
    QCOMPARE(read.Result, int(ResultOk));

    // At least the faults injected; a busy machine may hold an answer past its time-out now
    // and then, which is a retry too.
    const uint64_t retries = read.Stats.Retries;
    QVERIFY(retries >= 3);
    QCOMPARE(form.RetriesText(), "Повторов: " + QString::number(retries));
    QVERIFY2(shownWhileReading.contains(form.RetriesText()), qPrintable(shownWhileReading.join(", ")));
    QCOMPARE(shownWhileReading.first(), QString("Повторов: 1"));
    QCOMPARE(memory, std::vector<uint8_t>(16 * ChunkSize, 0x5A));
    form.Show(u"Загрузка данных из памяти");
    QCOMPARE(form.RetriesText(), QString());
    form.Close();
}

// A chunk answered with a bad CRC three times costs three retry pauses, more than a second,
// with no new percentage meanwhile: the time spent still runs on while it is retried.
void ProgressTest::timeSpentRunsOnWhileAChunkIsRetried() {
    DeviceSimulator device(std::vector<uint8_t>(4096, 0x5A));
    std::string error;
    QVERIFY2(device.Start(&error), error.c_str());
    TMBus link;
    TProgressWindow form;
    link.SetProgress(&form);
    QCOMPARE(link.Connect(device.PortPath(), {115200, sLineSettings::Parity::None, /*TwoStopBits*/ true}, 1),
             int(ResultOk));
    constexpr uint32_t Failing = 3 * ChunkSize;
    device.FailWindowAt(Failing, 3, DeviceSimulator::Fault::BadCrc);
    device.ResetStats();
    // The window's turns while the failing chunk is the last one selected come before the
    // next chunk's percentage.
    QStringList shownWhileRetried;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        const auto selected = device.GetStats().SelectedAddresses;
        const QString time = form.TimeText();
        if (form.Running() && !form.RetriesText().isEmpty() && !selected.empty() &&
            selected.back() == Failing && !shownWhileRetried.contains(time)) {
            shownWhileRetried.append(time);
        }
    });
    poll.start(0);
    std::vector<uint8_t> memory(8 * ChunkSize);

    QCOMPARE(ReadRange(link, 0, memory.data(), 8).Result, int(ResultOk));

    QVERIFY2(shownWhileRetried.size() >= 2, qPrintable(shownWhileRetried.join(", ")));
    QCOMPARE(memory, std::vector<uint8_t>(8 * ChunkSize, 0x5A));
}

QTEST_MAIN(ProgressTest)
#include "test_progress.moc"
