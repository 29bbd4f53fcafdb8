// The connection panel of the main tile screen: the port list, connecting through the
// simulator, the failures, and the layout of the scroll box.
#include <QAbstractItemView>
#include <QComboBox>
#include <QCompleter>
#include <QGroupBox>
#include <QLineEdit>
#include <QProcess>
#include <QRadioButton>
#include <QScrollArea>
#include <QScroller>
#include <QSettings>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

#include <unistd.h>

#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

#include "device_simulator.h"
#include "image_builder.h"
#include "link/line_settings.h"
#include "link/mbus.h"
#include "model/device_read.h"
#include "model/udz.h"
#include "port_doctor/system_files.h"
#include "screen_common/device_operations.h"
#include "screen_common/error_box.h"
#include "screen_common/progress_window.h"
#include "shell/connect_failure.h"
#include "shell/main_screen.h"
#include "shell/port_description.h"
#include "shell/port_list.h"
#include "support/device_operations.h"
#include "support/fake_machine.h"
#include "support/message_boxes.h"

using PortList = QList<sPortEntry>;
Q_DECLARE_METATYPE(PortList)

namespace {

const QString ConnectFailed = "Ошибка установки соединения";
const QString MissingPort = "/nonexistent/ttyUSB9";
const QString AddressOutOfRange = "Адрес MODBUS должен быть числом от 1 до 247.";
const QString NothingAnswered =
    "Устройство не ответило: проверьте адрес MODBUS и настройки линии или нажмите «Найти устройство».";
const QString LineEchoes =
    "Запрос вернулся по линии обратно: на линии эхо. Выберите «Эхо линии»: «Авто» или «Вкл».";

} // namespace

class ConnectionPanelTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void init();
    void cleanup();

    void startsPresetAndDisconnected();
    void portListIsRebuiltOnEveryOpening_data();
    void portListIsRebuiltOnEveryOpening();
    void typingIntoTheListRebuildsItAndOffersWhatMatches();
    void portNameIsInsideTheFirstBracketsOrAsTyped_data();
    void portNameIsInsideTheFirstBracketsOrAsTyped();
    void connectsThroughTheSimulator();
    void failedConnectShowsTheBoxThenDisconnected_data();
    void failedConnectShowsTheBoxThenDisconnected();
    void placeholderOrEmptyAddressMakesNoProbe_data();
    void placeholderOrEmptyAddressMakesNoProbe();
    void groupsFollowTheScrollBoxHeight_data();
    void groupsFollowTheScrollBoxHeight();
    void chosenPortStaysChosenWhileListed();
    void disconnectedRefusesReadsUntilTheNextConnect_data();
    void disconnectedRefusesReadsUntilTheNextConnect();
    void connectingToAnotherDeviceMakesTheNextFetchWhole();
    void portDoctorFindingsAppearUnderTheError_data();
    void portDoctorFindingsAppearUnderTheError();
    void portIsDescribedByItsStableName_data();
    void portIsDescribedByItsStableName();
    void machinePortsAreThoseTheDoctorFinds();
    void lineEchoChoiceReachesTheLink_data();
    void lineEchoChoiceReachesTheLink();
    void typingOverTheChosenEntryConnectsToWhatIsShown_data();
    void typingOverTheChosenEntryConnectsToWhatIsShown();
    void addressOutsideTheRangeIsRefusedVisibly_data();
    void addressOutsideTheRangeIsRefusedVisibly();
    void networkEntryDisablesTheSerialLineSettings_data();
    void networkEntryDisablesTheSerialLineSettings();
    void anOperationUnderWayTakesNoOther_data();
    void anOperationUnderWayTakesNoOther();

  private:
    template <typename T> T* Control(const char* name) const { return Form->findChild<T*>(name); }
    void ListPorts(const PortList& machine);
    void SelectEntryOf(const QString& portName);
    void PressConnect();
    bool ConnectedDown() const;
    // The whole image read as a screen reads it, beside the GUI thread; whether it came whole.
    bool FetchImage();
    // The first `chunks` chunks of the device's memory, read off the GUI thread.
    int ReadMemory(std::vector<uint8_t>& memory, int32_t chunks);

    QTemporaryDir Settings;
    std::unique_ptr<TMBus> Link;
    std::unique_ptr<TUdz> Model;
    std::unique_ptr<TProgressWindow> Progress;
    std::unique_ptr<TDeviceOperations> Operations;
    std::unique_ptr<TMainScreen> Form;
    std::unique_ptr<DeviceSimulator> Device;
};

// A gateway connected through is remembered in the settings, and listed after: each test
// starts with none, in a scratch file, never the user's own.
void ConnectionPanelTest::initTestCase() {
    QVERIFY(Settings.isValid());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, Settings.path());
}

void ConnectionPanelTest::init() {
    qunsetenv(ExtraPortsVariable);
    QSettings("tavrenix", "tavrenix").clear();
    Link = std::make_unique<TMBus>();
    Model = std::make_unique<TUdz>();
    Progress = std::make_unique<TProgressWindow>();
    Operations = std::make_unique<TDeviceOperations>(*Link, *Model, Progress.get());
    // As in the program, an exchange on the GUI thread aborts: the panel probes beside it.
    Link->ForbidThread(std::this_thread::get_id());
    Form = std::make_unique<TMainScreen>(*Link, *Model);
    Form->SetScreens(nullptr, nullptr, Operations.get());
    Device = std::make_unique<DeviceSimulator>(std::vector<uint8_t>(64));
    std::string error;
    QVERIFY2(Device->Start(&error), error.c_str());
}

