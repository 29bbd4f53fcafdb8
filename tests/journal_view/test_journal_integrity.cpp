// The journal screen shows the journal of the image it holds and nothing else: no read
// under a read, no mixture of a file and a device, no stale slots, no file taken for an
// image that is none; and what it exports of an image is neutralised.

#include <algorithm>
#include <QCloseEvent>
#include <QDir>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include <sys/stat.h>

#include "journal_fixture.h"
#include "model/image_file.h"

namespace {

// Sixty events on one block, of which every other third is a record not decoded (bit 7
// of its address byte set), each of those with a time of its own that must not show.
std::vector<uint8_t> SkippingImage() {
    ImageBuilder builder;
    builder.AddBlock({1, 1, "Насос", {"Давление", "Уровень"}, {"Насос 1", "Насос 2"}});
    for (int n = 0; n < 60; ++n) {
        builder.AddEvent({1, static_cast<uint8_t>(n % 2 == 0 ? 2 : 6), n % 4 < 2,
                          ShownLogTime(1 + n % 20, 5, 2020, 10, n, 0, 0)});
    }
    for (int n = 2; n < 60; n += 6) {
        std::vector<uint8_t> record = {0x81, 0, 2, 1, 0, 0, 0, 0, 0, 15, 6, 21};
        builder.SetRecordBytes(n, record);
    }
    return builder.Build();
}

// A journal of the same size with other events and other names: what an earlier image
// leaves in the slots, were they kept.
std::vector<uint8_t> OtherImage() {
    ImageBuilder builder;
    builder.AddBlock({1, 1, "Другой", {"Чужой вход"}, {"Чужой выход"}});
    for (int n = 0; n < 60; ++n) {
        builder.AddEvent({1, 2, true, ShownLogTime(1, 1, 2019, 0, n, 0, 0)});
    }
    return builder.Build();
}

// The same journal seen on a fresh screen from a file.
QStringList FreshlyShown(ImageFolder& files, const std::vector<uint8_t>& image) {
    JournalScreen fresh;
    fresh.Form.show();
    fresh.Load(files.Write("fresh.img", image));
    return ShownState(fresh.Form);
}

bool RequestClose(QWidget& window) {
    QCloseEvent close;
    QCoreApplication::sendEvent(window.windowHandle(), &close);
    return close.isAccepted();
}

} // namespace

class TestJournalIntegrity : public QObject {
    Q_OBJECT

  private slots:
    void nothingStartsUnderARunningRead();
    void skippedRecordsShowTheSameTableWhateverCameBefore();
    void fetchAfterAFileReadsTheWholeImage();
    void whatIsNotAnImageIsRefusedAndChangesNothing_data();
    void whatIsNotAnImageIsRefusedAndChangesNothing();
    void exportNeutralisesTheNamesOfTheImage();
    void portThatDoesNotOpenShowsTheSystemsReason();
    void imageChangedElsewhereIsShownOnReturn();

  private:
    ImageFolder Files;
};

