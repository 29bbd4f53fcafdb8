#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "config_view/config_screen.h"
#include "device_simulator.h"
#include "image_builder.h"
#include "model/image_file.h"
#include "model/image_read.h"
#include "model/partial_image.h"
#include "model/udz.h"
#include "screen_common/device_operations.h"
#include "screen_common/error_box.h"
#include "screen_common/fonts.h"
#include "screen_common/progress_window.h"
#include "screen_common/scaling.h"
#include "shell/main_screen.h"
#include "support/decoding_chunks.h"
#include "support/device_operations.h"
#include "support/outside_texts.h"

namespace {

using Rows = QList<QStringList>;
using Block = ImageBuilder::Block;

const QString NoValue = QStringLiteral("        ");
const Rows OneEmptyRow = {{"", ""}};

std::vector<uint8_t> ImageOf(const std::vector<Block>& blocks) {
    ImageBuilder builder;
    for (const Block& block : blocks) {
        builder.AddBlock(block);
    }
    return builder.Build();
}

// Five single-address blocks, then three others: the second image shares no address and
// no text with the first.
const std::vector<Block> FiveBlocks = {
    {1, 1, "Насос 1", {"Пуск"}, {}},
    {2, 2, "Насос 2", {}, {}},
    {3, 3, "Насос 3", {}, {}},
    {4, 4, "Задвижка 4", {}, {}},
    {7, 10, "Клапан 7", {}, {"Открыть"}},
};
const std::vector<Block> ThreeBlocks = {
    {10, 5, "Вентилятор", {}, {}},
    {20, 24, "Щит ЦЖ", {"Ввод 1", "Ввод 2"}, {}},
    {40, 11, "Сигнализация", {}, {}},
};
const Rows FiveBlockRows = {
    {"1", "Насос 1"}, {"2", "Насос 2"}, {"3", "Насос 3"}, {"4", "Задвижка 4"}, {"7", "Клапан 7"}};
const Rows ThreeBlockRows = {{"10", "Вентилятор"}, {"20", "Щит ЦЖ"}, {"40", "Сигнализация"}};

Rows ListRows(const QTableWidget* grid) {
    Rows rows;
    for (int row = 0; row < grid->rowCount(); ++row) {
        QStringList cells;
        for (int column = 0; column < grid->columnCount(); ++column) {
            const QTableWidgetItem* item = grid->item(row, column);
            cells << (item ? item->text() : QString());
        }
        rows << cells;
    }
    return rows;
}

// Closes every message box (and any other dialog) that comes up while it lives, keeping
// its caption and text.
class MessageBoxCatcher : public QObject {
  public:
    MessageBoxCatcher() {
        connect(&Poll, &QTimer::timeout, this, &MessageBoxCatcher::CloseOpenBox);
        Poll.start(0);
    }

    QStringList Captions;
    QStringList Texts;

  private:
    void CloseOpenBox() {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            Captions << box->windowTitle();
            Texts << box->text();
            box->accept();
        } else if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            Captions << dialog->windowTitle();
            Texts << QString();
            dialog->reject();
        }
    }

    QTimer Poll;
};

} // namespace

class TestConfigScreen : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void init();
    void cleanup();

    void formCreateLaysOutTheDesign_data();
    void formCreateLaysOutTheDesign();
    void formCreateSetsTheStartState();
    void fetchListsBlocksOnceThenStaysOffTheWire();
    void failedFetchOfAFreshModelListsNoBlocks();
    void cancelledFetchLeavesTheListAndReadsAgain();
    void stoppedReadKeepsTheListAndContinuesToTheServedImage();
    void fetchAfterAFileReadsTheDevice();
    void loadingAFileReplacesTheWholeList();
    void cancelledDialogRebuildsFromTheHeldConfiguration();
    void unreadableFileIsReportedAndKeepsTheList();
    void selectingABlockShowsItsDetails();
    void signalListsShowEveryNamedSlot();
    void deviceTextsShowAsTheyStand();
    void typeCodeGivesNameAndEditStaysDisabled();
    void saveWritesTheImageAndEditDoesNothing();
    void listFollowsAnImageLoadedElsewhere();
    void selectingARowWithoutABlockEmptiesTheDetails();
    void backImageHidesAndKeepsTheContents();

  private:
    void OpenScreen();
    // The connect probe, as the main screen runs it, at 115,200 bit/s and address 1.
    int Connect(const DeviceSimulator& device);
    // Presses the button and waits for the device operation it started, and its boxes.
    void PressAndFinish(const char* button);
    QString WriteImageFile(const QString& name, const std::vector<uint8_t>& image);
    void LoadThroughDialog(const QString& path);
    void ClickRow(int row);
    template <class T> T* Control(const char* name) const {
        T* control = Form->findChild<T*>(name);
        if (control == nullptr) {
            qFatal("no control %s", name);
        }
        return control;
    }
    QTableWidget* Grid(const char* name) const { return Control<QTableWidget>(name); }
    QString Text(const char* label) const { return Control<QLabel>(label)->text(); }

    std::unique_ptr<TMBus> Bus;
    std::unique_ptr<TUdz> Model;
    TErrorBox Reporter;
    std::unique_ptr<TProgressWindow> Progress;
    std::unique_ptr<TDeviceOperations> Operations;
    std::unique_ptr<TMainScreen> MainScreen;
    TConfigScreen* Form = nullptr;
    std::unique_ptr<QTemporaryDir> Files;
};