void ConnectionPanelTest::cleanup() {
    Form.reset();
    Operations.reset();
    Progress.reset();
    Device.reset();
    qunsetenv(ExtraPortsVariable);
}

void ConnectionPanelTest::ListPorts(const PortList& machine) {
    Form->SetMachinePorts([machine] { return machine; });
    auto* list = Control<QComboBox>("PortList");
    list->showPopup();
    list->hidePopup();
}

void ConnectionPanelTest::SelectEntryOf(const QString& portName) {
    qputenv(ExtraPortsVariable, portName.toUtf8());
    ListPorts({});
    auto* list = Control<QComboBox>("PortList");
    list->setCurrentIndex(list->findText('(' + portName + ')'));
    QCOMPARE(list->currentText(), '(' + portName + ')');
}

// The probe runs beside the panel: the press waits for its end, and for the box it may show.
void ConnectionPanelTest::PressConnect() {
    QTest::mouseClick(Control<QToolButton>("ConnectedButton"), Qt::LeftButton);
    QVERIFY(FinishDeviceOperations(*Operations));
}

bool ConnectionPanelTest::FetchImage() {
    bool whole = false;
    if (!Operations->Read(DeviceReadKind::Image, [&whole](bool read) { whole = read; }))
        return false;
    return FinishDeviceOperations(*Operations) && whole;
}

int ConnectionPanelTest::ReadMemory(std::vector<uint8_t>& memory, int32_t chunks) {
    int result = ResultOk;
    std::thread([&] { result = ReadRange(*Link, 0, memory.data(), chunks).Result; }).join();
    return result;
}

bool ConnectionPanelTest::ConnectedDown() const {
    const bool connected = Control<QToolButton>("ConnectedButton")->isChecked();
    const bool disconnected = Control<QToolButton>("DisconnectedButton")->isChecked();
    Q_ASSERT(connected != disconnected);
    return connected;
}

void ConnectionPanelTest::startsPresetAndDisconnected() {
    QVERIFY(Control<QRadioButton>("Speed19200")->isChecked());
    QCOMPARE(Control<QRadioButton>("Speed19200")->text(), QString("19200 бит/сек"));
    QVERIFY(Control<QRadioButton>("ParityNone")->isChecked());
    QVERIFY(Control<QRadioButton>("StopBits2")->isChecked());
    QCOMPARE(Control<QRadioButton>("StopBits2")->text(), QString("2"));
    QCOMPARE(Control<QComboBox>("PortList")->currentText(), NoPortEntry);
    QCOMPARE(Control<QSpinBox>("AddressEdit")->value(), 1);
    QVERIFY(!ConnectedDown());
    QCOMPARE(Model->Bus(), Link.get());
    QVERIFY(QScroller::hasScroller(Control<QScrollArea>("ScrollBox")->viewport()));
}

void ConnectionPanelTest::portListIsRebuiltOnEveryOpening_data() {
    QTest::addColumn<PortList>("machine");
    QTest::addColumn<QString>("extra");
    QTest::addColumn<QStringList>("entries");
    const PortList twoPorts = {{"ttyUSB0", "USB Serial Port "}, {"ttyS0", ""}};
    QTest::newRow("none") << PortList{} << QString() << QStringList{NoPortEntry};
    QTest::newRow("machine ports in reported order")
        << twoPorts << QString() << QStringList{"(ttyUSB0)USB Serial Port ", "(ttyS0)"};
    QTest::newRow("environment ports after the machine's")
        << twoPorts << "/dev/pts/7::/tmp/link"
        << QStringList{"(ttyUSB0)USB Serial Port ", "(ttyS0)", "(/dev/pts/7)", "(/tmp/link)"};
    QTest::newRow("environment ports alone") << PortList{} << "/dev/pts/7" << QStringList{"(/dev/pts/7)"};
    // A colon still separates; a network entry runs whole up to the colon after its port
    // and time-out.
    QTest::newRow("environment network entries")
        << PortList{} << "/dev/pts/7:tcp://10.0.0.5:4001:mbtcp://[fe80::1]:502?timeout=2000:/tmp/link"
        << QStringList{"(/dev/pts/7)", "(tcp://10.0.0.5:4001)", "(mbtcp://[fe80::1]:502?timeout=2000)",
                       "(/tmp/link)"};
}

void ConnectionPanelTest::portListIsRebuiltOnEveryOpening() {
    QFETCH(PortList, machine);
    QFETCH(QString, extra);
    QFETCH(QStringList, entries);
    if (!extra.isEmpty()) {
        qputenv(ExtraPortsVariable, extra.toUtf8());
    }
    auto* list = Control<QComboBox>("PortList");
    ListPorts({{"ttyACM9", "stale"}});
    list->setCurrentIndex(0);

    ListPorts(machine);

    QStringList shown;
    for (int i = 0; i < list->count(); ++i) {
        shown.append(list->itemText(i));
    }
    QCOMPARE(shown, entries);
    QCOMPARE(list->currentIndex(), 0);
}

