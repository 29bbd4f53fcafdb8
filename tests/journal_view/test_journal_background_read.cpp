// The whole-image read beside the journal screen, through the real progress window: the
// journal fills in behind the window once phase 1 is in, "Остановить" keeps it with a
// partial image that "Продолжить чтение" completes, and "Отменить" in phase 1 (or closing
// the window) leaves the earlier journal. The simulator is paced like a real line, so that
// phase 2 still runs when the test looks; the GUI thread is forbidden on the link
// (the fixture), so any wait on the line there would abort the test.

#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include "journal_fixture.h"
#include "model/image_file.h"
#include "model/image_read.h"
#include "model/partial_image.h"

namespace {

// Slow enough that phase 2 of an image (two answers a chunk) takes tens of seconds, fast
// enough that a small journal's phase 1 takes a fraction of one.
constexpr int PacedLine = 115200;
// A phase 1 of seconds, time to cancel in it even on a busy machine; the cancel ends the
// exchange under way at once.
constexpr int SlowLine = 1200;

QPushButton* WindowButton(TProgressWindow& window, const char* name) {
    auto* button = window.findChild<QPushButton*>(name);
    if (!button) {
        qFatal("no button %s in the progress window", name);
    }
    return button;
}

// What the journal screen shows of `image` loaded from a file.
QStringList ShownFromFile(ImageFolder& files, const std::vector<uint8_t>& image) {
    JournalScreen screen;
    screen.Form.show();
    screen.Load(files.Write(QStringLiteral("served.img"), image));
    return ShownState(screen.Form);
}

// "Получить" pressed, and the events run until phase 1 is in: true when the progress window
// then offers to stop, the read going on.
bool FetchUntilJournalIn(JournalScreen& screen, ConnectedDevice& device) {
    QTest::mouseClick(Control(screen.Form, "FetchButton"), Qt::LeftButton);
    return RunEventsUntil([&] { return device.Progress.StopOffered() || !screen.Operations->Busy(); }, 60000) &&
           device.Progress.StopOffered() && screen.Operations->Busy();
}

// The journal screen shown, reading a device of twelve events on a paced line, and what the
// same screen shows for the device's image loaded from a file.
struct PacedRead {
    std::vector<uint8_t> Served = MinuteEvents(12).Build();
    QStringList FromFile;
    ConnectedDevice Device{Served};
    JournalScreen Screen{&Device.Bus, &Device.Progress};
    BoxCatcher Boxes;

    explicit PacedRead(ImageFolder& files) : FromFile(ShownFromFile(files, Served)) {
        Screen.Form.show();
        Device.Simulator.SetPacing(PacedLine);
    }
};

} // namespace

class TestJournalBackgroundRead : public QObject {
    Q_OBJECT

  private slots:
    void journalIsShownWhileTheRestIsRead();
    void stopKeepsTheJournalAndContinueCompletesTheImage();
    void cancelInPhase1LeavesTheEarlierJournal_data();
    void cancelInPhase1LeavesTheEarlierJournal();

  private:
    ImageFolder Files;
};

// Behind the progress window, which says so and offers "Остановить", the table holds the
// device's whole journal while phase 2 goes on; the image held comes only at the end.
void TestJournalBackgroundRead::journalIsShownWhileTheRestIsRead() {
    PacedRead read(Files);
    const std::vector<uint8_t>& served = read.Served;
    const QStringList& fromFile = read.FromFile;
    ConnectedDevice& device = read.Device;
    JournalScreen& screen = read.Screen;
    const BoxCatcher& boxes = read.Boxes;

    QVERIFY(FetchUntilJournalIn(screen, device));

    QVERIFY(device.Progress.isVisible());
    QCOMPARE(device.Progress.Text(), ToQString(JournalInText));
    QVERIFY(WindowButton(device.Progress, "StopButton")->isVisible());
    QVERIFY(WindowButton(device.Progress, "CancelButton")->isVisible());
    QCOMPARE(ShownState(screen.Form), fromFile);
    QVERIFY(!screen.Model.ImageLoaded());
    QVERIFY(!Control(screen.Form, "FetchButton")->isEnabled());
    QVERIFY(!Control(screen.Form, "SaveButton")->isEnabled());
    QVERIFY(device.Simulator.GetStats().WindowReads < uint64_t(ImageChunks));

    device.Simulator.SetPacing(0);
    QVERIFY(FinishDeviceOperations(*screen.Operations));
    QVERIFY(!device.Progress.isVisible());
    QVERIFY(ImageOf(screen.Model) == served);
    QVERIFY(!screen.Model.DecodesUnfinishedRead());
    QCOMPARE(ShownState(screen.Form), fromFile);
    QVERIFY(boxes.Boxes().empty());
}