void TestConfigScreen::initTestCase() {
    InstallFontFallbacks();
}

void TestConfigScreen::init() {
    Bus = std::make_unique<TMBus>();
    Model = std::make_unique<TUdz>();
    Model->SetBus(Bus.get());
    Model->SetReporter(&Reporter);
    Progress = std::make_unique<TProgressWindow>();
    Operations = std::make_unique<TDeviceOperations>(*Bus, *Model, Progress.get());
    // As in the program, an exchange on the GUI thread aborts: the screens read beside it.
    Bus->ForbidThread(std::this_thread::get_id());
    // As at start-up: the main tile screen first, the configuration screen later, owned
    // by it and hidden until a tile opens it.
    MainScreen = std::make_unique<TMainScreen>(*Bus, *Model);
    MainScreen->show();
    Form = new TConfigScreen(MainScreen.get());
    MainScreen->SetScreens(nullptr, Form, Operations.get());
    Files = std::make_unique<QTemporaryDir>();
}

void TestConfigScreen::cleanup() {
    MainScreen.reset(); // takes the screen with it
    Form = nullptr;
    Operations.reset();
    Progress.reset();
}

// Through the main screen's (hidden) tile, which hands over the model and shows the one
// instance made at start-up.
void TestConfigScreen::OpenScreen() {
    MainScreen->ConfigurationClicked();
    QVERIFY(Form->isVisible());
    QVERIFY(QTest::qWaitForWindowExposed(Form));
}

int TestConfigScreen::Connect(const DeviceSimulator& device) {
    int result = -1;
    const bool started =
        Operations->Probe(device.PortPath(), {115200, sLineSettings::Parity::None, /*TwoStopBits*/ true}, 1,
                          EchoMode::Auto, [&result](int probed) { result = probed; });
    return started && FinishDeviceOperations(*Operations) ? result : -1;
}

void TestConfigScreen::PressAndFinish(const char* button) {
    QTest::mouseClick(Control<QPushButton>(button), Qt::LeftButton);
    QVERIFY(FinishDeviceOperations(*Operations));
}

QString TestConfigScreen::WriteImageFile(const QString& name, const std::vector<uint8_t>& image) {
    const QString path = Files->filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(reinterpret_cast<const char*>(image.data()),
                                                       qint64(image.size())) != qint64(image.size())) {
        qFatal("cannot write %s", qPrintable(path));
    }
    return path;
}

void TestConfigScreen::LoadThroughDialog(const QString& path) {
    Form->SetOpenDialog([path](QWidget*) { return path; });
    QTest::mouseClick(Control<QPushButton>("OpenFileButton"), Qt::LeftButton);
}

void TestConfigScreen::ClickRow(int row) {
    QTableWidget* grid = Grid("BlockTable");
    QTableWidgetItem* item = grid->item(row, 0);
    QVERIFY(item != nullptr);
    grid->scrollToItem(item);
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualItemRect(item).center());
}

void TestConfigScreen::formCreateLaysOutTheDesign_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("design");
    QTest::addColumn<int>("fontPixels");

    QTest::newRow("title panel") << "TitlePanel" << QRect(0, 0, 1583, 74) << 0;
    QTest::newRow("back image") << "BackPicture" << QRect(36, 13, 53, 47) << 0;
    QTest::newRow("title") << "TitleLabel" << QRect(120, 0, 1463, 74) << 56;
    QTest::newRow("actions") << "ActionsBox" << QRect(36, 0, 349, 836) << 30;
    QTest::newRow("Получить") << "FetchButton" << QRect(16, 56, 321, 49) << 30;
    QTest::newRow("Продолжить чтение") << "ContinueButton" << QRect(16, 111, 321, 49) << 30;
    QTest::newRow("Сохранить в файл") << "SaveButton" << QRect(16, 166, 321, 49) << 30;
    QTest::newRow("Получить из файла") << "OpenFileButton" << QRect(16, 221, 321, 49) << 30;
    QTest::newRow("Изменения конфигурации") << "ConfigChangesButton" << QRect(16, 276, 321, 90) << 30;
    QTest::newRow("pages") << "Pages" << QRect(408, 22, 1172, 819) << 19;
    QTest::newRow("blocks list") << "BlockTable" << QRect(12, 32, 446, 744) << 19;
    QTest::newRow("type") << "BlockTypeValue" << QRect(568, 32, 593, 25) << 19;
    QTest::newRow("description") << "DescriptionValue" << QRect(568, 63, 593, 25) << 19;
    QTest::newRow("address") << "AddressValue" << QRect(522, 94, 100, 25) << 19;
    QTest::newRow("Изменить>") << "ChangeButton" << QRect(624, 95, 129, 25) << 19;
    QTest::newRow("inputs") << "InputSignalTable" << QRect(464, 156, 697, 133) << 19;
    QTest::newRow("outputs") << "OutputSignalTable" << QRect(464, 326, 697, 133) << 19;
    QTest::newRow("logic commands") << "LogicCommandTable" << QRect(464, 496, 697, 280) << 19;
}