// The list takes typed text (a gateway's entry, a path): typing over the placeholder
// replaces it, the list is rebuilt first, and the entries that contain the text are offered
// under it.
void ConnectionPanelTest::typingIntoTheListRebuildsItAndOffersWhatMatches() {
    auto* list = Control<QComboBox>("PortList");
    Form->SetMachinePorts([] { return PortList{{"ttyUSB0", "FT232R USB UART"}, {"ttyUSB1", ""}}; });
    Form->show();
    QVERIFY(QTest::qWaitForWindowExposed(Form.get()));
    list->setFocus();
    QCOMPARE(list->count(), 1);

    QTest::keyClicks(list, "usb1");

    QCOMPARE(list->currentText(), QString("usb1"));
    QCOMPARE(list->count(), 2);
    QCOMPARE(list->itemText(0), QString("(ttyUSB0)FT232R USB UART"));
    QVERIFY(!list->view()->isVisible());
    QVERIFY(list->completer()->popup()->isVisible());
    QCOMPARE(list->completer()->completionCount(), 1);
    QCOMPARE(list->completer()->currentCompletion(), QString("(ttyUSB1)"));
    QCOMPARE(PortNameOfText(list->currentText(), {"(ttyUSB0)FT232R USB UART", "(ttyUSB1)"}), QString("usb1"));
    Form->hide();
}

void ConnectionPanelTest::portNameIsInsideTheFirstBracketsOrAsTyped_data() {
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("portName");
    QTest::newRow("windows style") << "(COM5)USB Serial Port "
                                   << "COM5";
    QTest::newRow("linux name") << "(ttyUSB0)FT232R USB UART"
                                << "ttyUSB0";
    QTest::newRow("path") << "(/dev/pts/3)"
                          << "/dev/pts/3";
    QTest::newRow("first bracket wins") << "(ttyS0)Port (x)"
                                        << "ttyS0";
    QTest::newRow("no closing bracket") << "(ttyS0"
                                        << "";
    QTest::newRow("typed network entry") << " mbtcp://10.0.0.7:502?timeout=3000 "
                                         << "mbtcp://10.0.0.7:502?timeout=3000";
    QTest::newRow("typed path") << "/dev/ttyV0"
                                << "/dev/ttyV0";
    // Typed after a listed entry, the text is no longer that entry.
    QTest::newRow("listed entry typed on") << "(/dev/pts/3)tcp://127.0.0.1:5020"
                                           << "(/dev/pts/3)tcp://127.0.0.1:5020";
    QTest::newRow("listed entry in part") << "(ttyUSB0)FT232R"
                                          << "(ttyUSB0)FT232R";
}

void ConnectionPanelTest::portNameIsInsideTheFirstBracketsOrAsTyped() {
    QFETCH(QString, entry);
    QFETCH(QString, portName);
    const QStringList listed = {"(COM5)USB Serial Port ", "(ttyUSB0)FT232R USB UART", "(/dev/pts/3)",
                                "(ttyS0)Port (x)", "(ttyS0"};
    QCOMPARE(PortNameOfText(entry, listed), portName);
}

void ConnectionPanelTest::connectsThroughTheSimulator() {
    const QString port = QString::fromStdString(Device->PortPath());
    SelectEntryOf(port);
    Control<QRadioButton>("Speed115200")->setChecked(true);
    Control<QRadioButton>("ParityEven")->setChecked(true);
    MessageBoxCatcher boxes;

    PressConnect();

    QVERIFY(boxes.Boxes().isEmpty());
    QVERIFY(ConnectedDown());
    QCOMPARE(Device->GetStats().Probes, uint64_t(1));
    const sPortCtrl& stored = Link->Port();
    QVERIFY(stored.Connected);
    QCOMPARE(QString::fromStdString(stored.PortName), port);
    QVERIFY(stored.Line == (sLineSettings{115200, sLineSettings::Parity::Even, /*TwoStopBits*/ true}));
    QCOMPARE(stored.Address, 1);
}

void ConnectionPanelTest::failedConnectShowsTheBoxThenDisconnected_data() {
    QTest::addColumn<bool>("simulatorPort");
    QTest::addColumn<int>("address");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<bool>("echoingLine");
    QTest::newRow("port does not open") << false << 1 << MissingPort << false;
    // Nothing answered: the search may find where the device is.
    QTest::newRow("no device at that address") << true << 2 << NothingAnswered << false;
    // Under "Авто" the echo is heard as an echo: still nothing answered.
    QTest::newRow("no device at that address, echoing line") << true << 2 << NothingAnswered << true;
}

