// The connection panel with devices behind network gateways and devices to be found: typed
// port entries, the gateways remembered, the network's own words under the error message,
// and "Найти устройство" with the progress window. Real widgets on the offscreen platform;
// the simulator on a pseudo-terminal, behind a TCP relay and serving MODBUS TCP itself.
#include <QComboBox>
#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

#include <memory>
#include <thread>
#include <vector>

#include "device_simulator.h"
#include "link/bus_scan.h"
#include "link/line_settings.h"
#include "link/mbus.h"
#include "model/udz.h"
#include "screen_common/device_operations.h"
#include "screen_common/progress_window.h"
#include "shell/main_screen.h"
#include "shell/port_list.h"
#include "shell/recent_entries.h"
#include "support/device_operations.h"
#include "support/message_boxes.h"
#include "support/tcp_relay.h"

namespace {

using Framing = DeviceSimulator::Framing;

const QString ConnectFailed = "Ошибка установки соединения";
const QString OpenFailed = "Ошибка открытия COM порта";
const QString NoDeviceFound = "Устройство не найдено";
constexpr int Speed115200 = SpeedIndexOf(115200);
constexpr int OneStopBit = 0; // the link counts stop-bit choices from one stop bit

QString RefusingEntry(const char* scheme) {
    return QString::fromStdString(::RefusingEntry(scheme));
}

std::unique_ptr<DeviceSimulator> Gateway(const std::vector<int>& units, uint8_t exception) {
    auto sim = std::make_unique<DeviceSimulator>(std::vector<uint8_t>(64), units[0]);
    for (size_t i = 1; i < units.size(); ++i) {
        sim->AddDevice(units[i], std::vector<uint8_t>(64));
    }
    sim->SetGatewayException(exception);
    std::string error;
    if (!sim->Listen(0, Framing::ModbusTcp, &error)) {
        qFatal("%s", error.c_str());
    }
    return sim;
}

} // namespace

class PanelGatewaysTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void init();
    void cleanup();

    void typedNetworkEntriesConnectAndAreRememberedAcrossRuns();
    void recentEntriesKeepTheLastOnesOnceEach();
    void networkFailuresShowTheirOwnWordsUnderTheMessage_data();
    void networkFailuresShowTheirOwnWordsUnderTheMessage();
    void findDeviceFillsThePanelWithTheFirstDeviceFound_data();
    void findDeviceFillsThePanelWithTheFirstDeviceFound();
    void findDeviceCancelledLeavesThePanelAsItWas();
    void findDeviceElsewhereEndsTheConnection_data();
    void findDeviceElsewhereEndsTheConnection();
    void findDeviceFindingNothingSaysWhy_data();
    void findDeviceFindingNothingSaysWhy();

  private:
    template <typename T> T* Control(const char* name) const { return Form->findChild<T*>(name); }
    void MakePanel();
    void TypeEntry(const QString& entry);
    QStringList ListedEntries();
    void PressConnect();
    void PressFindDevice();
    bool ConnectedDown() const { return Control<QToolButton>("ConnectedButton")->isChecked(); }
    // The position of the checked button among the group's buttons, as the panel counts them.
    int CheckedIndex(const char* group) const;

    QTemporaryDir Settings;
    std::unique_ptr<TMBus> Link;
    std::unique_ptr<TUdz> Model;
    std::unique_ptr<TMainScreen> Form;
    std::unique_ptr<TProgressWindow> Progress;
    std::unique_ptr<TDeviceOperations> Operations;
};

// The gateways remembered go to a scratch file, never the user's own settings.
void PanelGatewaysTest::initTestCase() {
    QVERIFY(Settings.isValid());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, Settings.path());
}

void PanelGatewaysTest::init() {
    qunsetenv(ExtraPortsVariable);
    QSettings("tavrenix", "tavrenix").clear();
    Link = std::make_unique<TMBus>();
    Model = std::make_unique<TUdz>();
    Progress = std::make_unique<TProgressWindow>();
    Operations = std::make_unique<TDeviceOperations>(*Link, *Model, Progress.get());
    // As in the program, an exchange on the GUI thread aborts: the panel probes and scans
    // beside it.
    Link->ForbidThread(std::this_thread::get_id());
    MakePanel();
}