// Checked before the first showing: maximising then gives the window the screen's size.
void TestConfigScreen::formCreateLaysOutTheDesign() {
    QFETCH(QString, name);
    QFETCH(QRect, design);
    QFETCH(int, fontPixels);

    const QSize screen = Form->screen()->geometry().size();
    const sScaleResult scale = ComputeScreenScaling(screen.width(), screen.height(), 1583, 961);
    const auto scaled = [&scale](int value) {
        return int(std::lround(double(value) * 1000 / scale.Divisor));
    };
    QCOMPARE(Form->size(), QSize(scale.Width, scale.Height));

    const QWidget* control = Control<QWidget>(qPrintable(name));
    // Scaling moves a control's edges, so neighbours stay adjacent after rounding.
    const QPoint topLeft(scaled(design.left()), scaled(design.top()));
    const QPoint pastEnd(scaled(design.left() + design.width()), scaled(design.top() + design.height()));
    QCOMPARE(control->geometry(),
             QRect(topLeft, QSize(pastEnd.x() - topLeft.x(), pastEnd.y() - topLeft.y())));
    if (fontPixels != 0) {
        QCOMPARE(control->font().pixelSize(), scaled(fontPixels));
        QCOMPARE(control->font().family(), QStringLiteral("Segoe UI Light"));
    }
    if (auto* picture = qobject_cast<const QLabel*>(control); picture && name == "BackPicture") {
        QCOMPARE(picture->pixmap().size(), QSize(scaled(40), scaled(40)));
    }
    if (auto* grid = qobject_cast<const QTableWidget*>(control)) {
        QCOMPARE(grid->columnWidth(0), scaled(64));
        QCOMPARE(grid->columnWidth(1), scaled(368));
    }
}

void TestConfigScreen::formCreateSetsTheStartState() {
    QVERIFY(Form->isWindow());
    QVERIFY(Form->windowFlags().testFlag(Qt::FramelessWindowHint));
    QCOMPARE(Form->parentWidget(), MainScreen.get());
    QCOMPARE(Text("TitleLabel"), QStringLiteral("Конфигурация устройства"));
    QCOMPARE(Control<QGroupBox>("ActionsBox")->title(), QStringLiteral("Действия"));
    QCOMPARE(Control<QPushButton>("FetchButton")->text(), QStringLiteral("Получить"));
    QCOMPARE(Control<QPushButton>("ContinueButton")->text(), QStringLiteral("Продолжить чтение"));
    QCOMPARE(Control<QPushButton>("SaveButton")->text(), QStringLiteral("Сохранить в файл"));
    QCOMPARE(Control<QPushButton>("OpenFileButton")->text(), QStringLiteral("Получить из файла"));
    // Without an archive there are no versions to compare, and no version to tell.
    QCOMPARE(Control<QPushButton>("ConfigChangesButton")->text(), QStringLiteral("Изменения\nконфигурации"));
    QVERIFY(!Control<QPushButton>("ConfigChangesButton")->isEnabled());
    QCOMPARE(Text("ConfigVersionLabel"), QString());
    QCOMPARE(Control<QPushButton>("ChangeButton")->text(), QStringLiteral("Изменить>"));
    QVERIFY(!Control<QPushButton>("ChangeButton")->isEnabled());

    const auto* pages = Control<QTabWidget>("Pages");
    QCOMPARE(pages->count(), 3);
    QCOMPARE(pages->currentIndex(), 0);
    QCOMPARE(pages->tabText(0), QStringLiteral("Блоки"));
    QCOMPARE(pages->tabText(1), QStringLiteral("Входные сигналы"));
    QCOMPARE(pages->tabText(2), QStringLiteral("Выходные сигналы"));

    const QStringList captions = {
        "Блоки в устройстве", "Данные блока",         "Тип блока", "Описание", "Адрес", "Входные сигналы",
        "Выходные сигналы",   "Команды логики работы"};
    QStringList shown;
    for (const QLabel* label : pages->widget(0)->findChildren<QLabel*>()) {
        shown << label->text();
    }
    for (const QString& caption : captions) {
        QVERIFY2(shown.contains(caption), qPrintable(caption));
    }
    for (const char* label : {"BlockTypeValue", "DescriptionValue", "AddressValue"}) {
        QCOMPARE(Text(label), NoValue);
    }

    const QStringList blockTitles = {"Адрес", "Блок устройства"};
    for (const char* name : {"BlockTable", "InputSignalTable", "OutputSignalTable", "LogicCommandTable"}) {
        const QTableWidget* grid = Grid(name);
        QCOMPARE(ListRows(grid), OneEmptyRow);
        QVERIFY(!grid->horizontalHeader()->isHidden());
        QVERIFY(grid->showGrid());
        QCOMPARE(grid->selectionBehavior(), QAbstractItemView::SelectRows);
        for (int column = 0; column < 2; ++column) {
            const QString expected = QString(name) == "BlockTable" ? blockTitles[column] : QString();
            QCOMPARE(grid->horizontalHeaderItem(column)->text(), expected);
        }
    }
}