void ConnectionPanelTest::failedConnectShowsTheBoxThenDisconnected() {
    QFETCH(bool, simulatorPort);
    QFETCH(int, address);
    QFETCH(QString, reason);
    QFETCH(bool, echoingLine);
    Device->SetEcho(echoingLine);
    SelectEntryOf(simulatorPort ? QString::fromStdString(Device->PortPath()) : MissingPort);
    Control<QSpinBox>("AddressEdit")->setValue(address);
    MessageBoxCatcher boxes;

    PressConnect();

    QCOMPARE(boxes.Boxes().size(), 1);
    QCOMPARE(boxes.Boxes()[0].Caption, QString("Ошибка"));
    QCOMPARE(boxes.Boxes()[0].Text, ConnectFailed);
    QCOMPARE(boxes.Boxes()[0].Icon, QMessageBox::Critical);
    QVERIFY(boxes.Boxes()[0].OnTop);
    QCOMPARE(boxes.Boxes()[0].Details.isEmpty(), reason.isEmpty());
    QVERIFY2(boxes.Boxes()[0].Details.contains(reason), qPrintable(boxes.Boxes()[0].Details));
    QVERIFY(!boxes.Boxes()[0].Details.contains(LineEchoes));
    QVERIFY(!ConnectedDown());
    QVERIFY(!Link->Port().Connected);
}

void ConnectionPanelTest::placeholderOrEmptyAddressMakesNoProbe_data() {
    QTest::addColumn<bool>("choosePort");
    QTest::addColumn<QString>("addressText");
    QTest::addColumn<QStringList>("boxTexts");
    QTest::newRow("no port chosen") << false << "1" << QStringList{};
    QTest::newRow("empty address") << true << "" << QStringList{AddressOutOfRange};
    QTest::newRow("address 0") << true << "0" << QStringList{AddressOutOfRange};
    QTest::newRow("address 248") << true << "248" << QStringList{AddressOutOfRange};
    QTest::newRow("address 300") << true << "300" << QStringList{AddressOutOfRange};
}

void ConnectionPanelTest::placeholderOrEmptyAddressMakesNoProbe() {
    QFETCH(bool, choosePort);
    QFETCH(QString, addressText);
    QFETCH(QStringList, boxTexts);
    if (choosePort) {
        SelectEntryOf(QString::fromStdString(Device->PortPath()));
    }
    auto* address = Control<QSpinBox>("AddressEdit")->findChild<QLineEdit*>();
    address->setText(addressText);
    MessageBoxCatcher boxes;

    PressConnect();

    QStringList shown;
    for (const auto& box : boxes.Boxes()) {
        shown.append(box.Text);
    }
    QCOMPARE(shown, boxTexts);
    QVERIFY(!ConnectedDown());
    QCOMPARE(Device->GetStats().Probes, uint64_t(0));
    QCOMPARE(Device->GetStats().Transactions, uint64_t(0));
}

void ConnectionPanelTest::groupsFollowTheScrollBoxHeight_data() {
    QTest::addColumn<int>("clientHeight");
    QTest::newRow("design") << 876;
    QTest::newRow("smaller") << 500;
    QTest::newRow("taller") << 1100;
}

void ConnectionPanelTest::groupsFollowTheScrollBoxHeight() {
    QFETCH(int, clientHeight);
    auto* scrollBox = Control<QScrollArea>("ScrollBox");
    Form->show();
    QVERIFY(QTest::qWaitForWindowExposed(Form.get()));
    const int header = Control<QWidget>("HeaderPanel")->height();
    Form->resize(1916, header + clientHeight);
    QCoreApplication::processEvents();

    QCOMPARE(scrollBox->viewport()->height(), clientHeight);
    QCOMPARE(Control<QWidget>("ConnectionGroup")->height(), clientHeight - 10);
    QCOMPARE(Control<QWidget>("TilesGroup")->height(), clientHeight - 10);
    QCOMPARE(Control<QWidget>("ConfigurationGroup")->height(), 565);
}

// Opening the list and dismissing it changes nothing: the port chosen stays chosen while
// the system still lists it, wherever it now stands in the list.
void ConnectionPanelTest::chosenPortStaysChosenWhileListed() {
    auto* list = Control<QComboBox>("PortList");
    ListPorts({{"ttyUSB0", "A"}, {"ttyUSB1", "B"}, {"ttyUSB2", "C"}});
    list->setCurrentIndex(1);

    ListPorts({{"ttyUSB0", "A"}, {"ttyUSB1", "B"}, {"ttyUSB2", "C"}});
    QCOMPARE(list->currentText(), QString("(ttyUSB1)B"));
    ListPorts({{"ttyUSB2", "C"}, {"ttyUSB1", "B, renamed"}});
    QCOMPARE(list->currentText(), QString("(ttyUSB1)B, renamed"));
    ListPorts({{"ttyUSB2", "C"}});
    QCOMPARE(list->currentIndex(), 0);
}

void ConnectionPanelTest::disconnectedRefusesReadsUntilTheNextConnect_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("the operator presses Отключено") << "button";
    QTest::newRow("a probe fails") << "failed probe";
    QTest::newRow("no port chosen") << "placeholder";
}