void PanelGatewaysTest::cleanup() {
    Form.reset();
    Operations.reset();
    Progress.reset();
}

// A panel as a run of the program makes it, with no machine ports.
void PanelGatewaysTest::MakePanel() {
    Form = std::make_unique<TMainScreen>(*Link, *Model);
    Form->SetMachinePorts([] { return QList<sPortEntry>{}; });
    Form->SetScreens(nullptr, nullptr, Operations.get());
}

// The operator types the entry over whatever the list shows, as on a keyboard.
void PanelGatewaysTest::TypeEntry(const QString& entry) {
    auto* list = Control<QComboBox>("PortList");
    list->setFocus();
    QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(list, Qt::Key_Delete);
    QTest::keyClicks(list, entry);
    QCOMPARE(list->currentText(), entry);
}

QStringList PanelGatewaysTest::ListedEntries() {
    auto* list = Control<QComboBox>("PortList");
    list->showPopup();
    list->hidePopup();
    QStringList shown;
    for (int i = 0; i < list->count(); ++i) {
        shown.append(list->itemText(i));
    }
    return shown;
}

// The probe and the scan run beside the panel: each press waits for its end, and for the
// box the end may show.
void PanelGatewaysTest::PressConnect() {
    QTest::mouseClick(Control<QToolButton>("ConnectedButton"), Qt::LeftButton);
    QVERIFY(FinishDeviceOperations(*Operations));
}

void PanelGatewaysTest::PressFindDevice() {
    QTest::mouseClick(Control<QToolButton>("FindDeviceButton"), Qt::LeftButton);
    QVERIFY(FinishDeviceOperations(*Operations));
}

int PanelGatewaysTest::CheckedIndex(const char* group) const {
    const QList<QRadioButton*> buttons =
        Control<QGroupBox>(group)->findChildren<QRadioButton*>(Qt::FindDirectChildrenOnly);
    for (int i = 0; i < buttons.size(); ++i) {
        if (buttons[i]->isChecked()) {
            return i;
        }
    }
    return -1;
}

// Typed entries of both kinds connect; those that connected are offered in the list of a
// later run, the one used last first; one that failed is not kept.
void PanelGatewaysTest::typedNetworkEntriesConnectAndAreRememberedAcrossRuns() {
    const std::unique_ptr<DeviceSimulator> gateway = Gateway({1}, 0);
    DeviceSimulator serialDevice(std::vector<uint8_t>(64));
    std::string error;
    QVERIFY2(serialDevice.Start(&error), error.c_str());
    TcpRelay server(serialDevice.PortPath());
    QVERIFY(server.Start());
    const QString modbusTcp = QString::fromStdString(gateway->PortPath());
    const QString rtuOverTcp = QString::fromStdString(server.Entry());
    MessageBoxCatcher boxes;

    for (const QString& entry : {modbusTcp, rtuOverTcp}) {
        TypeEntry(entry);
        PressConnect();
        QVERIFY2(ConnectedDown(), qPrintable(entry));
        QCOMPARE(QString::fromStdString(Link->Port().PortName), entry);
    }
    QCOMPARE(gateway->GetStats().Probes, uint64_t(1));
    QCOMPARE(serialDevice.GetStats().Probes, uint64_t(1));
    TypeEntry(RefusingEntry("tcp"));
    PressConnect();
    QVERIFY(!ConnectedDown());
    QCOMPARE(boxes.Boxes().size(), 1);

    MakePanel();
    QCOMPARE(ListedEntries(), (QStringList{'(' + rtuOverTcp + ')', '(' + modbusTcp + ')'}));
    // Typing what is listed picks the entry again.
    TypeEntry(modbusTcp);
    ListedEntries();
    QCOMPARE(Control<QComboBox>("PortList")->currentText(), '(' + modbusTcp + ')');
}