// "Остановить" ends the read with the journal shown and the chunks read kept: no box asks
// about it, the image is not saved as if it were whole, and "Продолжить чтение" reads the
// rest into exactly the device's image.
void TestJournalBackgroundRead::stopKeepsTheJournalAndContinueCompletesTheImage() {
    PacedRead read(Files);
    const std::vector<uint8_t>& served = read.Served;
    const QStringList& fromFile = read.FromFile;
    ConnectedDevice& device = read.Device;
    JournalScreen& screen = read.Screen;
    const BoxCatcher& boxes = read.Boxes;

    QVERIFY(FetchUntilJournalIn(screen, device));
    QTest::mouseClick(WindowButton(device.Progress, "StopButton"), Qt::LeftButton);
    QVERIFY(FinishDeviceOperations(*screen.Operations));

    QVERIFY(boxes.Boxes().empty());
    QVERIFY(!device.Progress.isVisible());
    QVERIFY(screen.Model.LastReadOutcome().Stopped);
    QCOMPARE(ShownState(screen.Form), fromFile);
    QVERIFY(screen.Model.DecodesUnfinishedRead());
    QVERIFY(screen.Model.CanResumeImage());
    QVERIFY(!screen.Model.ImageLoaded());
    const int kept = screen.Model.PendingImage()->Map.Count();
    QVERIFY(kept < ImageChunks);
    QVERIFY(Control(screen.Form, "ContinueButton")->isEnabled());

    const QString path = Files.Path(QStringLiteral("stopped.img"));
    screen.SaveDialog.Answer = path;
    QTest::mouseClick(Control(screen.Form, "SaveButton"), Qt::LeftButton);
    QCOMPARE(screen.SaveDialog.Openings, 0);
    QCOMPARE(boxes.Boxes().size(), size_t(1));
    QCOMPARE(boxes.Boxes().front().Caption, ToQString(ErrorCaption));
    QCOMPARE(boxes.Boxes().front().Text, ToQString(UnfinishedImageNotSavedText));
    QVERIFY(!QFile::exists(path));

    device.Simulator.SetPacing(0);
    device.Simulator.ResetStats();
    QTest::mouseClick(Control(screen.Form, "ContinueButton"), Qt::LeftButton);
    QVERIFY(screen.Operations->Busy());
    QVERIFY(FinishDeviceOperations(*screen.Operations));
    // Only what was missing, beside the kept chunks that can change, read again to compare.
    const uint64_t reads = device.Simulator.GetStats().WindowReads;
    QVERIFY2(reads >= uint64_t(ImageChunks - kept) && reads < uint64_t(ImageChunks), qPrintable(QString::number(reads)));

    QCOMPARE(boxes.Boxes().size(), size_t(1));
    QVERIFY(ImageOf(screen.Model) == served);
    QVERIFY(screen.Model.ImageLoaded());
    QVERIFY(!screen.Model.DecodesUnfinishedRead());
    QVERIFY(!screen.Model.CanResumeImage());
    QVERIFY(!Control(screen.Form, "ContinueButton")->isEnabled());
    QCOMPARE(ShownState(screen.Form), fromFile);
    QTest::mouseClick(Control(screen.Form, "SaveButton"), Qt::LeftButton);
    const QByteArray saved = ReadWholeFile(path);
    QVERIFY(saved == QByteArray(reinterpret_cast<const char*>(served.data()), qsizetype(served.size())));
}

void TestJournalBackgroundRead::cancelInPhase1LeavesTheEarlierJournal_data() {
    QTest::addColumn<bool>("closeWindow");
    QTest::newRow("Отменить") << false;
    QTest::newRow("the progress window closed") << true;
}

// Before the journal is in, a cancel (the button, or a request to close the window) puts
// the screen back exactly as it was: the table, the status line and the image held.
void TestJournalBackgroundRead::cancelInPhase1LeavesTheEarlierJournal() {
    QFETCH(bool, closeWindow);
    ConnectedDevice device(MinuteEvents(12).Build());
    JournalScreen screen(&device.Bus, &device.Progress);
    screen.Form.show();
    const std::vector<uint8_t> earlier = SevenEventImage();
    screen.Load(Files.Write(QStringLiteral("earlier.img"), earlier));
    QCOMPARE(Grid(screen.Form)->model()->rowCount(), 7);
    const QStringList before = ShownState(screen.Form);
    BoxCatcher boxes;
    device.Simulator.SetPacing(SlowLine);
    QSignalSpy journalIn(screen.Operations.get(), &TDeviceOperations::DecodingsIn);

    QTest::mouseClick(Control(screen.Form, "FetchButton"), Qt::LeftButton);
    QVERIFY(RunEventsUntil([&] { return device.Progress.isVisible(); }, 60000));
    QVERIFY(!device.Progress.StopOffered());
    if (closeWindow) {
        QVERIFY(!device.Progress.close());
    } else {
        QTest::mouseClick(WindowButton(device.Progress, "CancelButton"), Qt::LeftButton);
    }
    // A read left running would take minutes at this pace.
    QVERIFY(FinishDeviceOperations(*screen.Operations, 60000));

    QVERIFY(screen.Model.LastReadOutcome().Cancelled);
    QVERIFY(!device.Progress.isVisible());
    QCOMPARE(ShownState(screen.Form), before);
    QCOMPARE(journalIn.count(), 0); // it was phase 1 that the cancel ended
    QVERIFY(ImageOf(screen.Model) == earlier);
    QCOMPARE(screen.Model.Origin(), ImageOrigin::File);
    QVERIFY(!screen.Model.DecodesUnfinishedRead());
    QVERIFY(Control(screen.Form, "FetchButton")->isEnabled());
}

QTEST_MAIN(TestJournalBackgroundRead)
#include "test_journal_background_read.moc"