// "Отключено" down means no device to read from: a read is refused as not connected until
// the next successful connect.
void ConnectionPanelTest::disconnectedRefusesReadsUntilTheNextConnect() {
    QFETCH(QString, how);
    Device = std::make_unique<DeviceSimulator>(MakeSampleImage());
    std::string error;
    QVERIFY2(Device->Start(&error), error.c_str());
    TErrorBox errors;
    Model->SetReporter(&errors);
    SelectEntryOf(QString::fromStdString(Device->PortPath()));
    PressConnect();
    QVERIFY(ConnectedDown());
    MessageBoxCatcher boxes;

    if (how == "button") {
        QTest::mouseClick(Control<QToolButton>("DisconnectedButton"), Qt::LeftButton);
    } else if (how == "failed probe") {
        Control<QSpinBox>("AddressEdit")->setValue(2);
        PressConnect();
    } else {
        qunsetenv(ExtraPortsVariable);
        ListPorts({});
        PressConnect();
    }
    QVERIFY(!ConnectedDown());
    Device->ResetStats();
    QVERIFY(!FetchImage());
    QCOMPARE(Device->GetStats().Transactions, uint64_t(0));
    QCOMPARE(boxes.Boxes().last().Text, QString("Нет подключения к COM порту"));

    SelectEntryOf(QString::fromStdString(Device->PortPath()));
    Control<QSpinBox>("AddressEdit")->setValue(1);
    PressConnect();
    QVERIFY(ConnectedDown());
    QVERIFY(FetchImage());
}

// An image read from one device is not renewed from another: after a connect to another
// port or address, the next fetch reads the whole image; after a connect to the same
// device again, a refresh may read the journal alone.
void ConnectionPanelTest::connectingToAnotherDeviceMakesTheNextFetchWhole() {
    Device = std::make_unique<DeviceSimulator>(MakeSampleImage());
    DeviceSimulator second(MakeSampleImage(), 2);
    std::string error;
    QVERIFY2(Device->Start(&error), error.c_str());
    QVERIFY2(second.Start(&error), error.c_str());
    qputenv(ExtraPortsVariable, QByteArray::fromStdString(Device->PortPath() + ":" + second.PortPath()));
    const auto connectTo = [this](const DeviceSimulator& device, int address) {
        ListPorts({});
        auto* list = Control<QComboBox>("PortList");
        list->setCurrentIndex(list->findText('(' + QString::fromStdString(device.PortPath()) + ')'));
        Control<QSpinBox>("AddressEdit")->setValue(address);
        PressConnect();
        QVERIFY(ConnectedDown());
    };
    connectTo(*Device, 1);
    QVERIFY(FetchImage());
    QVERIFY(Model->HoldsConnectedDeviceImage());

    connectTo(*Device, 1);
    QVERIFY(Model->HoldsConnectedDeviceImage());
    connectTo(second, 2);
    QVERIFY(!Model->HoldsConnectedDeviceImage());
    QCOMPARE(Model->Origin(), ImageOrigin::OtherDevice);
    connectTo(*Device, 1);
    QVERIFY(!Model->HoldsConnectedDeviceImage());
}

void ConnectionPanelTest::portDoctorFindingsAppearUnderTheError_data() {
    QTest::addColumn<QString>("port");
    QTest::newRow("no such port") << "missing";
    QTest::newRow("held by another process") << "held";
    QTest::newRow("not a serial port") << "regular file";
}

// A port that will not open: the box gives the system's reason, then each obstacle the port
// doctor finds, with its fix.
void ConnectionPanelTest::portDoctorFindingsAppearUnderTheError() {
    QFETCH(QString, port);
    QTemporaryDir folder;
    QProcess holder;
    QString path = MissingPort;
    QStringList expected = {"[мешает] Порта " + MissingPort + " нет", "tavrenix-cli doctor"};
    if (port == "held") {
        // Another program takes the simulator's port and keeps it, as a terminal program would;
        // it inherits none of this process's files.
        path = QString::fromStdString(Device->PortPath());
        holder.setChildProcessModifier([] {
            for (int fd = 3; fd < 1024; ++fd) {
                ::close(fd);
            }
        });
        holder.start("flock", {"--nonblock", path, "sleep", "600"});
        QVERIFY(holder.waitForStarted());
        // flock runs sleep once it holds the lock.
        QTRY_VERIFY_WITH_TIMEOUT(PortFindingsText(DiagnosePort(path.toStdString())).contains("sleep"), 20000);
        expected = {"[мешает] Порт открыт процессом flock (pid " + QString::number(holder.processId()) + ")",
                    "[мешает] Порт открыт процессом sleep"};
    } else if (port == "regular file") {
        path = folder.filePath("image.img");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        expected = {"not a serial port (a regular file)"};
    }
    SelectEntryOf(path);
    MessageBoxCatcher boxes;

    PressConnect();

    if (holder.state() != QProcess::NotRunning) {
        holder.kill();
        holder.waitForFinished();
    }
    QCOMPARE(boxes.Boxes().size(), 1);
    QCOMPARE(boxes.Boxes()[0].Text, ConnectFailed);
    for (const QString& line : expected) {
        QVERIFY2(boxes.Boxes()[0].Details.contains(line), qPrintable(boxes.Boxes()[0].Details));
    }
    QVERIFY(!ConnectedDown());
}

void ConnectionPanelTest::portIsDescribedByItsStableName_data() {
    QTest::addColumn<QString>("linkTo"); // what the by-id folder's one entry leads to
    QTest::addColumn<QString>("expected");
    const QString stable = "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
    QTest::newRow("an adapter with a stable name") << "port" << stable;
    QTest::newRow("another adapter's stable name only") << "/dev/null"
                                                        << "FT232R USB UART";
    QTest::newRow("no by-id folder (no adapter plugged in)") << ""
                                                             << "FT232R USB UART";
}

