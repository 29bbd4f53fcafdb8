// The connection panel of the main tile screen: the port list, connecting through the
// simulator, the failures, and the layout of the scroll box.
#include <QAbstractItemView>
#include <QComboBox>
#include <QCompleter>
#include <QGroupBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QScrollArea>
#include <QScroller>
#include <QSpinBox>
#include <QToolButton>
#include <QtTest>

#include <memory>
#include <vector>

#include "device_simulator.h"
#include "image_builder.h"
#include "link/mbus.h"
#include "model/udz.h"
#include "screen_common/error_box.h"
#include "shell/groupedItems.h"
#include "shell/port_list.h"
#include "support/message_boxes.h"

using PortList = QList<sPortEntry>;
Q_DECLARE_METATYPE(PortList)

namespace {

const QString ConnectFailed = "Ошибка установки соединения";
const QString MissingPort = "/nonexistent/ttyUSB9";
const QString AddressNotANumber = "Адрес MODBUS должен быть числом от 1 до 256.";

} // namespace

class ConnectionPanelTest : public QObject {
    Q_OBJECT

  private slots:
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

  private:
    template <typename T> T* Control(const char* name) const { return Form->findChild<T*>(name); }
    void ListPorts(const PortList& machine);
    void SelectEntryOf(const QString& portName);
    void PressConnect();
    bool ConnectedDown() const;

    std::unique_ptr<TMBus> Link;
    std::unique_ptr<TUdz> Model;
    std::unique_ptr<TGridForm> Form;
    std::unique_ptr<DeviceSimulator> Device;
};

void ConnectionPanelTest::init() {
    qunsetenv(ExtraPortsVariable);
    Link = std::make_unique<TMBus>();
    Model = std::make_unique<TUdz>();
    Form = std::make_unique<TGridForm>(*Link, *Model);
    Device = std::make_unique<DeviceSimulator>(std::vector<uint8_t>(64));
    std::string error;
    QVERIFY2(Device->Start(&error), error.c_str());
}

void ConnectionPanelTest::cleanup() {
    Form.reset();
    Device.reset();
    qunsetenv(ExtraPortsVariable);
}

void ConnectionPanelTest::ListPorts(const PortList& machine) {
    Form->SetMachinePorts([machine] { return machine; });
    auto* list = Control<QComboBox>("ComboBox1");
    list->showPopup();
    list->hidePopup();
}

void ConnectionPanelTest::SelectEntryOf(const QString& portName) {
    qputenv(ExtraPortsVariable, portName.toUtf8());
    ListPorts({});
    auto* list = Control<QComboBox>("ComboBox1");
    list->setCurrentIndex(list->findText('(' + portName + ')'));
    QCOMPARE(list->currentText(), '(' + portName + ')');
}

void ConnectionPanelTest::PressConnect() {
    QTest::mouseClick(Control<QToolButton>("SpeedButton1"), Qt::LeftButton);
}

bool ConnectionPanelTest::ConnectedDown() const {
    const bool connected = Control<QToolButton>("SpeedButton1")->isChecked();
    const bool disconnected = Control<QToolButton>("SpeedButton2")->isChecked();
    Q_ASSERT(connected != disconnected);
    return connected;
}

void ConnectionPanelTest::startsPresetAndDisconnected() {
    QVERIFY(Control<QRadioButton>("RadioGroup1Item3")->isChecked());
    QCOMPARE(Control<QRadioButton>("RadioGroup1Item3")->text(), QString("19200 бит/сек"));
    QVERIFY(Control<QRadioButton>("RadioGroup2Item0")->isChecked());
    QVERIFY(Control<QRadioButton>("RadioGroup3Item1")->isChecked());
    QCOMPARE(Control<QRadioButton>("RadioGroup3Item1")->text(), QString("2"));
    QCOMPARE(Control<QComboBox>("ComboBox1")->currentText(), NoPortEntry);
    QCOMPARE(Control<QSpinBox>("LabeledEdit1")->value(), 1);
    QCOMPARE(Control<QSpinBox>("LabeledEdit1")->maximum(), 256);
    QVERIFY(!ConnectedDown());
    QCOMPARE(Model->Bus, Link.get());
    QVERIFY(QScroller::hasScroller(Control<QScrollArea>("ScrollBox2")->viewport()));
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
    auto* list = Control<QComboBox>("ComboBox1");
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
    auto* list = Control<QComboBox>("ComboBox1");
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
    QCOMPARE(PortNameOfText(list->currentText()), QString("usb1"));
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
}

void ConnectionPanelTest::portNameIsInsideTheFirstBracketsOrAsTyped() {
    QFETCH(QString, entry);
    QFETCH(QString, portName);
    QCOMPARE(PortNameOfText(entry), portName);
}

void ConnectionPanelTest::connectsThroughTheSimulator() {
    const QString port = QString::fromStdString(Device->PortPath());
    SelectEntryOf(port);
    Control<QRadioButton>("RadioGroup1Item6")->setChecked(true);
    Control<QRadioButton>("RadioGroup2Item1")->setChecked(true);
    MessageBoxCatcher boxes;

    PressConnect();

    QVERIFY(boxes.Boxes().isEmpty());
    QVERIFY(ConnectedDown());
    QCOMPARE(Device->GetStats().Probes, uint64_t(1));
    const sPortCtrl& stored = Link->Port();
    QVERIFY(stored.Connected);
    QCOMPARE(QString::fromStdString(stored.PortName), port);
    QCOMPARE(stored.SpeedIndex, 6);
    QCOMPARE(stored.ParityIndex, 1);
    QCOMPARE(stored.StopBitsIndex, 1);
    QCOMPARE(stored.Address, 1);
}