// The one whole read of the suite: a type-25 block at address 5 owns addresses 5 to 14
// and still gives a single row.
void TestConfigScreen::fetchListsBlocksOnceThenStaysOffTheWire() {
    DeviceSimulator device(ImageOf({{5, 25, "Шкаф ПЕЙР", {"Вход 1"}, {}}}));
    std::string error;
    QVERIFY2(device.Start(&error), error.c_str());
    QCOMPARE(Connect(device), int(ResultOk));
    OpenScreen();

    MessageBoxCatcher boxes;
    PressAndFinish("FetchButton");
    const Rows expected = {{"5", "Шкаф ПЕЙР"}};
    QCOMPARE(ListRows(Grid("BlockTable")), expected);
    QVERIFY(Model->ImageLoaded());
    QVERIFY(device.GetStats().WindowReads >= uint64_t(ImageChunks));

    device.ResetStats();
    PressAndFinish("FetchButton");
    QCOMPARE(device.GetStats().Transactions, uint64_t(0));
    QCOMPARE(ListRows(Grid("BlockTable")), expected);
    QVERIFY(boxes.Texts.isEmpty());
}

// A fetch before any connect fails; the screen then decodes the image the model has
// held from the start, which has no blocks.
void TestConfigScreen::failedFetchOfAFreshModelListsNoBlocks() {
    OpenScreen();
    MessageBoxCatcher boxes;
    PressAndFinish("FetchButton");

    QCOMPARE(boxes.Captions, QStringList{"Ошибка"});
    QCOMPARE(boxes.Texts, QStringList{"Нет подключения к COM порту"});
    QVERIFY(!Model->ImageLoaded());
    QCOMPARE(ListRows(Grid("BlockTable")), OneEmptyRow);
}

// A read cancelled before the configuration is in is no image: the image held stays (here
// none, so no blocks), and the next press reads again.
void TestConfigScreen::cancelledFetchLeavesTheListAndReadsAgain() {
    DeviceSimulator device(ImageOf(ThreeBlocks));
    std::string error;
    QVERIFY2(device.Start(&error), error.c_str());
    QCOMPARE(Connect(device), int(ResultOk));
    // A slow line: the configuration is still coming when the operator cancels.
    device.SetPacing(19200);
    OpenScreen();
    QSignalSpy decodingsIn(Operations.get(), &TDeviceOperations::DecodingsIn);
    QTimer operator_;
    connect(&operator_, &QTimer::timeout, [&] {
        // A second chunk asked for: the first is kept.
        if (Progress->Running() && device.GetStats().WindowReads >= 2) {
            QTest::mouseClick(Progress->findChild<QPushButton*>("CancelButton"), Qt::LeftButton);
            operator_.stop();
        }
    });
    operator_.start(0);
    {
        MessageBoxCatcher boxes;
        QTest::mouseClick(Control<QPushButton>("FetchButton"), Qt::LeftButton);
        // A generous bound: the read, not cancelled, would take minutes on this line.
        QVERIFY(FinishDeviceOperations(*Operations, 60000));
        QCOMPARE(decodingsIn.count(), 0);
        QVERIFY(Model->LastReadOutcome().Cancelled);
        // The box after a cancelled read offers to continue it; acknowledged, the read stays
        // cancelled.
        QCOMPARE(boxes.Texts.size(), 1);
        QVERIFY(boxes.Texts[0].startsWith("Чтение образа памяти отменено"));
    }
    QVERIFY(!operator_.isActive());
    QCOMPARE(ListRows(Grid("BlockTable")), OneEmptyRow);
    QVERIFY(!Model->ImageLoaded());
    QVERIFY(device.GetStats().WindowReads < uint64_t(ImageChunks));

    device.SetPacing(0);
    device.ResetStats();
    PressAndFinish("FetchButton");
    QVERIFY(Model->ImageLoaded());
    QVERIFY(device.GetStats().WindowReads >= uint64_t(ImageChunks));
    QCOMPARE(ListRows(Grid("BlockTable")), ThreeBlockRows);
}