// udev names a USB adapter under /dev/serial/by-id by vendor, model and serial number; the
// list shows that name, which tells two adapters of one kind apart.
void ConnectionPanelTest::portIsDescribedByItsStableName() {
    QFETCH(QString, linkTo);
    QFETCH(QString, expected);
    QTemporaryDir machine;
    const QString byId = machine.filePath("by-id");
    const QString port = QString::fromStdString(Device->PortPath());
    if (!linkTo.isEmpty()) {
        QVERIFY(QDir().mkdir(byId));
        QVERIFY(QFile::link(linkTo == "port" ? port : linkTo,
                            byId + "/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"));
    }
    QCOMPARE(PortDescription(port, "FT232R USB UART", byId.toStdString()), expected);
}

// The list offers the ports the port doctor examines: a built-in port with hardware and a
// USB adapter, described by what the adapter calls itself; not a reserved 8250 port
// without hardware, nor a virtual console.
void ConnectionPanelTest::machinePortsAreThoseTheDoctorFinds() {
    const FakeMachine machine;
    machine.AddAdapter("0403", "6001", "ftdi_sio");
    machine.Write("sys/devices/platform/serial8250/tty/ttyS0/type", "4\n");
    machine.Link("sys/devices/platform/serial8250/tty/ttyS0/device", "../..");
    machine.Link("sys/class/tty/ttyS0", "../../devices/platform/serial8250/tty/ttyS0");
    machine.Write("sys/devices/platform/serial8250/tty/ttyS1/type", "0\n");
    machine.Link("sys/devices/platform/serial8250/tty/ttyS1/device", "../..");
    machine.Link("sys/class/tty/ttyS1", "../../devices/platform/serial8250/tty/ttyS1");
    machine.Write("sys/devices/virtual/tty/tty1/dev", "4:1\n");
    machine.Link("sys/class/tty/tty1", "../../devices/virtual/tty/tty1");

    QCOMPARE(PortListEntries(MachinePorts(SystemFiles(machine.Root))),
             (QStringList{"(ttyS0)", "(ttyUSB0)USB Serial"}));
}

void ConnectionPanelTest::lineEchoChoiceReachesTheLink_data() {
    QTest::addColumn<bool>("echoingLine");
    QTest::addColumn<QString>("choice"); // the radio button's name
    QTest::addColumn<bool>("connects");
    QTest::addColumn<bool>("echoOn");
    QTest::addColumn<QString>("autoText");
    QTest::addColumn<QString>("hint"); // under the error message
    QTest::newRow("auto (preset), echoing line")
        << true << "EchoAuto" << true << true << "Авто: есть" << QString();
    QTest::newRow("auto (preset), quiet line")
        << false << "EchoAuto" << true << false << "Авто" << QString();
    QTest::newRow("on, echoing line") << true << "EchoOn" << true << true << "Авто" << QString();
    // The probe took its own request for the answer.
    QTest::newRow("off, echoing line") << true << "EchoOff" << false << false << "Авто" << LineEchoes;
    // The device answered where its echo was awaited: no hint of either kind.
    QTest::newRow("on, quiet line") << false << "EchoOn" << false << false << "Авто" << QString();
}

// "Эхо линии" beside the other line settings, preset to "Авто": the probe runs with the mode
// chosen, and a connection with echo handling reads the device's memory through a line that
// echoes every request.
void ConnectionPanelTest::lineEchoChoiceReachesTheLink() {
    QFETCH(bool, echoingLine);
    QFETCH(QString, choice);
    QFETCH(bool, connects);
    QFETCH(bool, echoOn);
    QFETCH(QString, autoText);
    QFETCH(QString, hint);
    const std::vector<uint8_t> served = MakeSampleImage();
    Device = std::make_unique<DeviceSimulator>(served);
    std::string error;
    QVERIFY2(Device->Start(&error), error.c_str());
    Device->SetEcho(echoingLine);
    QCOMPARE(Control<QGroupBox>("EchoChoice")->title(), QString("Эхо линии"));
    QVERIFY(Control<QRadioButton>("EchoAuto")->isChecked());
    SelectEntryOf(QString::fromStdString(Device->PortPath()));
    Control<QRadioButton>(choice.toLatin1().constData())->setChecked(true);
    MessageBoxCatcher boxes;

    PressConnect();

    QCOMPARE(ConnectedDown(), connects);
    QCOMPARE(boxes.Boxes().isEmpty(), connects);
    QCOMPARE(Control<QRadioButton>("EchoAuto")->text(), autoText);
    if (!connects) {
        QCOMPARE(boxes.Boxes()[0].Text, ConnectFailed);
        const QString details = boxes.Boxes()[0].Details;
        QVERIFY2(details.contains(hint), qPrintable(details));
        // One hint at most, the one that fits.
        QCOMPARE(details.contains(LineEchoes) + details.contains(NothingAnswered), hint.isEmpty() ? 0 : 1);
        return;
    }
    QCOMPARE(Link->Port().EchoOn, echoOn);
    constexpr int Chunks = 64;
    std::vector<uint8_t> memory(Chunks * ChunkSize);
    QCOMPARE(ReadMemory(memory, Chunks), int(ResultOk));
    QVERIFY(std::equal(memory.begin(), memory.end(), served.begin()));
}

