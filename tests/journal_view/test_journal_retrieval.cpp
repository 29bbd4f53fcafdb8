// "Получить", "Сохранить в файл" and "Получить из файла" on the journal screen: the
// device simulator on a pseudo-terminal behind the model, real files, real error boxes.

#include <QDir>
#include <QPushButton>
#include <QtTest>

#include <cstring>

#include "journal_fixture.h"
#include "support/message_boxes.h"

namespace {

// Rounds LogCounterA down to the start of the chunk that holds it. With a ChunkSize of 64 and a
// counter address of 130, the remainder is 2 and the result is 128.
constexpr int FirstChunkOfCounters = LogCounterA - LogCounterA % ChunkSize;

// Builds the list of chunk addresses that a refresh is expected to select: the counters' chunk
// first, then the record area upwards, LogRecordAreaChunks + 1 entries in all. The tests compare
// it as a whole, so a changed reading order fails them just as a missing or extra chunk does.
std::vector<uint32_t> LogAreaAddresses() {
    // The braces take this int without a cast only because it is a compile-time constant that fits
    // uint32_t; a run-time value would be a narrowing error.
    std::vector<uint32_t> addresses = {FirstChunkOfCounters};
    for (int chunk = 0; chunk < LogRecordAreaChunks; ++chunk) {
        addresses.push_back(static_cast<uint32_t>(LogRecordArea + ChunkSize * chunk));
    }
    return addresses;
}

} // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data supplies the rows for the
// test of the same name. The tests build their own screen, so rows share no model state. Their
// common pattern is to snapshot what is shown, click a button, wait with Finish if a read was
// started, and compare again.
class TestJournalRetrieval : public QObject {
    Q_OBJECT

  private slots:
    void firstFetchReadsTheImageLaterOnesTheCountersAndRecords();
    void cancelledFirstFetchLeavesTheScreenAsItWas();
    void refreshThatDoesNotGoThroughChangesNothing_data();
    void refreshThatDoesNotGoThroughChangesNothing();
    void continuingAStoppedRefreshReadsOnlyWhatIsMissing_data();
    void continuingAStoppedRefreshReadsOnlyWhatIsMissing();
    void fetchWithoutConnectionShowsTheBoxAndChangesNothing_data();
    void fetchWithoutConnectionShowsTheBoxAndChangesNothing();
    void saveWithoutImageOpensNoDialog();
    void savedFileLoadsAsTheSameJournal();
    void cancelledDialogChangesNothing_data();
    void cancelledDialogChangesNothing();
    void fileFailureShowsTheReasonAndChangesNothing_data();
    void fileFailureShowsTheReasonAndChangesNothing();

  private:
    // One folder serves all the tests of the class, so a file left by one is there for the next. A
    // name that must not exist, such as never.bin or missing.bin, must not be written by another
    // test.
    ImageFolder Files;
};

// The whole image once; after it, only the counters and the record area, so that the
// events logged since the first fetch are counted too.
void TestJournalRetrieval::firstFetchReadsTheImageLaterOnesTheCountersAndRecords() {
    // The device comes before the screen because the screen takes pointers to its bus and
    // progress. Locals are destroyed in reverse order, so the screen is gone before they are.
    ConnectedDevice device(MinuteEvents(12).Build());
    JournalScreen screen(&device.Bus, &device.Progress);
    screen.Form.show();
    BoxCatcher boxes;

    QTest::mouseClick(Control(screen.Form, "FetchButton"), Qt::LeftButton);
    QVERIFY(screen.Finish());
    QCOMPARE(device.Simulator.GetStats().WindowReads, uint64_t(ImageChunks));
    QCOMPARE(Grid(screen.Form)->model()->rowCount(), 12);
    QCOMPARE(screen.Form.StatusPanelText(0), QStringLiteral("Событий всего:  12"));

    // The device now holds 15 events instead of 12. The counts are reset with it, since the
    // ImageChunks reads of the first fetch would otherwise be added to those of the second.
    device.Simulator.WriteMemory(0, MinuteEvents(15).Build());
    device.Simulator.ResetStats();
    QTest::mouseClick(Control(screen.Form, "FetchButton"), Qt::LeftButton);
    QVERIFY(screen.Finish());
    const DeviceSimulator::Stats second = device.Simulator.GetStats();
    // The one read beyond the record area is the chunk with the counters.
    QCOMPARE(second.WindowReads, uint64_t(LogRecordAreaChunks + 1));
    QVERIFY(second.SelectedAddresses == LogAreaAddresses());
    QCOMPARE(Grid(screen.Form)->model()->rowCount(), 15);
    // The ascending order is in force from the start, so the newest event is in the last row.
    QCOMPARE(Column(screen.Form, 0).last(), QStringLiteral("15"));
    QCOMPARE(screen.Form.StatusPanelText(0), QStringLiteral("Событий всего:  15"));
    QVERIFY(boxes.Boxes().empty());
}