// "Остановить" once the configuration is in: the list stays shown with the chunks read, the
// part is not saved, and "Продолжить чтение" reads only the chunks still missing (after
// comparing those that can change) into the image the device serves.
void TestConfigScreen::stoppedReadKeepsTheListAndContinuesToTheServedImage() {
    const std::vector<uint8_t> served = ImageOf(ThreeBlocks);
    DeviceSimulator device(served);
    std::string error;
    QVERIFY2(device.Start(&error), error.c_str());
    QCOMPARE(Connect(device), int(ResultOk));
    int saveDialogs = 0;
    const QString saved = Files->filePath("saved.img");
    Form->SetSaveDialog([&](QWidget*) {
        ++saveDialogs;
        return saved;
    });
    OpenScreen();
    auto* continueButton = Control<QPushButton>("ContinueButton");
    QVERIFY(!continueButton->isEnabled());
    // Once the configuration is in, the line slows: the rest is still coming when the
    // operator stops. What the screen shows then, behind the progress window:
    const std::vector<const char*> commands = {"FetchButton", "ContinueButton", "SaveButton", "OpenFileButton"};
    const auto commandsEnabled = [&] {
        QList<bool> enabled;
        for (const char* name : commands)
            enabled << Control<QPushButton>(name)->isEnabled();
        return enabled;
    };
    Rows listedWhileReading;
    QList<bool> commandsWhileReading;
    const QMetaObject::Connection slowing = connect(Operations.get(), &TDeviceOperations::DecodingsIn, this, [&] {
        device.SetPacing(19200);
        if (Operations->Busy()) {
            listedWhileReading = ListRows(Grid("BlockTable"));
            commandsWhileReading = commandsEnabled();
        }
    });
    QString offeringStop;
    QTimer operator_;
    connect(&operator_, &QTimer::timeout, [&] {
        if (Progress->StopOffered()) {
            offeringStop = Progress->Text();
            QTest::mouseClick(Progress->findChild<QPushButton*>("StopButton"), Qt::LeftButton);
            operator_.stop();
        }
    });
    operator_.start(0);
    MessageBoxCatcher boxes;

    QTest::mouseClick(Control<QPushButton>("FetchButton"), Qt::LeftButton);
    // A generous bound: the slowed rest of the image, not stopped, would take minutes.
    QVERIFY(FinishDeviceOperations(*Operations, 60000));
    disconnect(slowing);

    QVERIFY(!operator_.isActive());
    QCOMPARE(offeringStop, QString::fromStdU16String(std::u16string(JournalInText)));
    QCOMPARE(listedWhileReading, ThreeBlockRows);
    QCOMPARE(commandsWhileReading, QList<bool>(4, false));
    QVERIFY(Model->LastReadOutcome().Stopped);
    QVERIFY(boxes.Texts.isEmpty()); // the operator chose to stop: nothing to ask
    QCOMPARE(ListRows(Grid("BlockTable")), ThreeBlockRows);
    QVERIFY(!Model->ImageLoaded());
    QVERIFY(Model->CanResumeImage());
    const TChunkMap kept = Model->PendingImage()->Map;
    QVERIFY(kept.Count() >= int32_t(ChunksTheDecodingsTouch(served).size()));
    QVERIFY(!kept.Complete());
    QCOMPARE(commandsEnabled(), QList<bool>(4, true));

    // Not whole, not saved: the box says why, and no file is asked for.
    QTest::mouseClick(Control<QPushButton>("SaveButton"), Qt::LeftButton);
    QCOMPARE(boxes.Texts, QStringList{QString::fromStdU16String(std::u16string(UnfinishedImageNotSavedText))});
    QCOMPARE(saveDialogs, 0);
    QVERIFY(!QFile::exists(saved));

    const std::vector<uint32_t> stillMissing = ResumeOrder(served, kept);
    device.SetPacing(0);
    device.ResetStats();
    PressAndFinish("ContinueButton");

    QCOMPARE(device.GetStats().SelectionsOnce(), stillMissing);
    QCOMPARE(boxes.Texts.size(), 1);
    QVERIFY(Model->ImageLoaded());
    QVERIFY(std::equal(served.begin(), served.end(), Model->ImageBytes().begin(), Model->ImageBytes().end()));
    QCOMPARE(ListRows(Grid("BlockTable")), ThreeBlockRows);
    QVERIFY(!continueButton->isEnabled());
    // Whole now: saved as it is.
    QTest::mouseClick(Control<QPushButton>("SaveButton"), Qt::LeftButton);
    QCOMPARE(saveDialogs, 1);
    QFile file(saved);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray(reinterpret_cast<const char*>(served.data()), qsizetype(served.size())));
}