// The last few only, each once in the link's spelling, and nothing that is not a gateway.
void PanelGatewaysTest::recentEntriesKeepTheLastOnesOnceEach() {
    for (int port = 1; port <= MaxRecentNetworkEntries + 2; ++port) {
        RememberNetworkEntry(QString("tcp://10.0.0.5:%1").arg(port));
    }
    RememberNetworkEntry("MBTCP://10.0.0.7:502?timeout=1000");
    RememberNetworkEntry("mbtcp://10.0.0.7:502");
    RememberNetworkEntry("/dev/ttyUSB0");
    RememberNetworkEntry("tcp://10.0.0.5");

    const QStringList entries = RecentNetworkEntries();
    QCOMPARE(entries.size(), MaxRecentNetworkEntries);
    QCOMPARE(entries[0], QString("mbtcp://10.0.0.7:502"));
    QCOMPARE(entries[1], QString("tcp://10.0.0.5:%1").arg(MaxRecentNetworkEntries + 2));
    QCOMPARE(entries.last(), QString("tcp://10.0.0.5:4"));
}

void PanelGatewaysTest::networkFailuresShowTheirOwnWordsUnderTheMessage_data() {
    QTest::addColumn<QString>("entry");
    QTest::addColumn<uint>("exception");
    QTest::addColumn<QString>("words");
    QTest::newRow("refused") << RefusingEntry("mbtcp") << 0u << "connection refused by 127.0.0.1:";
    QTest::newRow("unknown host") << "tcp://no-such-gateway.invalid:502" << 0u
                                  << "host 'no-such-gateway.invalid' not found";
    QTest::newRow("gateway exception 0x0A")
        << QString() << 0x0Au << "gateway exception 0x0A: no path to the unit";
    QTest::newRow("gateway exception 0x0B")
        << QString() << 0x0Bu << "gateway exception 0x0B: the unit did not answer the gateway";
    QTest::newRow("mistyped entry") << "mbtcp://10.0.0.7" << 0u << "mbtcp://10.0.0.7";
}

// The panel's own message, and under it what the network or the gateway said.
void PanelGatewaysTest::networkFailuresShowTheirOwnWordsUnderTheMessage() {
    QFETCH(QString, entry);
    QFETCH(uint, exception);
    QFETCH(QString, words);
    std::unique_ptr<DeviceSimulator> gateway;
    if (exception != 0) {
        gateway = Gateway({1}, static_cast<uint8_t>(exception));
        entry = QString::fromStdString(gateway->PortPath());
        Control<QSpinBox>("AddressEdit")->setValue(9);
    }
    TypeEntry(entry);
    MessageBoxCatcher boxes;

    PressConnect();

    QCOMPARE(boxes.Boxes().size(), 1);
    QCOMPARE(boxes.Boxes()[0].Text, ConnectFailed);
    QVERIFY2(boxes.Boxes()[0].Details.contains(words), qPrintable(boxes.Boxes()[0].Details));
    // The network's reason alone: no serial port, no adapter to plug in.
    QVERIFY2(!boxes.Boxes()[0].Details.contains(QStringLiteral("/dev/")),
             qPrintable(boxes.Boxes()[0].Details));
    QVERIFY(!ConnectedDown());
    QVERIFY(RecentNetworkEntries().isEmpty());
}

void PanelGatewaysTest::findDeviceFillsThePanelWithTheFirstDeviceFound_data() {
    QTest::addColumn<bool>("overNetwork");
    QTest::addColumn<int>("address");
    QTest::addColumn<int>("speed");
    QTest::addColumn<int>("stopBits");
    // The panel stands at 115,200 bit/s and 2 stop bits: the line differs in its stop bits.
    QTest::newRow("serial line") << false << 9 << Speed115200 << OneStopBit;
    // Through a gateway the line settings are the gateway's: they stay as they were.
    QTest::newRow("gateway") << true << 5 << Speed115200 << PresetStopBitsIndex;
}