void TestJournalRetrieval::cancelledFirstFetchLeavesTheScreenAsItWas() {
    ConnectedDevice device(MinuteEvents(12).Build());
    JournalScreen screen(&device.Bus, &device.Progress);
    screen.Form.show();
    const QStringList before = ShownState(screen.Form);
    BoxCatcher boxes;

    // The press comes as the read starts, before the read's thread has stored a chunk: with
    // nothing kept, there is nothing to offer to continue.
    QObject pressAtStart;
    // The lambda refers to the device, and pressAtStart is its context object. Being declared
    // last, that object is destroyed first and takes the connection with it before the screen and
    // the device go.
    QObject::connect(screen.Operations.get(), &TDeviceOperations::BusyChanged, &pressAtStart, [&](bool busy) {
        // Only the change to busy presses cancel; a change back to idle must not.
        if (busy)
            device.Progress.CancelClicked();
    });
    QTest::mouseClick(Control(screen.Form, "FetchButton"), Qt::LeftButton);
    QVERIFY(screen.Finish());

    QVERIFY(screen.Model.LastReadOutcome().Cancelled);
    // The bound is "less than the whole image" and not zero, because the reading thread may get
    // some chunks through before it notices the press.
    QVERIFY(device.Simulator.GetStats().WindowReads < uint64_t(ImageChunks));
    QVERIFY(!screen.Model.ImageLoaded());
    QCOMPARE(ShownState(screen.Form), before);
    QVERIFY(boxes.Boxes().empty());
}

// The cancel column chooses how the refresh is stopped. The two ways differ in the box's caption
// and in the reason after the same opening words.
void TestJournalRetrieval::refreshThatDoesNotGoThroughChangesNothing_data() {
    QTest::addColumn<bool>("cancel");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("text");
    QTest::newRow("a chunk in the middle of the record area fails")
        << false << "Ошибка"
        << "Журнал не обновлён: Ошибка при приеме данных из COM порта";
    QTest::newRow("cancelled half-way") << true << "Загрузка данных из памяти"
                                        << "Журнал не обновлён: чтение отменено";
}