// A read paced at the line rate; while it runs beside the screen, the device and file
// commands are disabled, and their handlers, called as a window manager may still let a
// command through, refuse; then a close request comes to the progress window. Nothing
// starts: no second read, no dialog, no file loaded into the image under the read. The
// close request cancels the read, and the window goes only at its end.
void TestJournalIntegrity::nothingStartsUnderARunningRead() {
    ConnectedDevice device(SevenEventImage());
    device.Simulator.SetPacing(19200);
    JournalScreen screen(&device.Bus, &device.Progress);
    screen.Form.show();
    const QString other = Files.Write("other.img", OtherImage());
    screen.OpenDialog.Answer = other;
    screen.SaveDialog.Answer = Files.Path("saved.img");
    screen.ExportDialog.Answer = Files.Path("saved.csv");
    const QStringList before = ShownState(screen.Form);
    BoxCatcher boxes;

    QSignalSpy cancels(&device.Progress, &TProgressWindow::CancelPressed);
    const char* const commands[] = {"FetchButton", "SaveButton", "OpenFileButton", "ExportCsvButton",
                                    "ContinueButton"};
    QStringList enabledUnderRead;
    bool commandsTried = false;
    bool closeAccepted = true;
    bool windowStayed = false;
    int cancelsOfClose = 0;
    QTimer midRead;
    QObject::connect(&midRead, &QTimer::timeout, [&] {
        if (commandsTried || device.Simulator.GetStats().WindowReads < 20) {
            return;
        }
        commandsTried = true;
        for (const char* command : commands) {
            if (Control(screen.Form, command)->isEnabled())
                enabledUnderRead.append(QString::fromLatin1(command));
        }
        screen.Form.FetchClicked();
        screen.Form.ContinueClicked();
        screen.Form.SaveClicked();
        screen.Form.OpenFileClicked();
        screen.Form.ExportCsvClicked();
        closeAccepted = RequestClose(device.Progress);
        cancelsOfClose = int(cancels.count());
        windowStayed = device.Progress.isVisible() && device.Progress.Running() && screen.Operations->Busy();
        if (cancelsOfClose == 0)
            device.Progress.CancelClicked(); // a failing run ends its read here rather than minutes later
    });
    midRead.start(5);
    device.Simulator.ResetStats();

    QTest::mouseClick(Control(screen.Form, "FetchButton"), Qt::LeftButton);
    QVERIFY(screen.Operations->Busy());
    QVERIFY(screen.Finish());

    QVERIFY(commandsTried);
    QCOMPARE(enabledUnderRead, QStringList());
    QVERIFY(!closeAccepted);
    QCOMPARE(cancelsOfClose, 1);
    QVERIFY(windowStayed);
    QVERIFY(!device.Progress.isVisible());
    QVERIFY(screen.Model.LastReadOutcome().Cancelled);
    QCOMPARE(screen.OpenDialog.Openings + screen.SaveDialog.Openings + screen.ExportDialog.Openings, 0);
    // One read, cancelled before its end, never a second: no chunk asked for twice (a
    // retry the busy machine causes repeats a chunk at once and counts once).
    std::vector<uint32_t> addresses = device.Simulator.GetStats().SelectionsOnce();
    QVERIFY(addresses.size() < size_t(ImageChunks));
    std::sort(addresses.begin(), addresses.end());
    QVERIFY(std::adjacent_find(addresses.begin(), addresses.end()) == addresses.end());
    QVERIFY(!screen.Model.ImageLoaded());
    QVERIFY(ImageOf(screen.Model) == std::vector<uint8_t>(ImageSize, 0));
    QCOMPARE(ShownState(screen.Form), before);
    QVERIFY(!QFile::exists(Files.Path("saved.img")));
    // Only the box after the cancel, which offers to continue the read; acknowledged.
    QCOMPARE(boxes.Boxes().size(), size_t(1));
    QVERIFY(boxes.Boxes()[0].Text.startsWith("Чтение образа памяти отменено"));
}

// A record not decoded shows a fresh slot: the table depends on the image alone, after
// another file, a refresh, a failed refresh, and the same file loaded again.
void TestJournalIntegrity::skippedRecordsShowTheSameTableWhateverCameBefore() {
    const std::vector<uint8_t> image = SkippingImage();
    const QStringList expected = FreshlyShown(Files, image);
    QCOMPARE(expected.count(QStringLiteral("1|00.00.2000 00:00:00:0000||")), 10);
    QVERIFY(!expected.join(u'\n').contains(QStringLiteral("15.06.2021")));

    ConnectedDevice device(image);
    JournalScreen screen(&device.Bus, &device.Progress);
    screen.Form.show();
    screen.Load(Files.Write("other.img", OtherImage()));
    BoxCatcher boxes;

    QTest::mouseClick(Control(screen.Form, "FetchButton"), Qt::LeftButton);
    QVERIFY(screen.Finish());
    QCOMPARE(ShownState(screen.Form), expected);
    QTest::mouseClick(Control(screen.Form, "FetchButton"), Qt::LeftButton);
    QVERIFY(screen.Finish());
    QCOMPARE(ShownState(screen.Form), expected);
    QVERIFY(boxes.Boxes().empty());

    device.Bus.Disconnect();
    QTest::mouseClick(Control(screen.Form, "FetchButton"), Qt::LeftButton);
    QVERIFY(screen.Finish());
    QCOMPARE(boxes.Boxes().size(), size_t(1));
    QCOMPARE(ShownState(screen.Form), expected);

    const QString file = Files.Write("skipping.img", image);
    screen.Load(Files.Write("other.img", OtherImage()));
    screen.Load(file);
    QCOMPARE(ShownState(screen.Form), expected);
    screen.Load(file);
    QCOMPARE(ShownState(screen.Form), expected);
}