void ConnectionPanelTest::typingOverTheChosenEntryConnectsToWhatIsShown_data() {
    QTest::addColumn<QString>("how"); // what the operator does before typing
    QTest::addColumn<bool>("replaced");
    QTest::newRow("everything selected (Ctrl+A)") << "select all" << true;
    QTest::newRow("everything selected from the end back (Shift+Home)") << "select back" << true;
    QTest::newRow("typed on after the entry (End)") << "end" << false;
}

// What the box shows is what is connected to: typed over a selection, the gateway typed; typed
// on after a listed entry, a text that names no port, refused, and no probe on the port the
// entry named.
void ConnectionPanelTest::typingOverTheChosenEntryConnectsToWhatIsShown() {
    QFETCH(QString, how);
    QFETCH(bool, replaced);
    DeviceSimulator gateway(std::vector<uint8_t>(64));
    std::string error;
    QVERIFY2(gateway.Listen(0, DeviceSimulator::Framing::Rtu, &error), error.c_str());
    const QString typed = QString::fromStdString(gateway.PortPath());
    const QString listed = '(' + QString::fromStdString(Device->PortPath()) + ')';
    SelectEntryOf(QString::fromStdString(Device->PortPath()));
    auto* list = Control<QComboBox>("PortList");
    Form->show();
    QVERIFY(QTest::qWaitForWindowExposed(Form.get()));
    list->setFocus();

    if (how == "select all") {
        QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier);
    } else if (how == "select back") {
        QTest::keyClick(list, Qt::Key_End);
        QTest::keyClick(list, Qt::Key_Home, Qt::ShiftModifier);
    } else {
        QTest::keyClick(list, Qt::Key_End);
    }
    QTest::keyClicks(list, typed);
    MessageBoxCatcher boxes;
    PressConnect();

    QCOMPARE(list->currentText(), replaced ? typed : listed + typed);
    QCOMPARE(Device->GetStats().Probes, uint64_t(0));
    QCOMPARE(ConnectedDown(), replaced);
    QCOMPARE(gateway.GetStats().Probes, uint64_t(replaced ? 1 : 0));
    if (replaced) {
        QVERIFY(boxes.Boxes().isEmpty());
        QCOMPARE(QString::fromStdString(Link->Port().PortName), typed);
    } else {
        QCOMPARE(boxes.Boxes().size(), 1);
        QCOMPARE(boxes.Boxes()[0].Text, ConnectFailed);
        QVERIFY2(boxes.Boxes()[0].Details.contains(listed + typed), qPrintable(boxes.Boxes()[0].Details));
        QVERIFY(!Link->Port().Connected);
    }
    Form->hide();
}

void ConnectionPanelTest::addressOutsideTheRangeIsRefusedVisibly_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<int>("afterArrowUp");
    QTest::newRow("300") << "300" << true << 247;
    QTest::newRow("248, the first address after the range") << "248" << true << 247;
    QTest::newRow("0, the broadcast") << "0" << true << 1;
    QTest::newRow("247, the last address") << "247" << false << 247;
}

// The digits typed stay as typed; an address outside 1..247 is shown in red with the range,
// and "Подключено" refuses it with the same words, with no probe. The arrows keep within
// the range.
void ConnectionPanelTest::addressOutsideTheRangeIsRefusedVisibly() {
    QFETCH(QString, typed);
    QFETCH(bool, refused);
    QFETCH(int, afterArrowUp);
    Device = std::make_unique<DeviceSimulator>(std::vector<uint8_t>(64), 247);
    std::string error;
    QVERIFY2(Device->Start(&error), error.c_str());
    SelectEntryOf(QString::fromStdString(Device->PortPath()));
    auto* address = Control<QSpinBox>("AddressEdit");
    auto* edit = address->findChild<QLineEdit*>();
    const QColor normalText = edit->palette().color(QPalette::Text);
    Form->show();
    QVERIFY(QTest::qWaitForWindowExposed(Form.get()));
    address->setFocus();
    QTest::keyClick(address, Qt::Key_A, Qt::ControlModifier);

    QTest::keyClicks(address, typed);

    QCOMPARE(address->text(), typed);
    QCOMPARE(edit->palette().color(QPalette::Text) == QColor(Qt::red), refused);
    QCOMPARE(edit->palette().color(QPalette::Text) == normalText, !refused);
    QCOMPARE(address->toolTip(), refused ? AddressOutOfRange : QString());
    MessageBoxCatcher boxes;
    PressConnect();
    QCOMPARE(ConnectedDown(), !refused);
    QCOMPARE(Device->GetStats().Probes, uint64_t(refused ? 0 : 1));
    QCOMPARE(boxes.Boxes().size(), refused ? 1 : 0);
    if (refused) {
        QCOMPARE(boxes.Boxes()[0].Text, AddressOutOfRange);
    } else {
        QCOMPARE(Link->Port().Address, 247);
    }

    QTest::keyClick(address, Qt::Key_Up);
    QCOMPARE(address->text(), QString::number(afterArrowUp));
    QCOMPARE(address->toolTip(), QString());
    Form->hide();
}