// A refresh that stops half-way, failed or cancelled, leaves the table, the status line and
// the image as they were: a save then writes exactly the file it wrote before.
void TestJournalRetrieval::refreshThatDoesNotGoThroughChangesNothing() {
    QFETCH(bool, cancel);
    QFETCH(QString, caption);
    QFETCH(QString, text);
    // The image held as a whole read of this device leaves it, so that "Получить" renews
    // only the journal.
    ConnectedDevice device(SevenEventImage());
    JournalScreen screen(&device.Bus, &device.Progress);
    screen.Model.HoldImage(SevenEventImage(), ImageOrigin::Device);
    screen.Form.show();
    QCOMPARE(Grid(screen.Form)->model()->rowCount(), 7);
    // The bool is formatted as a number, giving before-0.img and before-1.img, so the two rows
    // don't overwrite each other's files in the shared folder.
    screen.SaveDialog.Answer = Files.Path(QStringLiteral("before-%1.img").arg(cancel));
    screen.Form.SaveClicked();
    const QByteArray savedBefore = ReadWholeFile(screen.SaveDialog.Answer);
    QCOMPARE(savedBefore.size(), qsizetype(ImageSize));
    const QStringList shownBefore = ShownState(screen.Form);

    device.Simulator.WriteMemory(0, MinuteEvents(15).Build());
    constexpr int MiddleChunk = LogRecordAreaChunks / 2;
    constexpr int HalfWay = 50;
    QTimer cancelAtHalfWay;
    if (cancel) {
        // A timer with a zero interval fires on each turn of the event loop, so it polls the
        // progress while Finish waits. Running is asked first, so that a percentage counts only
        // while an operation is under way.
        QObject::connect(&cancelAtHalfWay, &QTimer::timeout, [&] {
            if (device.Progress.Running() && device.Progress.Percent() >= HalfWay) {
                // Stopped before the press, so that no later timeout can cancel a second time.
                cancelAtHalfWay.stop();
                device.Progress.CancelClicked();
            }
        });
        cancelAtHalfWay.start(0);
    } else {
        // The fault sits on the middle record chunk. As the refresh reads the counters first and
        // the records upwards, new data has already arrived when it strikes.
        device.Simulator.FailWindowAt(LogRecordArea + ChunkSize * MiddleChunk, 5,
                                      DeviceSimulator::Fault::WrongAddress);
    }
    device.Simulator.ResetStats();
    BoxCatcher boxes;

    QTest::mouseClick(Control(screen.Form, "FetchButton"), Qt::LeftButton);
    QVERIFY(screen.Finish());

    // The read got well past the 15 new records before it stopped.
    const uint64_t read = device.Simulator.GetStats().WindowReads;
    // The lower bound shows that the stop came after about half of the record area, the upper one
    // that the area was not read to its end. On failure the actual count is printed.
    QVERIFY2(read >= uint64_t(MiddleChunk) && read < uint64_t(LogRecordAreaChunks),
             qPrintable(QString::number(read)));
    QCOMPARE(boxes.Boxes().size(), size_t(1));
    QCOMPARE(boxes.Boxes().front().Caption, caption);
    QCOMPARE(boxes.Boxes().front().Text, text);
    QCOMPARE(ShownState(screen.Form), shownBefore);
    screen.SaveDialog.Answer = Files.Path(QStringLiteral("after-%1.img").arg(cancel));
    screen.Form.SaveClicked();
    // The table could look unchanged while some chunks of the held image had already been
    // replaced, so the saved bytes are compared as well.
    QVERIFY(ReadWholeFile(screen.SaveDialog.Answer) == savedBefore);
}

void TestJournalRetrieval::continuingAStoppedRefreshReadsOnlyWhatIsMissing_data() {
    QTest::addColumn<bool>("cancel");
    QTest::addColumn<QMessageBox::Icon>("icon");
    QTest::addColumn<QString>("text");
    // A failed read is expected with the critical icon, a cancelled one with the information icon.
    QTest::newRow("a chunk in the middle of the record area fails")
        << false << QMessageBox::Critical << "Журнал не обновлён: Ошибка при приеме данных из COM порта";
    QTest::newRow("cancelled half-way")
        << true << QMessageBox::Information << "Журнал не обновлён: чтение отменено";
}

// "Продолжить чтение" in the box of a refresh that stopped reads the chunks still missing,
// each once, and only then shows the journal renewed.
void TestJournalRetrieval::continuingAStoppedRefreshReadsOnlyWhatIsMissing() {
    QFETCH(bool, cancel);
    QFETCH(QMessageBox::Icon, icon);
    QFETCH(QString, text);
    ConnectedDevice device(SevenEventImage());
    JournalScreen screen(&device.Bus, &device.Progress);
    screen.Model.HoldImage(SevenEventImage(), ImageOrigin::Device);
    screen.Form.show();
    device.Simulator.WriteMemory(0, MinuteEvents(15).Build());
    constexpr int HalfWay = 50;
    QTimer cancelAtHalfWay;
    if (cancel) {
        QObject::connect(&cancelAtHalfWay, &QTimer::timeout, [&] {
            if (device.Progress.Running() && device.Progress.Percent() >= HalfWay) {
                cancelAtHalfWay.stop();
                device.Progress.CancelClicked();
            }
        });
        cancelAtHalfWay.start(0);
    } else {
        device.Simulator.FailWindowAt(LogRecordArea + ChunkSize * (LogRecordAreaChunks / 2), 5,
                                      DeviceSimulator::Fault::WrongAddress);
    }
    device.Simulator.ResetStats();
    MessageBoxCatcher boxes;
    // The answer is set before the click, because the box opens during the fetch and has to be
    // answered there.
    boxes.Press(QStringLiteral("Продолжить чтение"));

    QTest::mouseClick(Control(screen.Form, "FetchButton"), Qt::LeftButton);
    QVERIFY(screen.Finish());

    // Just one box: the continued read ends without another message.
    QCOMPARE(boxes.Boxes().size(), 1);
    QCOMPARE(boxes.Boxes().front().Icon, icon);
    QCOMPARE(boxes.Boxes().front().Text, text);
    QVERIFY(boxes.Boxes().front().Buttons.contains(QStringLiteral("Продолжить чтение")));
    // The counts are not reset between the stopped read and its continuation, so this covers both
    // together: the counters' chunk and the whole record area, in order.
    QVERIFY(device.Simulator.GetStats().SelectionsOnce() == LogAreaAddresses());
    QCOMPARE(Grid(screen.Form)->model()->rowCount(), 15);
    QCOMPARE(screen.Form.StatusPanelText(0), QStringLiteral("Событий всего:  15"));
    // Once the journal is renewed, nothing may be left over to continue.
    QVERIFY(!screen.Model.CanResumeLogArea());
}