// A file's image held, a device with another configuration connected: "Получить" reads the
// whole image, so that no event of the device is shown under the file's signal names.
void TestJournalIntegrity::fetchAfterAFileReadsTheWholeImage() {
    ImageBuilder deviceImage;
    deviceImage.AddBlock(
        {1, 1, "Прибор", {"Прибор вход 1", "Прибор вход 2"}, {"Прибор выход 1", "Прибор выход 2"}});
    ImageBuilder fileImage;
    fileImage.AddBlock({1, 1, "Файл", {"Файл вход 1", "Файл вход 2"}, {"Файл выход 1", "Файл выход 2"}});
    for (int n = 0; n < 40; ++n) {
        const ImageBuilder::Event event{1, static_cast<uint8_t>(2 + n % 2 + (n % 4 < 2 ? 0 : 4)), n % 3 == 0,
                                        ShownLogTime(1, 2, 2021, 0, n, 0, 0)};
        deviceImage.AddEvent(event);
        fileImage.AddEvent({event.Address, event.Kind, event.Start, ShownLogTime(1, 1, 2020, 0, n, 0, 0)});
    }
    ConnectedDevice device(deviceImage.Build());
    JournalScreen screen(&device.Bus, &device.Progress);
    screen.Form.show();
    screen.Load(Files.Write("file.img", fileImage.Build()));
    QVERIFY(Column(screen.Form, 2).first().startsWith(QStringLiteral("Файл")));
    device.Simulator.ResetStats();

    QTest::mouseClick(Control(screen.Form, "FetchButton"), Qt::LeftButton);
    QVERIFY(screen.Finish());

    QCOMPARE(device.Simulator.GetStats().WindowReads, uint64_t(ImageChunks));
    QCOMPARE(ShownState(screen.Form), FreshlyShown(Files, deviceImage.Build()));
    QCOMPARE(Column(screen.Form, 2).filter(QStringLiteral("Прибор")).size(), 40);

    // Now the device's own image is held: a refresh reads the counters and records alone.
    device.Simulator.ResetStats();
    QTest::mouseClick(Control(screen.Form, "FetchButton"), Qt::LeftButton);
    QVERIFY(screen.Finish());
    QCOMPARE(device.Simulator.GetStats().WindowReads, uint64_t(LogRecordAreaChunks + 1));
}

void TestJournalIntegrity::whatIsNotAnImageIsRefusedAndChangesNothing_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("says");
    const QString size = QStringLiteral("не является образом памяти устройства: его размер %1 байт, а образ "
                                        "занимает ровно 160768 байт");
    QByteArray random(ImageSize - 1, 0);
    for (int i = 0; i < random.size(); ++i) {
        random[i] = char((i * 7919) >> 3);
    }
    QTest::newRow("empty") << "пустой.img" << QByteArray() << size.arg(0);
    QTest::newRow("notes") << "notes.txt" << QByteArray(100, 'a') << size.arg(100);
    QTest::newRow("one byte short") << "почти.img" << random << size.arg(ImageSize - 1);
    QTest::newRow("too long") << "длинный.img" << QByteArray(300000, 0x11) << size.arg(300000);
    QTest::newRow("pipe") << "канал" << QByteArray()
                          << QStringLiteral("не является образом памяти устройства: это канал (FIFO)");
    QTest::newRow("device") << "/dev/zero" << QByteArray()
                            << QStringLiteral("не является образом памяти устройства: это устройство");
}

// Each is refused with a message naming the file and what it is; the table, the status
// line, the image and the file stay as they were, and a pipe does not block the screen.
void TestJournalIntegrity::whatIsNotAnImageIsRefusedAndChangesNothing() {
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, says);
    JournalScreen screen;
    screen.Form.show();
    screen.Load(Files.Write("seven.img", SevenEventImage()));
    const QStringList shown = ShownState(screen.Form);
    const std::vector<uint8_t> image = ImageOf(screen.Model);
    QString path = name.startsWith(u'/') ? name : Files.Path(name);
    if (name == QStringLiteral("канал")) {
        QFile::remove(path);
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (!name.startsWith(u'/')) {
        Files.Write(name, std::vector<uint8_t>(bytes.begin(), bytes.end()));
    }
    BoxCatcher boxes;

    screen.Load(path);

    QCOMPARE(boxes.Boxes().size(), size_t(1));
    QCOMPARE(boxes.Boxes().front().Caption, QStringLiteral("Ошибка"));
    QCOMPARE(boxes.Boxes().front().Text, QStringLiteral("Файл \"%1\" ").arg(path) + says);
    QCOMPARE(ShownState(screen.Form), shown);
    QVERIFY(ImageOf(screen.Model) == image);
    QVERIFY(screen.Model.ImageLoaded());
    if (!name.startsWith(u'/') && name != QStringLiteral("канал")) {
        QCOMPARE(ReadWholeFile(path), bytes);
    }
}