// "Получить" shows the connected device's configuration: after a file, it reads the
// device, and once the device's image is held it stays off the wire.
void TestConfigScreen::fetchAfterAFileReadsTheDevice() {
    DeviceSimulator device(ImageOf(ThreeBlocks));
    std::string error;
    QVERIFY2(device.Start(&error), error.c_str());
    QCOMPARE(Connect(device), int(ResultOk));
    OpenScreen();
    LoadThroughDialog(WriteImageFile("five.img", ImageOf(FiveBlocks)));
    QCOMPARE(ListRows(Grid("BlockTable")), FiveBlockRows);
    device.ResetStats();

    PressAndFinish("FetchButton");
    QCOMPARE(device.GetStats().WindowReads, uint64_t(ImageChunks));
    QCOMPARE(ListRows(Grid("BlockTable")), ThreeBlockRows);

    device.ResetStats();
    PressAndFinish("FetchButton");
    QCOMPARE(device.GetStats().Transactions, uint64_t(0));
    QCOMPARE(ListRows(Grid("BlockTable")), ThreeBlockRows);
}

void TestConfigScreen::loadingAFileReplacesTheWholeList() {
    OpenScreen();
    LoadThroughDialog(WriteImageFile("five.img", ImageOf(FiveBlocks)));
    QCOMPARE(ListRows(Grid("BlockTable")), FiveBlockRows);
    QVERIFY(Model->ImageLoaded());

    LoadThroughDialog(WriteImageFile("three.img", ImageOf(ThreeBlocks)));
    QCOMPARE(ListRows(Grid("BlockTable")), ThreeBlockRows);

    LoadThroughDialog(WriteImageFile("empty.img", ImageOf({})));
    QCOMPARE(ListRows(Grid("BlockTable")), OneEmptyRow);
}

// The journal screen loads images into the same model; cancelling here shows that one.
void TestConfigScreen::cancelledDialogRebuildsFromTheHeldConfiguration() {
    OpenScreen();
    LoadThroughDialog(WriteImageFile("five.img", ImageOf(FiveBlocks)));
    QVERIFY(LoadImageFile(*Model, WriteImageFile("three.img", ImageOf(ThreeBlocks)).toStdString()));
    QCOMPARE(ListRows(Grid("BlockTable")), FiveBlockRows);

    bool dialogShown = false;
    Form->SetOpenDialog([&dialogShown](QWidget*) {
        dialogShown = true;
        return QString();
    });
    QTest::mouseClick(Control<QPushButton>("OpenFileButton"), Qt::LeftButton);
    QVERIFY(dialogShown);
    QCOMPARE(ListRows(Grid("BlockTable")), ThreeBlockRows);
}

void TestConfigScreen::unreadableFileIsReportedAndKeepsTheList() {
    OpenScreen();
    LoadThroughDialog(WriteImageFile("five.img", ImageOf(FiveBlocks)));
    QVERIFY(LoadImageFile(*Model, WriteImageFile("three.img", ImageOf(ThreeBlocks)).toStdString()));

    MessageBoxCatcher boxes;
    const QString missing = Files->filePath("missing.img");
    LoadThroughDialog(missing);
    QCOMPARE(boxes.Captions, QStringList{"Ошибка"});
    QVERIFY2(boxes.Texts.value(0).contains(missing), qPrintable(boxes.Texts.value(0)));
    QCOMPARE(ListRows(Grid("BlockTable")), FiveBlockRows);

    // A file that is no image (here a short one) is refused the same way.
    const QString notes = WriteImageFile("notes.txt", std::vector<uint8_t>(100, 'a'));
    LoadThroughDialog(notes);
    QCOMPARE(boxes.Texts.value(1),
             QStringLiteral("Файл \"%1\" не является образом памяти устройства: его размер "
                            "100 байт, а образ занимает ровно 160768 байт")
                 .arg(notes));
    QCOMPARE(ListRows(Grid("BlockTable")), FiveBlockRows);
}

void TestConfigScreen::selectingABlockShowsItsDetails() {
    OpenScreen();
    LoadThroughDialog(WriteImageFile("blocks.img", ImageOf({
                                                       {3, 2, "Насос 3", {"Пуск", "Стоп", "Авария"}, {}},
                                                       {4, 1, "Насос 4", {"Пуск"}, {"Работа", "Отказ"}},
                                                   })));
    // Filling the list shows no details by itself.
    QCOMPARE(Text("BlockTypeValue"), NoValue);

    ClickRow(1);
    QCOMPARE(Text("BlockTypeValue"), QStringLiteral("РАНК-1-Н"));
    QCOMPARE(Text("DescriptionValue"), QStringLiteral("Насос 4"));
    QCOMPARE(Text("AddressValue"), QStringLiteral("4"));
    QCOMPARE(ListRows(Grid("InputSignalTable")), (Rows{{"1", "Пуск"}}));
    QCOMPARE(ListRows(Grid("OutputSignalTable")), (Rows{{"1", "Работа"}, {"2", "Отказ"}}));

    ClickRow(0);
    QCOMPARE(Text("BlockTypeValue"), QStringLiteral("РАНК-2-Н"));
    QCOMPARE(Text("DescriptionValue"), QStringLiteral("Насос 3"));
    QCOMPARE(Text("AddressValue"), QStringLiteral("3"));
    QCOMPARE(ListRows(Grid("InputSignalTable")), (Rows{{"1", "Пуск"}, {"2", "Стоп"}, {"3", "Авария"}}));
    QCOMPARE(ListRows(Grid("OutputSignalTable")), OneEmptyRow);
    QCOMPARE(ListRows(Grid("LogicCommandTable")), OneEmptyRow);
    QCOMPARE(Control<QTabWidget>("Pages")->currentIndex(), 0);
}