void TestJournalRetrieval::fetchWithoutConnectionShowsTheBoxAndChangesNothing_data() {
    QTest::addColumn<bool>("imageHeld");
    QTest::newRow("fresh screen") << false;
    QTest::newRow("image from a file") << true;
}

void TestJournalRetrieval::fetchWithoutConnectionShowsTheBoxAndChangesNothing() {
    QFETCH(bool, imageHeld);
    // A bare bus with no simulator behind it and no progress object, which makes the fetch fail
    // for want of a connection.
    TMBus bus;
    JournalScreen screen(&bus);
    screen.Form.show();
    if (imageHeld) {
        screen.Load(Files.Write("seven.bin", SevenEventImage()));
    }
    const QStringList before = ShownState(screen.Form);
    const std::vector<uint8_t> image = ImageOf(screen.Model);
    BoxCatcher boxes;

    QTest::mouseClick(Control(screen.Form, "FetchButton"), Qt::LeftButton);
    QVERIFY(screen.Finish());

    QCOMPARE(boxes.Boxes().size(), size_t(1));
    QCOMPARE(boxes.Boxes().front().Caption, QStringLiteral("Ошибка"));
    QCOMPARE(boxes.Boxes().front().Text, QStringLiteral("Нет подключения к COM порту"));
    QCOMPARE(ShownState(screen.Form), before);
    // Holds both ways: the failed fetch must neither drop an image loaded from a file nor make an
    // empty screen count as loaded.
    QCOMPARE(screen.Model.ImageLoaded(), imageHeld);
    QVERIFY(ImageOf(screen.Model) == image);
}

void TestJournalRetrieval::saveWithoutImageOpensNoDialog() {
    JournalScreen screen;
    screen.Form.show();
    // The dialog is given a usable answer, so if it did open, the file would be written and the
    // second check would fail too.
    screen.SaveDialog.Answer = Files.Path("never.bin");
    QTest::mouseClick(Control(screen.Form, "SaveButton"), Qt::LeftButton);
    QCOMPARE(screen.SaveDialog.Openings, 0);
    QVERIFY(!QFile::exists(Files.Path("never.bin")));
}

void TestJournalRetrieval::savedFileLoadsAsTheSameJournal() {
    JournalScreen screen;
    screen.Form.show();
    const std::vector<uint8_t> seven = SevenEventImage();
    screen.Load(Files.Write("seven.bin", seven));
    const QStringList shown = ShownState(screen.Form);

    screen.SaveDialog.Answer = Files.Path("saved.bin");
    QTest::mouseClick(Control(screen.Form, "SaveButton"), Qt::LeftButton);
    const QByteArray saved = ReadWholeFile(Files.Path("saved.bin"));
    QCOMPARE(saved.size(), qsizetype(ImageSize));
    // The size check above returns from the test on a mismatch, so memcmp doesn't read past the
    // end of a short file.
    QVERIFY(std::memcmp(saved.constData(), seven.data(), ImageSize) == 0);
    QCOMPARE(ShownState(screen.Form), shown);

    // Another journal is put on the screen first. Without it, the last comparison would pass even
    // if opening the saved file did nothing.
    screen.Load(Files.Write("empty.bin", EmptyJournalImage()));
    QVERIFY(ShownState(screen.Form) != shown);
    screen.OpenDialog.Answer = Files.Path("saved.bin");
    QTest::mouseClick(Control(screen.Form, "OpenFileButton"), Qt::LeftButton);
    QCOMPARE(ShownState(screen.Form), shown);
}