void ConnectionPanelTest::networkEntryDisablesTheSerialLineSettings_data() {
    QTest::addColumn<QString>("entry");
    QTest::addColumn<bool>("typed"); // or picked from the list
    QTest::addColumn<bool>("serialLine");
    QTest::newRow("typed tcp://") << "tcp://10.0.0.5:4001" << true << false;
    QTest::newRow("typed mbtcp://") << "MBTCP://gw.plant:502?timeout=2000" << true << false;
    QTest::newRow("typed path") << "/dev/ttyV0" << true << true;
    QTest::newRow("listed tcp://") << "tcp://10.0.0.5:4001" << false << false;
    QTest::newRow("listed path") << "/dev/pts/7" << false << true;
}

// Through a gateway the line's speed, parity and stop bits are the gateway's: they are not
// offered. Echo handling stays: a device server's own line may echo.
void ConnectionPanelTest::networkEntryDisablesTheSerialLineSettings() {
    QFETCH(QString, entry);
    QFETCH(bool, typed);
    QFETCH(bool, serialLine);
    const QStringList serialChoices = {"SpeedGroup", "ParityGroup", "StopBitsGroup"};
    const auto serialChoicesEnabled = [this, &serialChoices] {
        QList<bool> enabled;
        for (const QString& name : serialChoices) {
            enabled.append(Control<QGroupBox>(name.toLatin1().constData())->isEnabled());
        }
        return enabled;
    };
    auto* list = Control<QComboBox>("PortList");
    Form->show();
    QVERIFY(QTest::qWaitForWindowExposed(Form.get()));
    list->setFocus();

    if (typed) {
        QTest::keyClicks(list, entry);
        QCOMPARE(list->currentText(), entry);
    } else {
        SelectEntryOf(entry);
    }

    QCOMPARE(serialChoicesEnabled(), QList<bool>(3, serialLine));
    QVERIFY(Control<QGroupBox>("EchoChoice")->isEnabled());
    // Back on a serial port, they are offered again.
    QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(list, "/dev/ttyV1");
    QCOMPARE(serialChoicesEnabled(), QList<bool>(3, true));
    Form->hide();
}

void ConnectionPanelTest::anOperationUnderWayTakesNoOther_data() {
    QTest::addColumn<QString>("button"); // the one pressed first
    QTest::newRow("Подключено") << "ConnectedButton";
    QTest::newRow("Найти устройство") << "FindDeviceButton";
}

// One device operation at a time, beside the panel: while the probe or the scan runs, the
// panel takes no change and neither command starts another. Closing the main window under
// the scan cancels it, and the window stays.
void ConnectionPanelTest::anOperationUnderWayTakesNoOther() {
    QFETCH(QString, button);
    const bool scan = button == "FindDeviceButton";
    // A device the panel's line does not reach: the probe waits for an answer in vain, the
    // scan goes on through the speeds.
    Device = std::make_unique<DeviceSimulator>(std::vector<uint8_t>(64), 200);
    Device->SetLineSettings(2400, 1);
    std::string error;
    QVERIFY2(Device->Start(&error), error.c_str());
    SelectEntryOf(QString::fromStdString(Device->PortPath()));
    Control<QSpinBox>("AddressEdit")->setValue(200);
    Form->show();
    QVERIFY(QTest::qWaitForWindowExposed(Form.get()));
    auto* panel = Control<QWidget>("ConnectionGroup");
    QSignalSpy busy(Operations.get(), &TDeviceOperations::BusyChanged);
    MessageBoxCatcher boxes;

    QTest::mouseClick(Control<QToolButton>(button.toLatin1().constData()), Qt::LeftButton);

    QVERIFY(Operations->Busy());
    QVERIFY(!panel->isEnabled());
    QTest::mouseClick(Control<QToolButton>("ConnectedButton"), Qt::LeftButton);
    QTest::mouseClick(Control<QToolButton>("FindDeviceButton"), Qt::LeftButton);
    Form->FindDeviceClicked();
    QCOMPARE(busy.count(), 1);
    if (scan) {
        QVERIFY(!Form->close());
        QVERIFY(Form->isVisible());
    }
    // A generous bound: a scan not cancelled would go on through every address and speed.
    QVERIFY(FinishDeviceOperations(*Operations, 30000));

    QCOMPARE(busy.count(), 2); // the one operation begun, and ended
    QVERIFY(panel->isEnabled());
    QVERIFY(Form->isVisible());
    QVERIFY(!ConnectedDown());
    QCOMPARE(Control<QSpinBox>("AddressEdit")->value(), 200);
    QVERIFY(Control<QRadioButton>("Speed19200")->isChecked());
    // The probe's failure is told; the cancelled scan found nothing and says nothing.
    QStringList shown;
    for (const auto& box : boxes.Boxes()) {
        shown.append(box.Text);
    }
    QCOMPARE(shown, scan ? QStringList{} : QStringList{ConnectFailed});
    Form->hide();
}

QTEST_MAIN(ConnectionPanelTest)
#include "test_connection_panel.moc"