void ConnectionPanelTest::failedConnectShowsTheBoxThenDisconnected_data() {
    QTest::addColumn<bool>("simulatorPort");
    QTest::addColumn<int>("address");
    QTest::addColumn<QString>("reason");
    QTest::newRow("port does not open") << false << 1 << MissingPort;
    QTest::newRow("no device at that address") << true << 2 << QString();
    QTest::newRow("address 256") << true << 256 << QString();
}

void ConnectionPanelTest::failedConnectShowsTheBoxThenDisconnected() {
    QFETCH(bool, simulatorPort);
    QFETCH(int, address);
    QFETCH(QString, reason);
    SelectEntryOf(simulatorPort ? QString::fromStdString(Device->PortPath()) : MissingPort);
    Control<QSpinBox>("LabeledEdit1")->setValue(address);
    MessageBoxCatcher boxes;

    PressConnect();

    QCOMPARE(boxes.Boxes().size(), 1);
    QCOMPARE(boxes.Boxes()[0].Caption, QString("Ошибка"));
    QCOMPARE(boxes.Boxes()[0].Text, ConnectFailed);
    QCOMPARE(boxes.Boxes()[0].Icon, QMessageBox::Critical);
    QVERIFY(boxes.Boxes()[0].OnTop);
    QCOMPARE(boxes.Boxes()[0].Details.isEmpty(), reason.isEmpty());
    QVERIFY2(boxes.Boxes()[0].Details.contains(reason), qPrintable(boxes.Boxes()[0].Details));
    QVERIFY(!ConnectedDown());
    QVERIFY(!Link->Port().Connected);
}

void ConnectionPanelTest::placeholderOrEmptyAddressMakesNoProbe_data() {
    QTest::addColumn<bool>("choosePort");
    QTest::addColumn<QString>("addressText");
    QTest::addColumn<QStringList>("boxTexts");
    QTest::newRow("no port chosen") << false << "1" << QStringList{};
    QTest::newRow("empty address") << true << "" << QStringList{AddressNotANumber};
}

void ConnectionPanelTest::placeholderOrEmptyAddressMakesNoProbe() {
    QFETCH(bool, choosePort);
    QFETCH(QString, addressText);
    QFETCH(QStringList, boxTexts);
    if (choosePort) {
        SelectEntryOf(QString::fromStdString(Device->PortPath()));
    }
    auto* address = Control<QSpinBox>("LabeledEdit1")->findChild<QLineEdit*>();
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
    auto* scrollBox = Control<QScrollArea>("ScrollBox2");
    Form->show();
    QVERIFY(QTest::qWaitForWindowExposed(Form.get()));
    const int header = Control<QWidget>("Panel1")->height();
    Form->resize(1916, header + clientHeight);
    QCoreApplication::processEvents();

    QCOMPARE(scrollBox->viewport()->height(), clientHeight);
    QCOMPARE(Control<QWidget>("GroupPanel1")->height(), clientHeight - 10);
    QCOMPARE(Control<QWidget>("GroupPanel2")->height(), clientHeight - 10);
    QCOMPARE(Control<QWidget>("Panel4")->height(), 565);
}

// Opening the list and dismissing it changes nothing: the port chosen stays chosen while
// the system still lists it, wherever it now stands in the list.
void ConnectionPanelTest::chosenPortStaysChosenWhileListed() {
    auto* list = Control<QComboBox>("ComboBox1");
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
    Model->Reporter = &errors;
    SelectEntryOf(QString::fromStdString(Device->PortPath()));
    PressConnect();
    QVERIFY(ConnectedDown());
    MessageBoxCatcher boxes;

    if (how == "button") {
        QTest::mouseClick(Control<QToolButton>("SpeedButton2"), Qt::LeftButton);
    } else if (how == "failed probe") {
        Control<QSpinBox>("LabeledEdit1")->setValue(2);
        PressConnect();
    } else {
        qunsetenv(ExtraPortsVariable);
        ListPorts({});
        PressConnect();
    }
    QVERIFY(!ConnectedDown());
    Device->ResetStats();
    QVERIFY(!Model->FetchImage());
    QCOMPARE(Device->GetStats().Transactions, uint64_t(0));
    QCOMPARE(boxes.Boxes().last().Text, QString("Нет подключения к COM порту"));

    SelectEntryOf(QString::fromStdString(Device->PortPath()));
    Control<QSpinBox>("LabeledEdit1")->setValue(1);
    PressConnect();
    QVERIFY(ConnectedDown());
    QVERIFY(Model->FetchImage());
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
        auto* list = Control<QComboBox>("ComboBox1");
        list->setCurrentIndex(list->findText('(' + QString::fromStdString(device.PortPath()) + ')'));
        Control<QSpinBox>("LabeledEdit1")->setValue(address);
        PressConnect();
        QVERIFY(ConnectedDown());
    };
    connectTo(*Device, 1);
    QVERIFY(Model->FetchImage());
    QVERIFY(Model->HoldsConnectedDeviceImage());

    connectTo(*Device, 1);
    QVERIFY(Model->HoldsConnectedDeviceImage());
    connectTo(second, 2);
    QVERIFY(!Model->HoldsConnectedDeviceImage());
    QCOMPARE(Model->Origin, ImageOrigin::OtherDevice);
    connectTo(*Device, 1);
    QVERIFY(!Model->HoldsConnectedDeviceImage());
}

QTEST_MAIN(ConnectionPanelTest)
#include "test_connection_panel.moc"