void TestJournalRetrieval::cancelledDialogChangesNothing_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("opensFile");
    QTest::newRow("Получить из файла") << "OpenFileButton" << true;
    QTest::newRow("Сохранить в файл") << "SaveButton" << false;
    QTest::newRow("Экспорт в CSV") << "ExportCsvButton" << false;
}

void TestJournalRetrieval::cancelledDialogChangesNothing() {
    QFETCH(QString, button);
    QFETCH(bool, opensFile);
    JournalScreen screen;
    screen.Form.show();
    screen.Load(Files.Write("seven.bin", SevenEventImage()));
    const QStringList shown = ShownState(screen.Form);
    const std::vector<uint8_t> image = ImageOf(screen.Model);
    const QStringList files = QDir(Files.Path(".")).entryList(QDir::Files);
    // Counted after the load, so that only openings caused by the click below are measured. The
    // other two counters start at zero with the new screen.
    const int openings = screen.OpenDialog.Openings;

    QTest::mouseClick(Control(screen.Form, qPrintable(button)), Qt::LeftButton);

    // Exactly one dialog opens in total. The next check tells whether it was the open dialog: 1
    // for "OpenFileButton", 0 for the other two rows, where the opening belongs to the save or
    // export dialog.
    QCOMPARE(
        screen.OpenDialog.Openings - openings + screen.SaveDialog.Openings + screen.ExportDialog.Openings, 1);
    QCOMPARE(screen.OpenDialog.Openings - openings, opensFile ? 1 : 0);
    QCOMPARE(ShownState(screen.Form), shown);
    QVERIFY(ImageOf(screen.Model) == image);
    // A file created or removed despite the cancelled dialog would show up in the folder's
    // listing.
    QCOMPARE(QDir(Files.Path(".")).entryList(QDir::Files), files);
}

void TestJournalRetrieval::fileFailureShowsTheReasonAndChangesNothing_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("message");
    // %1 is filled with the full path when the texts are compared. The part after the colon is the
    // operating system's own wording, so these rows depend on the platform and its language.
    QTest::newRow("load a missing file") << "OpenFileButton"
                                         << "missing.bin"
                                         << "Не удалось открыть файл \"%1\": No such file or directory";
    QTest::newRow("save into a missing folder")
        << "SaveButton"
        << "missing/saved.bin"
        << "Не удалось создать файл \"%1\": No such file or directory";
}

void TestJournalRetrieval::fileFailureShowsTheReasonAndChangesNothing() {
    QFETCH(QString, button);
    QFETCH(QString, name);
    QFETCH(QString, message);
    JournalScreen screen;
    screen.Form.show();
    screen.Load(Files.Write("seven.bin", SevenEventImage()));
    const QStringList shown = ShownState(screen.Form);
    const std::vector<uint8_t> image = ImageOf(screen.Model);
    const QString path = Files.Path(name);
    // Both dialogs get the same path, so one test body serves both buttons; the row's button
    // decides which answer is used.
    screen.OpenDialog.Answer = path;
    screen.SaveDialog.Answer = path;
    BoxCatcher boxes;

    QTest::mouseClick(Control(screen.Form, qPrintable(button)), Qt::LeftButton);

    QCOMPARE(boxes.Boxes().size(), size_t(1));
    QCOMPARE(boxes.Boxes().front().Caption, QStringLiteral("Ошибка"));
    QCOMPARE(boxes.Boxes().front().Text, message.arg(path));
    QCOMPARE(ShownState(screen.Form), shown);
    QVERIFY(screen.Model.ImageLoaded());
    QVERIFY(ImageOf(screen.Model) == image);
}

// Makes a main function with a QApplication, which widgets need. The .moc file is included below
// because a Q_OBJECT class defined in a .cpp file needs its generated code in the same translation
// unit.
QTEST_MAIN(TestJournalRetrieval)
#include "test_journal_retrieval.moc"
