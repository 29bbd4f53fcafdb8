// Start-up and navigation of the whole program: the four windows, the shared link and
// model, the tiles and the way back, and the application's handling of exceptions.
#include <QCloseEvent>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "config_view/config_screen.h"
#include "device_simulator.h"
#include "image_builder.h"
#include "journal_view/journal_screen.h"
#include "link/busy_port.h"
#include "link/mbus.h"
#include "model/result_text.h"
#include "model/udz.h"
#include "port_doctor/port_doctor.h"
#include "screen_common/device_operations.h"
#include "screen_common/error_box.h"
#include "screen_common/image_read.h"
#include "screen_common/progress_window.h"
#include "shell/application.h"
#include "shell/main_screen.h"
#include "shell/program.h"
#include "support/abandoned_terminal.h"
#include "support/device_operations.h"
#include "support/message_boxes.h"
#include "tavrenix_version.h"

namespace {

// A widget whose handler fails the way a programming error would.
class FailingWidget : public QWidget {
  public:
    int Handled = 0;

  protected:
    bool event(QEvent* event) override {
        if (event->type() == QEvent::User) {
            ++Handled;
            throw std::runtime_error("сбой обработчика");
        }
        if (event->type() == QEvent::Type(QEvent::User + 1)) {
            ++Handled;
            return true;
        }
        return QWidget::event(event);
    }
};

// Only keeps a broken run from stalling the test.
constexpr int HangGuardMs = 60000;

QString JournalCell(const TJournalScreen* journal, int row, int column) {
    const QTableView* table = journal->findChild<QTableView*>("JournalTable");
    return table->model()->index(row, column).data(Qt::DisplayRole).toString();
}

} // namespace

class StartupTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void windowsAreMadeInOrderAndShareTheModel();
    void journalTileOpensTheSameScreenWithItsContents();
    void configurationTileHandsTheModel();
    void headerSaysTheVersion();
    void busyPortIsSaidWithThePortDoctorsCause();
    void readBeforeConnectingReportsCode5();
    void readAfterConnectingShowsTheProgressWindowAndCancels();
    void closingTheMainWindowDuringAReadCancelsIt();
    void exceptionInAHandlerShowsABoxAndTheLoopGoesOn();

  private:
    template <typename T> T* Control(QWidget* window, const char* name) {
        return window->findChild<T*>(name);
    }
    // The device operation a click started, and what its end started, waited for.
    bool FinishOperations() { return FinishDeviceOperations(*Windows.Operations, HangGuardMs); }
    static QString FirstBoxText(const MessageBoxCatcher& boxes) {
        return boxes.Boxes().isEmpty() ? QString() : boxes.Boxes()[0].Text + ' ' + boxes.Boxes()[0].Details;
    }
    // A cancel the operator ended his read with is answered with an offer to continue it,
    // never with an error.
    static bool OnlyCancelBoxes(const MessageBoxCatcher& boxes) {
        return std::all_of(boxes.Boxes().begin(), boxes.Boxes().end(), [](const MessageBoxCatcher::Box& box) {
            return box.Caption == ToQString(ImageReadText) &&
                   box.Text.startsWith(QStringLiteral("Чтение образа памяти отменено"));
        });
    }

    QList<QWidget*> Announced;
    sShellWindows Windows;
    QSize GridSizeAfterStartUp;
    QTemporaryDir Folder;
    DeviceSimulator Device{MakeSampleImage()};
};

void StartupTest::initTestCase() {
    std::string error;
    QVERIFY2(Device.Start(&error), error.c_str());
    qputenv(ExtraPortsVariable, QByteArray::fromStdString(Device.PortPath()));
    Windows = CreateShellWindows([this](QWidget* window) { Announced.append(window); });
    GridSizeAfterStartUp = Windows.Main->size();
    Windows.Main->showMaximized();
    QVERIFY(QTest::qWaitForWindowExposed(Windows.Main));
}

void StartupTest::windowsAreMadeInOrderAndShareTheModel() {
    QWidget* const main = Windows.Main;
    QWidget* const journal = Windows.Journal;
    QWidget* const progress = Windows.Progress;
    QWidget* const config = Windows.Config;
    QCOMPARE(Announced, QList<QWidget*>({main, journal, progress, config}));
    for (QWidget* window : {journal, progress, config}) {
        QCOMPARE(window->parentWidget(), main);
    }

    QCOMPARE(Windows.Model->Bus(), Windows.Link);
    QVERIFY(Windows.Operations != nullptr);
    QCOMPARE(&Windows.Operations->Link(), Windows.Link);
    QCOMPARE(&Windows.Operations->Model(), Windows.Model);
    QCOMPARE(Windows.Operations->ProgressWindow(), Windows.Progress);
    QVERIFY(!Windows.Operations->Busy());
    QVERIFY(Windows.Model->Reporter() != nullptr);
    QCOMPARE(Windows.Journal->Model(), nullptr);
    QCOMPARE(QApplication::applicationName(), QString("Tavrenix"));
    QCOMPARE(Windows.Main->windowTitle(), QString("Tavrenix"));
    // On the reference screen the main window keeps its design size.
    QCOMPARE(GridSizeAfterStartUp, QSize(1916, 950));
    QVERIFY(Windows.Main->isVisible());
    for (QWidget* hidden : {journal, progress, config}) {
        QVERIFY(!hidden->isVisible());
    }
}