void PanelGatewaysTest::findDeviceFillsThePanelWithTheFirstDeviceFound() {
    QFETCH(bool, overNetwork);
    QFETCH(int, address);
    QFETCH(int, speed);
    QFETCH(int, stopBits);
    std::unique_ptr<DeviceSimulator> bus;
    if (overNetwork) {
        bus = Gateway({address, address + 2}, 0x0B);
    } else {
        bus = std::make_unique<DeviceSimulator>(std::vector<uint8_t>(64), address);
        bus->AddDevice(address + 11, std::vector<uint8_t>(64));
        bus->SetLineSettings(115200, 1);
        std::string error;
        QVERIFY2(bus->Start(&error), error.c_str());
    }
    TypeEntry(QString::fromStdString(bus->PortPath()));
    Control<QRadioButton>("Speed115200")->setChecked(true);
    QStringList shown;
    QTimer watch;
    connect(&watch, &QTimer::timeout, [this, &shown] {
        if (Progress->Running() && shown.isEmpty()) {
            shown.append(Progress->Text());
        }
    });
    watch.start(0);
    MessageBoxCatcher boxes;

    PressFindDevice();

    QVERIFY(boxes.Boxes().isEmpty());
    QCOMPARE(shown, QStringList{"Поиск устройства"});
    QVERIFY(!Progress->Running());
    QVERIFY(Progress->isHidden());
    QCOMPARE(Control<QSpinBox>("AddressEdit")->value(), address);
    QCOMPARE(CheckedIndex("SpeedGroup"), speed);
    QCOMPARE(CheckedIndex("ParityGroup"), 0);
    QCOMPARE(CheckedIndex("StopBitsGroup"), stopBits);
    // Found, not connected: the operator connects when ready.
    QVERIFY(!ConnectedDown());
    QVERIFY(overNetwork || !bus->ExclusiveModeOn());
    PressConnect();
    QVERIFY(ConnectedDown());
}

// "Отменить" in the progress window ends the scan: nothing is filled in and no box comes.
void PanelGatewaysTest::findDeviceCancelledLeavesThePanelAsItWas() {
    DeviceSimulator bus(std::vector<uint8_t>(64), 200);
    bus.SetLineSettings(2400, 1);
    std::string error;
    QVERIFY2(bus.Start(&error), error.c_str());
    TypeEntry(QString::fromStdString(bus.PortPath()));
    Control<QSpinBox>("AddressEdit")->setValue(17);
    QTimer operator_;
    connect(&operator_, &QTimer::timeout, [this, &operator_] {
        if (Progress->Running()) {
            QTest::mouseClick(Progress->findChild<QPushButton*>("CancelButton"), Qt::LeftButton);
            operator_.stop();
        }
    });
    operator_.start(0);
    MessageBoxCatcher boxes;

    PressFindDevice();

    QVERIFY(!operator_.isActive());
    QVERIFY(boxes.Boxes().isEmpty());
    QVERIFY(!Progress->Running());
    QCOMPARE(Control<QSpinBox>("AddressEdit")->value(), 17);
    QCOMPARE(CheckedIndex("SpeedGroup"), PresetSpeedIndex);
    QCOMPARE(CheckedIndex("StopBitsGroup"), PresetStopBitsIndex);
    QVERIFY(!bus.ExclusiveModeOn());
}

void PanelGatewaysTest::findDeviceElsewhereEndsTheConnection_data() {
    QTest::addColumn<bool>("otherPort");
    QTest::addColumn<int>("connectedAddress");
    QTest::addColumn<int>("foundAddress");
    QTest::addColumn<bool>("otherSpeed"); // chosen after connecting, before the search
    QTest::newRow("a device on another port") << true << 1 << 7 << false;
    // The search starts at address 1: it finds the device before the one connected to.
    QTest::newRow("another device on the same line") << false << 5 << 3 << false;
    QTest::newRow("the device connected to") << false << 3 << 3 << false;
    // The search tries the panel's speed first, where this device answers too.
    QTest::newRow("the device connected to, at another speed") << false << 3 << 3 << true;
}