// An image may hold markup in its texts: every place that shows one shows it as it stands,
// never as markup (a script shown blank, a tag in italics).
void TestConfigScreen::deviceTextsShowAsTheyStand() {
    OpenScreen();
    std::vector<Block> blocks;
    for (const std::string& text : OutsideTexts()) {
        blocks.push_back({static_cast<uint8_t>(blocks.size() + 1), 1, text, {text}, {text}});
    }
    LoadThroughDialog(WriteImageFile("outside.img", ImageOf(blocks)));
    for (int row = 0; row < static_cast<int>(OutsideTexts().size()); ++row) {
        const QString text = QString::fromStdString(OutsideTexts()[static_cast<size_t>(row)]);
        ClickRow(row);
        QCOMPARE(ListRows(Grid("BlockTable"))[row], (QStringList{QString::number(row + 1), text}));
        QCOMPARE(ListRows(Grid("InputSignalTable")), (Rows{{"1", text}}));
        QCOMPARE(ListRows(Grid("OutputSignalTable")), (Rows{{"1", text}}));
        QCOMPARE(Text("DescriptionValue"), text);
        for (const QLabel* label : Form->findChildren<QLabel*>()) {
            QVERIFY2(label->textFormat() == Qt::PlainText || !Qt::mightBeRichText(label->text()),
                     qPrintable(label->objectName() + ": " + label->text()));
        }
    }
}

// A record may leave a name entry without text; the names after it are still shown, each
// in the row of its position, which is also how the journal finds a signal.
void TestConfigScreen::signalListsShowEveryNamedSlot() {
    OpenScreen();
    LoadThroughDialog(
        WriteImageFile("gaps.img", ImageOf({{6, 19, "Щит", {"Ввод 1", "", "Ввод 3"}, {"", "Выход 2"}}})));
    ClickRow(0);
    QCOMPARE(ListRows(Grid("InputSignalTable")), (Rows{{"1", "Ввод 1"}, {"2", ""}, {"3", "Ввод 3"}}));
    QCOMPARE(ListRows(Grid("OutputSignalTable")), (Rows{{"1", ""}, {"2", "Выход 2"}}));
}

// Every named code, and codes without a name, in one configuration. "Изменить>" stays
// disabled for every one: editing a block is not built.
void TestConfigScreen::typeCodeGivesNameAndEditStaysDisabled() {
    struct Case {
        uint8_t Type;
        const char* Name;
    };
    const std::vector<Case> cases = {
        {24, "ПЕЙР-ЦЖ"},   {2, "РАНК-2-Н"},   {30, "Тип 30"},    {1, "РАНК-1-Н"},  {0, "Тип 0"},
        {3, "РАНК-3-Н"},   {12, "Тип 12"},    {4, "РАНК-4-Н"},   {17, "Тип 17"},   {5, "ПЕЙР-1-Н"},
        {18, "РАНК-4-ЦЖ"}, {6, "ПЕЙР-2-Н"},   {19, "РАНК-3-ЦЖ"}, {7, "ПЕЙР-3-Н"},  {20, "РАНК-2-ЦЖ"},
        {8, "ПЕЙР-4-Н"},   {21, "РАНК-1-ЦЖ"}, {9, "ПЕЙР-1-Н"},   {22, "ЗОИК-ЦЖ"},  {10, "ЗОИК-1-Н"},
        {23, "ПЕЙР-ЦЖ"},   {11, "ЗОИК-2-Н"},  {25, "ПЕЙР-ЦЖ"},   {255, "Тип 255"},
    };
    std::vector<Block> blocks;
    uint8_t address = 1;
    for (const Case& c : cases) {
        blocks.push_back({address, c.Type, "Блок", {}, {}});
        address += TUdz::AddressSpan(c.Type);
    }
    OpenScreen();
    LoadThroughDialog(WriteImageFile("types.img", ImageOf(blocks)));
    QCOMPARE(Grid("BlockTable")->rowCount(), int(cases.size()));

    for (size_t i = 0; i < cases.size(); ++i) {
        ClickRow(int(i));
        QCOMPARE(Text("BlockTypeValue"), QString::fromUtf8(cases[i].Name));
        QCOMPARE(Text("AddressValue"), QString::number(blocks[i].Address));
        QVERIFY(!Control<QPushButton>("ChangeButton")->isEnabled());
    }
}