// The version comes from the one place the build sets it.
void StartupTest::headerSaysTheVersion() {
    const QString expected = QStringLiteral("Tavrenix ") + TavrenixVersion;
    QVERIFY(QString(TavrenixVersion).contains(QRegularExpression("^\\d+\\.\\d+")));
    QCOMPARE(Control<QWidget>(Windows.Main, "HeaderPanel")->toolTip(), expected);
    QCOMPARE(Control<QLabel>(Windows.Main, "HeaderLabel")->toolTip(), expected);
}

// The link asks the port doctor who keeps a port busy, so that the error box of a port a
// killed program left exclusive gives the fix.
void StartupTest::busyPortIsSaidWithThePortDoctorsCause() {
    const AbandonedTerminal left;
    const std::string cause = BusyPortCause(left.PortPath());
    QVERIFY(!cause.empty());
    QCOMPARE(FindBusyPortCause(left.PortPath()), cause);
}

void StartupTest::journalTileOpensTheSameScreenWithItsContents() {
    const QString imagePath = Folder.filePath("sample.img");
    const std::vector<uint8_t> image = MakeSampleImage();
    std::ofstream(imagePath.toStdString(), std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    auto* picture = Control<QLabel>(Windows.Main, "EventJournalPicture");
    auto* captionStrip = Control<QLabel>(Windows.Main, "EventJournalLabel");

    QTest::mouseClick(picture, Qt::LeftButton, {}, QPoint(120, 40));
    QVERIFY(Windows.Journal->isVisible());
    QCOMPARE(Windows.Journal->Model(), Windows.Model);
    Windows.Journal->SetOpenDialog([imagePath](QWidget*) { return imagePath; });
    QTest::mouseClick(Control<QPushButton>(Windows.Journal, "OpenFileButton"), Qt::LeftButton);
    const int rows = Windows.Journal->findChild<QTableView*>("JournalTable")->model()->rowCount();
    const QString firstSignal = JournalCell(Windows.Journal, 1, 2);
    QVERIFY(rows > 100);
    QVERIFY(!firstSignal.isEmpty());

    Windows.Journal->BackClicked();
    QVERIFY(!Windows.Journal->isVisible());

    // The caption opens the screen as the picture does.
    TJournalScreen* const before = Windows.Journal;
    QTest::mouseClick(captionStrip, Qt::LeftButton);
    QVERIFY(Windows.Journal->isVisible());
    QCOMPARE(Windows.Journal, before);
    QCOMPARE(Windows.Journal->findChild<QTableView*>("JournalTable")->model()->rowCount(), rows);
    QCOMPARE(JournalCell(Windows.Journal, 1, 2), firstSignal);
    Windows.Journal->BackClicked();
}

// The group "Конфигурация" shows the tile of the configuration screen; its picture and its
// caption open the screen on the shared model, whose list already shows the image loaded
// on the journal screen.
void StartupTest::configurationTileHandsTheModel() {
    QVERIFY(Control<QWidget>(Windows.Main, "ConfigurationGroup")->isVisible());
    QVERIFY(Control<QWidget>(Windows.Main, "ConfigurationPicture")->isVisible());
    QVERIFY(!Control<QWidget>(Windows.Main, "OverviewTile")->isVisible());
    QVERIFY(Windows.Model->ImageLoaded());
    TConfigScreen* const before = Windows.Config;
    for (const char* opener : {"ConfigurationPicture", "ConfigurationLabel"}) {
        QTest::mouseClick(Control<QWidget>(Windows.Main, opener), Qt::LeftButton, {}, QPoint(20, 10));
        QCOMPARE(Windows.Config, before);
        QVERIFY2(Windows.Config->isVisible(), opener);
        QVERIFY(Control<QTableWidget>(Windows.Config, "BlockTable")->rowCount() > 10);
        Windows.Config->BackClicked();
        QVERIFY(!Windows.Config->isVisible());
    }
    QCOMPARE(Windows.Model->Bus(), Windows.Link);
}

void StartupTest::readBeforeConnectingReportsCode5() {
    Windows.Main->EventJournalClicked();
    MessageBoxCatcher boxes;
    QTest::mouseClick(Control<QPushButton>(Windows.Journal, "FetchButton"), Qt::LeftButton);
    QVERIFY(FinishOperations());
    QCOMPARE(boxes.Boxes().size(), 1);
    QCOMPARE(boxes.Boxes()[0].Caption, QString("Ошибка"));
    QCOMPARE(boxes.Boxes()[0].Text, ToQString(ResultMessage(ResultNotConnected)));
    Windows.Journal->BackClicked();
}

void StartupTest::readAfterConnectingShowsTheProgressWindowAndCancels() {
    Windows.Main->PortListOpened();
    auto* ports = Control<QComboBox>(Windows.Main, "PortList");
    ports->setCurrentIndex(ports->count() - 1);
    MessageBoxCatcher boxes;
    QTest::mouseClick(Control<QToolButton>(Windows.Main, "ConnectedButton"), Qt::LeftButton);
    QVERIFY(FinishOperations());
    QVERIFY2(boxes.Boxes().isEmpty(), qPrintable(FirstBoxText(boxes)));
    QVERIFY(Control<QToolButton>(Windows.Main, "ConnectedButton")->isChecked());

    Windows.Main->EventJournalClicked();
    Device.ResetStats();
    QTest::mouseClick(Control<QPushButton>(Windows.Journal, "FetchButton"), Qt::LeftButton);
    QVERIFY(RunEventsUntil([this] { return Windows.Progress->Running() || !Windows.Operations->Busy(); },
                           HangGuardMs));
    const bool progressShown = Windows.Progress->isVisible() && Windows.Progress->isModal();
    Control<QPushButton>(Windows.Progress, "CancelButton")->click();
    QVERIFY(FinishOperations());

    QVERIFY(progressShown);
    QVERIFY(Windows.Model->LastReadOutcome().Cancelled);
    QVERIFY(!Windows.Progress->isVisible());
    QVERIFY2(OnlyCancelBoxes(boxes), qPrintable(FirstBoxText(boxes)));
    QVERIFY(Device.GetStats().WindowReads < uint64_t(LogRecordAreaChunks));
    Windows.Journal->BackClicked();
}

// A close request for the main window while a read runs would end the run with the read
// unseen: it cancels the read, and the window stays.
void StartupTest::closingTheMainWindowDuringAReadCancelsIt() {
    QVERIFY(Control<QToolButton>(Windows.Main, "ConnectedButton")->isChecked());
    // At the line's own pace the whole image takes minutes, far longer than the guard.
    Device.SetPacing(19200);
    MessageBoxCatcher boxes; // the cancel's box comes at the read's end, also in the guard's
    const auto unpaced = qScopeGuard([this] {
        Windows.Operations->Cancel(); // a failing run ends its read here rather than minutes later
        FinishOperations();
        Device.SetPacing(0);
    });
    Windows.Main->EventJournalClicked();
    Device.ResetStats();
    QTest::mouseClick(Control<QPushButton>(Windows.Journal, "FetchButton"), Qt::LeftButton);
    QVERIFY(RunEventsUntil(
        [this] { return Windows.Progress->Running() && Device.GetStats().WindowReads > 0; }, HangGuardMs));

    QCloseEvent close;
    QCoreApplication::sendEvent(Windows.Main->windowHandle(), &close);

    QVERIFY(!close.isAccepted());
    QVERIFY(Windows.Main->isVisible());
    QVERIFY(FinishOperations());
    QVERIFY(Windows.Model->LastReadOutcome().Cancelled);
    QVERIFY(Windows.Main->isVisible());
    QVERIFY(!Windows.Progress->isVisible());
    QVERIFY2(OnlyCancelBoxes(boxes), qPrintable(FirstBoxText(boxes)));
    QVERIFY(Device.GetStats().WindowReads < uint64_t(LogRecordAreaChunks));
    Windows.Journal->BackClicked();
}

void StartupTest::exceptionInAHandlerShowsABoxAndTheLoopGoesOn() {
    FailingWidget widget;
    MessageBoxCatcher boxes;
    QCoreApplication::postEvent(&widget, new QEvent(QEvent::User));
    QCoreApplication::postEvent(&widget, new QEvent(QEvent::Type(QEvent::User + 1)));
    QCoreApplication::processEvents();
    QCOMPARE(widget.Handled, 2);
    QCOMPARE(boxes.Boxes().size(), 1);
    QCOMPARE(boxes.Boxes()[0].Caption, QString("Tavrenix"));
    QCOMPARE(boxes.Boxes()[0].Text, QString("сбой обработчика"));
    QCOMPARE(boxes.Boxes()[0].Icon, QMessageBox::Critical);
}

int main(int argc, char** argv) {
    TApplication application(argc, argv);
    StartupTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_startup.moc"
