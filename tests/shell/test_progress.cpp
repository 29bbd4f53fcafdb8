// The progress window alone and under a real bulk read through the simulator.
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QtTest>

#include <vector>

#include "device_simulator.h"
#include "link/mbus.h"
#include "shell/process_indicator.h"

class ProgressTest : public QObject {
    Q_OBJECT

  private slots:
    void showResetsGaugeTextAndCancel();
    void cancelIsOneRequestAndLeavesTheWindowOpen();
    void timeLine_data();
    void timeLine();
    void cancelStopsARunningReadAndTheNextReadRuns();
    void closeGivesTheKeysBackToTheScreenThatWasActive();
};

void ProgressTest::showResetsGaugeTextAndCancel() {
    TForm1 form;
    form.Show(u"Загрузка образа памяти");
    form.SetPercent(99);
    form.Button1Click();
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
    QCOMPARE(form.findChild<QPushButton*>("Button1")->text(), QString("Отменить"));
    const QRect screen = form.screen()->availableGeometry();
    QCOMPARE(form.frameGeometry().center(), screen.center());

    form.Close();
    QVERIFY(!form.isVisible());
    QVERIFY(!form.isModal());
}

void ProgressTest::cancelIsOneRequestAndLeavesTheWindowOpen() {
    TForm1 form;
    form.Show(u"Загрузка образа памяти");
    auto* cancel = form.findChild<QPushButton*>("Button1");
    for (int press = 0; press < 3; ++press) {
        QTest::mouseClick(cancel, Qt::LeftButton);
    }
    QVERIFY(form.CancelRequested());
    QVERIFY(form.isVisible());
    form.SetPercent(42);
    QCOMPARE(form.Percent(), 42);
    QCOMPARE(form.findChild<QProgressBar*>("Gauge1")->text(), QString("42%"));
}

void ProgressTest::timeLine_data() {
    QTest::addColumn<qint64>("elapsed");
    QTest::addColumn<int>("percent");
    QTest::addColumn<QString>("expected");
    QTest::newRow("start: no estimate") << qint64(0) << 0 << "Прошло 0:00";
    QTest::newRow("half way") << qint64(30'000) << 50 << "Прошло 0:30, осталось ~0:30";
    QTest::newRow("a quarter") << qint64(61'500) << 25 << "Прошло 1:01, осталось ~3:04";
    QTest::newRow("past an hour") << qint64(3'723'000) << 0 << "Прошло 1:02:03";
    QTest::newRow("last percent") << qint64(99'000) << 99 << "Прошло 1:39, осталось ~0:01";
}

void ProgressTest::timeLine() {
    QFETCH(qint64, elapsed);
    QFETCH(int, percent);
    QFETCH(QString, expected);
    QCOMPARE(ProgressTimeText(elapsed, percent), expected);
}

// The operator presses "Отменить" several times while a read runs: it stops after the
// chunk in progress. The next read clears the request and reads everything.
void ProgressTest::cancelStopsARunningReadAndTheNextReadRuns() {
    DeviceSimulator device(std::vector<uint8_t>(4096, 0x5A));
    std::string error;
    QVERIFY2(device.Start(&error), error.c_str());
    TMBus link;
    TForm1 form;
    link.SetProgress(&form);
    QCOMPARE(link.Connect(device.PortPath(), 3, 0, 1, 1), int(ResultOk));

    bool shownWhileReading = false;
    QTimer::singleShot(0, &form, [&] {
        shownWhileReading = form.isVisible() && form.Text() == "Загрузка данных из памяти";
        auto* cancel = form.findChild<QPushButton*>("Button1");
        cancel->click();
        cancel->click();
    });
    constexpr int Chunks = 400;
    std::vector<uint8_t> memory(Chunks * ChunkSize);
    device.ResetStats();
    QCOMPARE(link.ReadRange(0, memory.data(), Chunks), int(ResultOk));
    QVERIFY(shownWhileReading);
    QVERIFY(link.LastReadCancelled());
    QVERIFY(!form.isVisible());
    QVERIFY(device.GetStats().WindowReads < uint64_t(Chunks));
    QVERIFY(form.Percent() <= 99);

    device.ResetStats();
    QCOMPARE(link.ReadRange(0, memory.data(), 16), int(ResultOk));
    QVERIFY(!link.LastReadCancelled());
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
    TForm1 form;
    form.Show(u"Загрузка образа памяти");
    QVERIFY(QTest::qWaitForWindowActive(&form));

    form.Close();
    QCoreApplication::processEvents();

    QCOMPARE(QApplication::activeWindow(), &screen);
}

QTEST_MAIN(ProgressTest)
#include "test_progress.moc"