// "Сохранить в файл" saves the image held, as the journal screen does; without an image it
// opens no dialog. "Изменить>" does nothing.
void TestConfigScreen::saveWritesTheImageAndEditDoesNothing() {
    int saveDialogs = 0;
    QString answer;
    Form->SetSaveDialog([&](QWidget*) {
        ++saveDialogs;
        return answer;
    });
    OpenScreen();
    MessageBoxCatcher boxes;
    answer = Files->filePath("never.img");
    QTest::mouseClick(Control<QPushButton>("SaveButton"), Qt::LeftButton);
    QCOMPARE(saveDialogs, 0);
    QVERIFY(!QFile::exists(answer));

    const QString loaded = WriteImageFile("five.img", ImageOf(FiveBlocks));
    LoadThroughDialog(loaded);
    ClickRow(0);
    answer = Files->filePath("saved.img");
    QTest::mouseClick(Control<QPushButton>("SaveButton"), Qt::LeftButton);
    QCOMPARE(saveDialogs, 1);
    QFile saved(answer);
    QFile original(loaded);
    QVERIFY(saved.open(QIODevice::ReadOnly) && original.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll(), original.readAll());

    QTest::mouseClick(Control<QPushButton>("ChangeButton"), Qt::LeftButton);
    QVERIFY(boxes.Captions.isEmpty());
    QVERIFY(Form->isVisible());
    QCOMPARE(ListRows(Grid("BlockTable")), FiveBlockRows);
    QCOMPARE(Text("DescriptionValue"), QStringLiteral("Насос 1"));
    QCOMPARE(ListRows(Grid("InputSignalTable")), (Rows{{"1", "Пуск"}}));
}

// An image loaded while the screen is hidden (on the journal screen) is listed when the
// screen is shown again; an unchanged image keeps the selection and the details.
void TestConfigScreen::listFollowsAnImageLoadedElsewhere() {
    OpenScreen();
    LoadThroughDialog(WriteImageFile("five.img", ImageOf(FiveBlocks)));
    ClickRow(4);
    Form->BackClicked();
    OpenScreen();
    QCOMPARE(Text("BlockTypeValue"), QStringLiteral("ЗОИК-1-Н"));

    Form->BackClicked();
    QVERIFY(LoadImageFile(*Model, WriteImageFile("three.img", ImageOf(ThreeBlocks)).toStdString()));
    OpenScreen();
    QCOMPARE(ListRows(Grid("BlockTable")), ThreeBlockRows);
    QCOMPARE(Text("BlockTypeValue"), NoValue);
    QCOMPARE(ListRows(Grid("InputSignalTable")), OneEmptyRow);
}

// Two rows that hold no block: the blank row of an empty list, and a row of a list built
// before the journal screen loaded an image without that block.
void TestConfigScreen::selectingARowWithoutABlockEmptiesTheDetails() {
    const auto expectEmptyDetails = [this] {
        for (const char* label : {"BlockTypeValue", "DescriptionValue", "AddressValue"}) {
            QCOMPARE(Text(label), NoValue);
        }
        QVERIFY(!Control<QPushButton>("ChangeButton")->isEnabled());
        QCOMPARE(ListRows(Grid("InputSignalTable")), OneEmptyRow);
        QCOMPARE(ListRows(Grid("OutputSignalTable")), OneEmptyRow);
    };
    OpenScreen();
    LoadThroughDialog(WriteImageFile("five.img", ImageOf(FiveBlocks)));
    ClickRow(0);
    QCOMPARE(Text("BlockTypeValue"), QStringLiteral("РАНК-1-Н"));

    LoadThroughDialog(WriteImageFile("empty.img", ImageOf({})));
    ClickRow(0);
    expectEmptyDetails();

    LoadThroughDialog(WriteImageFile("five.img", ImageOf(FiveBlocks)));
    ClickRow(4);
    QCOMPARE(Text("BlockTypeValue"), QStringLiteral("ЗОИК-1-Н"));
    QVERIFY(LoadImageFile(*Model, WriteImageFile("three.img", ImageOf(ThreeBlocks)).toStdString()));
    ClickRow(0);
    expectEmptyDetails();
}

void TestConfigScreen::backImageHidesAndKeepsTheContents() {
    OpenScreen();
    LoadThroughDialog(WriteImageFile("three.img", ImageOf(ThreeBlocks)));
    ClickRow(1);

    QTest::mouseClick(Control<QLabel>("BackPicture"), Qt::LeftButton);
    QVERIFY(!Form->isVisible());
    QVERIFY(MainScreen->isVisible());
    QTRY_COMPARE(QApplication::activeWindow(), MainScreen.get());

    OpenScreen();
    QCOMPARE(ListRows(Grid("BlockTable")), ThreeBlockRows);
    QCOMPARE(Text("BlockTypeValue"), QStringLiteral("ПЕЙР-ЦЖ"));
    QCOMPARE(ListRows(Grid("InputSignalTable")), (Rows{{"1", "Ввод 1"}, {"2", "Ввод 2"}}));
}

QTEST_MAIN(TestConfigScreen)
#include "test_config_screen.moc"
