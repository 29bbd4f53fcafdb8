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
#include "screen_common/error_box.h"
#include "shell/application.h"
#include "shell/main_screen.h"
#include "shell/progress_window.h"
#include "support/abandoned_terminal.h"
#include "support/message_boxes.h"
#include "tavrenix_version.h"

namespace {

struct sAnnounced {
    QWidget* Window;
    QList<QWidget*> GlobalsThen; // GridForm, DetailForm, Form1, Form2 when it was announced
};

QList<QWidget*> Globals() {
    return {GridForm, DetailForm, Form1, Form2};
}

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

QString JournalCell(int row, int column) {
    const QTableWidgetItem* item = DetailForm->findChild<QTableWidget*>("JournalTable")->item(row, column);
    return item ? item->text() : QString();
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

    QList<sAnnounced> Announced;
    sShellWindows Windows;
    QSize GridSizeAfterStartUp;
    QTemporaryDir Folder;
    DeviceSimulator Device{MakeSampleImage()};
};

void StartupTest::initTestCase() {
    std::string error;
    QVERIFY2(Device.Start(&error), error.c_str());
    qputenv(ExtraPortsVariable, QByteArray::fromStdString(Device.PortPath()));
    QVERIFY(Globals() == QList<QWidget*>({nullptr, nullptr, nullptr, nullptr}));
    Windows = CreateShellWindows([this](QWidget* window) { Announced.append({window, Globals()}); });
    GridSizeAfterStartUp = GridForm->size();
    GridForm->showMaximized();
    QVERIFY(QTest::qWaitForWindowExposed(GridForm));
}

void StartupTest::windowsAreMadeInOrderAndShareTheModel() {
    QCOMPARE(Announced.size(), 4);
    QWidget* const grid = GridForm;
    QWidget* const detail = DetailForm;
    QWidget* const progress = Form1;
    QWidget* const config = Form2;
    const QList<QList<QWidget*>> expected = {{grid, nullptr, nullptr, nullptr},
                                             {grid, detail, nullptr, nullptr},
                                             {grid, detail, progress, nullptr},
                                             {grid, detail, progress, config}};
    for (int i = 0; i < Announced.size(); ++i) {
        QCOMPARE(Announced[i].GlobalsThen, expected[i]);
        QCOMPARE(Announced[i].Window, expected[i][i]);
    }
    QCOMPARE(Windows.Grid, GridForm);
    QCOMPARE(Windows.Detail, DetailForm);
    QCOMPARE(Windows.Progress, Form1);
    QCOMPARE(Windows.Config, Form2);

    QCOMPARE(Windows.Model->Bus, Windows.Link);
    QVERIFY(Windows.Model->Reporter != nullptr);
    QCOMPARE(DetailForm->Model(), nullptr);
    QCOMPARE(QApplication::applicationName(), QString("Metropolis UI Application"));
    // On the reference screen the main window keeps its design size.
    QCOMPARE(GridSizeAfterStartUp, QSize(1916, 950));
    QVERIFY(GridForm->isVisible());
    for (QWidget* hidden : {detail, progress, config}) {
        QVERIFY(!hidden->isVisible());
    }
}

// The version comes from the one place the build sets it.
void StartupTest::headerSaysTheVersion() {
    const QString expected = QStringLiteral("Tavrenix ") + TavrenixVersion;
    QVERIFY(QString(TavrenixVersion).contains(QRegularExpression("^\\d+\\.\\d+")));
    QCOMPARE(Control<QWidget>(GridForm, "HeaderPanel")->toolTip(), expected);
    QCOMPARE(Control<QLabel>(GridForm, "HeaderLabel")->toolTip(), expected);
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
    auto* picture = Control<QLabel>(GridForm, "EventJournalPicture");
    auto* captionStrip = Control<QLabel>(GridForm, "EventJournalLabel");

    QTest::mouseClick(picture, Qt::LeftButton, {}, QPoint(120, 40));
    QVERIFY(DetailForm->isVisible());
    QCOMPARE(DetailForm->Model(), Windows.Model);
    DetailForm->SetOpenDialog([imagePath](QWidget*) { return imagePath; });
    QTest::mouseClick(Control<QPushButton>(DetailForm, "OpenFileButton"), Qt::LeftButton);
    const int rows = DetailForm->findChild<QTableWidget*>("JournalTable")->rowCount();
    const QString firstSignal = JournalCell(1, 2);
    QVERIFY(rows > 100);
    QVERIFY(!firstSignal.isEmpty());

    DetailForm->BackClicked();
    QVERIFY(!DetailForm->isVisible());

    // The caption opens the screen as the picture does.
    TJournalScreen* const before = DetailForm;
    QTest::mouseClick(captionStrip, Qt::LeftButton);
    QVERIFY(DetailForm->isVisible());
    QCOMPARE(DetailForm, before);
    QCOMPARE(DetailForm->findChild<QTableWidget*>("JournalTable")->rowCount(), rows);
    QCOMPARE(JournalCell(1, 2), firstSignal);
    DetailForm->BackClicked();
}

// The group "Конфигурация" shows the tile of the configuration screen; its picture and its
// caption open the screen on the shared model, whose list already shows the image loaded
// on the journal screen.
void StartupTest::configurationTileHandsTheModel() {
    QVERIFY(Control<QWidget>(GridForm, "ConfigurationGroup")->isVisible());
    QVERIFY(Control<QWidget>(GridForm, "ConfigurationPicture")->isVisible());
    QVERIFY(!Control<QWidget>(GridForm, "OverviewTile")->isVisible());
    QVERIFY(Windows.Model->ImageLoaded);
    TConfigScreen* const before = Form2;
    for (const char* opener : {"ConfigurationPicture", "ConfigurationLabel"}) {
        QTest::mouseClick(Control<QWidget>(GridForm, opener), Qt::LeftButton, {}, QPoint(20, 10));
        QCOMPARE(Form2, before);
        QVERIFY2(Form2->isVisible(), opener);
        QVERIFY(Control<QTableWidget>(Form2, "BlockTable")->rowCount() > 10);
        Form2->BackClicked();
        QVERIFY(!Form2->isVisible());
    }
    QCOMPARE(Windows.Model->Bus, Windows.Link);
}

void StartupTest::readBeforeConnectingReportsCode5() {
    GridForm->EventJournalClicked();
    MessageBoxCatcher boxes;
    QTest::mouseClick(Control<QPushButton>(DetailForm, "FetchButton"), Qt::LeftButton);
    QCOMPARE(boxes.Boxes().size(), 1);
    QCOMPARE(boxes.Boxes()[0].Caption, QString("Ошибка"));
    QCOMPARE(boxes.Boxes()[0].Text, ToQString(ResultMessage(ResultNotConnected)));
    DetailForm->BackClicked();
}

void StartupTest::readAfterConnectingShowsTheProgressWindowAndCancels() {
    GridForm->PortListOpened();
    auto* ports = Control<QComboBox>(GridForm, "PortList");
    ports->setCurrentIndex(ports->count() - 1);
    QTest::mouseClick(Control<QToolButton>(GridForm, "ConnectedButton"), Qt::LeftButton);
    QVERIFY(Control<QToolButton>(GridForm, "ConnectedButton")->isChecked());

    GridForm->EventJournalClicked();
    bool progressShown = false;
    QTimer::singleShot(0, Form1, [&] {
        progressShown = Form1->isVisible() && Form1->isModal();
        Control<QPushButton>(Form1, "CancelButton")->click();
    });
    Device.ResetStats();
    MessageBoxCatcher boxes;
    QTest::mouseClick(Control<QPushButton>(DetailForm, "FetchButton"), Qt::LeftButton);

    QVERIFY(progressShown);
    QVERIFY(!Form1->isVisible());
    QVERIFY(boxes.Boxes().isEmpty());
    QVERIFY(Device.GetStats().WindowReads < uint64_t(LogRecordAreaChunks));
    DetailForm->BackClicked();
}

// A close request for the main window while a read runs would end the run with the read
// unseen: it cancels the read, and the window stays.
void StartupTest::closingTheMainWindowDuringAReadCancelsIt() {
    QVERIFY(Control<QToolButton>(GridForm, "ConnectedButton")->isChecked());
    Device.SetPacing(19200);
    GridForm->EventJournalClicked();
    bool closeAccepted = true;
    bool cancelRequested = false;
    QTimer::singleShot(0, Form1, [&] {
        QCloseEvent close;
        QCoreApplication::sendEvent(GridForm->windowHandle(), &close);
        closeAccepted = close.isAccepted();
        cancelRequested = Form1->CancelRequested();
        Form1->CancelClicked(); // a failing run ends its read here rather than minutes later
    });
    Device.ResetStats();
    MessageBoxCatcher boxes;
    QTest::mouseClick(Control<QPushButton>(DetailForm, "FetchButton"), Qt::LeftButton);
    Device.SetPacing(0);

    QVERIFY(!closeAccepted);
    QVERIFY(cancelRequested);
    QVERIFY(GridForm->isVisible());
    QVERIFY(!Form1->isVisible());
    QVERIFY(Device.GetStats().WindowReads < uint64_t(LogRecordAreaChunks));
    DetailForm->BackClicked();
}

void StartupTest::exceptionInAHandlerShowsABoxAndTheLoopGoesOn() {
    FailingWidget widget;
    MessageBoxCatcher boxes;
    QCoreApplication::postEvent(&widget, new QEvent(QEvent::User));
    QCoreApplication::postEvent(&widget, new QEvent(QEvent::Type(QEvent::User + 1)));
    QCoreApplication::processEvents();
    QCOMPARE(widget.Handled, 2);
    QCOMPARE(boxes.Boxes().size(), 1);
    QCOMPARE(boxes.Boxes()[0].Caption, QString("Metropolis UI Application"));
    QCOMPARE(boxes.Boxes()[0].Text, QString("сбой обработчика"));
    QCOMPARE(boxes.Boxes()[0].Icon, QMessageBox::Critical);
}

int main(int argc, char** argv) {
    TApplication application(argc, argv);
    StartupTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_startup.moc"