// The panel never shows one device while the reads go to another: a search that finds a
// device other than the one connected to ends the connection; finding that one keeps it.
void PanelGatewaysTest::findDeviceElsewhereEndsTheConnection() {
    QFETCH(bool, otherPort);
    QFETCH(int, connectedAddress);
    QFETCH(int, foundAddress);
    QFETCH(bool, otherSpeed);
    DeviceSimulator connectedLine(std::vector<uint8_t>(64), connectedAddress);
    if (!otherPort && foundAddress != connectedAddress) {
        connectedLine.AddDevice(foundAddress, std::vector<uint8_t>(64));
    }
    DeviceSimulator otherLine(std::vector<uint8_t>(64), foundAddress);
    std::string error;
    QVERIFY2(connectedLine.Start(&error), error.c_str());
    QVERIFY2(otherLine.Start(&error), error.c_str());
    TypeEntry(QString::fromStdString(connectedLine.PortPath()));
    Control<QSpinBox>("AddressEdit")->setValue(connectedAddress);
    PressConnect();
    QVERIFY(ConnectedDown());
    if (otherPort) {
        TypeEntry(QString::fromStdString(otherLine.PortPath()));
    }
    if (otherSpeed) {
        Control<QRadioButton>("Speed115200")->setChecked(true);
    }
    MessageBoxCatcher boxes;

    PressFindDevice();

    QVERIFY(boxes.Boxes().isEmpty());
    QCOMPARE(Control<QSpinBox>("AddressEdit")->value(), foundAddress);
    const bool sameDevice = !otherPort && foundAddress == connectedAddress && !otherSpeed;
    QCOMPARE(ConnectedDown(), sameDevice);
    QCOMPARE(Link->Port().Connected, sameDevice);
    connectedLine.ResetStats();
    std::vector<uint8_t> memory(4 * ChunkSize);
    // Off the GUI thread, as the screens read.
    int readResult = ResultOk;
    std::thread([&] { readResult = ReadRange(*Link, 0, memory.data(), 4).Result; }).join();
    QCOMPARE(readResult, sameDevice ? int(ResultOk) : int(ResultNotConnected));
    QCOMPARE(connectedLine.GetStats().WindowReads, uint64_t(sameDevice ? 4 : 0));
    // What the panel shows connects.
    PressConnect();
    QVERIFY(ConnectedDown());
    QCOMPARE(Link->Port().Address, foundAddress);
}

void PanelGatewaysTest::findDeviceFindingNothingSaysWhy_data() {
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("words");
    QTest::newRow("gateway refuses") << RefusingEntry("mbtcp") << OpenFailed
                                     << "connection refused by 127.0.0.1:";
    // Its exception for every unit scanned is no device.
    QTest::newRow("gateway with no devices") << QString() << NoDeviceFound << QString();
}

void PanelGatewaysTest::findDeviceFindingNothingSaysWhy() {
    QFETCH(QString, entry);
    QFETCH(QString, text);
    QFETCH(QString, words);
    std::unique_ptr<DeviceSimulator> gateway;
    if (entry.isEmpty()) {
        gateway = Gateway({MaxScanAddress + 3}, 0x0A);
        entry = QString::fromStdString(gateway->PortPath());
    }
    TypeEntry(entry);
    MessageBoxCatcher boxes;

    PressFindDevice();

    QCOMPARE(boxes.Boxes().size(), 1);
    QCOMPARE(boxes.Boxes()[0].Text, text);
    QVERIFY2(boxes.Boxes()[0].Details.contains(words), qPrintable(boxes.Boxes()[0].Details));
    QCOMPARE(Control<QSpinBox>("AddressEdit")->value(), 1);
    QVERIFY(!Progress->Running());
}

QTEST_MAIN(PanelGatewaysTest)
#include "test_panel_gateways.moc"