// Names from an image reach the spreadsheet as text: a formula start gets an apostrophe,
// control characters are written visibly.
void TestJournalIntegrity::exportNeutralisesTheNamesOfTheImage() {
    ImageBuilder builder;
    builder.AddBlock({1, 1, "Блок", {"=1+2", "+7 Насос"}, {"-5 В", "@SUM(A1)"}});
    builder.AddBlock({2, 1, "Блок", {"\x1B]0;взлом\x07Насос"}, {"Норма"}});
    builder.AddEvent({1, 2, true, ShownLogTime(1, 1, 2021, 0, 0, 0, 0)})
        .AddEvent({1, 3, true, ShownLogTime(1, 1, 2021, 0, 1, 0, 0)})
        .AddEvent({1, 6, true, ShownLogTime(1, 1, 2021, 0, 2, 0, 0)})
        .AddEvent({1, 7, true, ShownLogTime(1, 1, 2021, 0, 3, 0, 0)})
        .AddEvent({2, 2, false, ShownLogTime(1, 1, 2021, 0, 4, 0, 0)});
    JournalScreen screen;
    screen.Form.show();
    screen.Load(Files.Write("hostile.img", builder.Build()));
    screen.ExportDialog.Answer = Files.Path("hostile.csv");

    QTest::mouseClick(Control(screen.Form, "ExportCsvButton"), Qt::LeftButton);

    const QString csv = QString::fromUtf8(ReadWholeFile(Files.Path("hostile.csv")));
    QCOMPARE(csv.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts).mid(1),
             QStringList({
                 QStringLiteral("1;01.01.2021 00:00:00:0000;'=1+2;ПУСК"),
                 QStringLiteral("2;01.01.2021 00:01:00:0000;'+7 Насос;ПУСК"),
                 QStringLiteral("3;01.01.2021 00:02:00:0000;'-5 В;ПУСК"),
                 QStringLiteral("4;01.01.2021 00:03:00:0000;'@SUM(A1);ПУСК"),
                 QStringLiteral("5;01.01.2021 00:04:00:0000;\"\\x1B]0;взлом\\x07Насос\";СТОП"),
             }));
}

// A port that no longer opens (the adapter pulled since the connect) is shown with the
// system's reason, as the connection panel shows it.
void TestJournalIntegrity::portThatDoesNotOpenShowsTheSystemsReason() {
    auto device = std::make_unique<ConnectedDevice>(SevenEventImage());
    const QString port = QString::fromStdString(device->Simulator.PortPath());
    device->Simulator.Stop();
    JournalScreen screen(&device->Bus, &device->Progress);
    screen.Form.show();
    BoxCatcher boxes;

    QTest::mouseClick(Control(screen.Form, "FetchButton"), Qt::LeftButton);
    QVERIFY(screen.Finish());

    QCOMPARE(boxes.Boxes().size(), size_t(1));
    const QString text = boxes.Boxes().front().Text;
    QVERIFY2(text.startsWith(QStringLiteral("Ошибка открытия COM порта\nПорт не найден (") + port),
             qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("No such file or directory")), qPrintable(text));
}

// The configuration screen loads into the same model: coming back, the journal screen
// shows the journal of the image now held.
void TestJournalIntegrity::imageChangedElsewhereIsShownOnReturn() {
    JournalScreen screen;
    screen.Form.show();
    screen.Load(Files.Write("seven.img", SevenEventImage()));
    screen.Form.BackClicked();
    QVERIFY(LoadImageFile(screen.Model, 
        QFile::encodeName(Files.Write("minutes.img", MinuteEvents(12).Build())).toStdString()));

    screen.Form.show();

    QCOMPARE(ShownState(screen.Form), FreshlyShown(Files, MinuteEvents(12).Build()));
}

QTEST_MAIN(TestJournalIntegrity)
#include "test_journal_integrity.moc"
