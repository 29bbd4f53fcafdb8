#include "shell/main_screen.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QCompleter>
#include <QGroupBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QScroller>
#include <QSignalBlocker>
#include <QTimer>

#include "config_view/config_screen.h"
#include "journal_view/journal_screen.h"
#include "link/bus_scan.h"
#include "link/line_settings.h"
#include "link/mbus.h"
#include "link/network_entry.h"
#include "model/port_fault_text.h"
#include "model/result_text.h"
#include "model/udz.h"
#include "screen_common/archive_keeper.h"
#include "screen_common/archive_settings_dialog.h"
#include "screen_common/device_operations.h"
#include "screen_common/error_box.h"
#include "screen_common/fonts.h"
#include "screen_common/pictures.h"
#include "screen_common/scaling.h"
#include "shell/application.h"
#include "shell/connect_failure.h"
#include "shell/device_search.h"
#include "shell/recent_entries.h"
#include "tavrenix_version.h"
#include "ui_main_screen.h"

namespace {

// Room left below the connection panel and the tile group inside the scroll box.
constexpr int GroupBottomMargin = 10;
// Room right of "Архив…" in the header, as in the design.
constexpr int HeaderRightMargin = 20;
// How often "Отключено" looks again whether a poll it ended is over.
constexpr int PollEndCheckMs = 10;

const QString ErrorCaptionText = QStringLiteral("Ошибка");
const QString ConnectFailedText = QStringLiteral("Ошибка установки соединения");
const QString EchoAutoText = QStringLiteral("Авто");
const QString EchoAutoNoticedText = QStringLiteral("Авто: есть");
const QString NoDeviceFoundText = QStringLiteral("Устройство не найдено");

// The item index of a radio group is the index of its checked button.
QButtonGroup* IndexedChoice(QGroupBox* group) {
    auto* choice = new QButtonGroup(group);
    int index = 0;
    for (QRadioButton* button : group->findChildren<QRadioButton*>(Qt::FindDirectChildrenOnly)) {
        choice->addButton(button, index++);
    }
    return choice;
}

void SelectIndex(QButtonGroup* choice, int index) {
    if (QAbstractButton* button = choice->button(index)) {
        button->setChecked(true);
    }
}

template <typename Screen> void OpenScreen(Screen* screen, TUdz& model, TDeviceOperations* operations) {
    if (!screen) {
        return;
    }
    screen->SetModel(&model);
    screen->SetDeviceOperations(operations);
    screen->showMaximized();
    screen->raise();
    screen->activateWindow();
}

} // namespace

TMainScreen::TMainScreen(TMBus& link, TUdz& model, QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::TMainScreen>()), Link(link), Model(model),
      MachinePortSource([] { return MachinePorts(); }) {
    ui->setupUi(this);
    ApplyFontPixelSizes(this);
    SpeedChoice = IndexedChoice(ui->SpeedGroup);
    ParityChoice = IndexedChoice(ui->ParityGroup);
    StopBitsChoice = IndexedChoice(ui->StopBitsGroup);
    EchoModeChoice = IndexedChoice(ui->EchoChoice);
    ConnectionButtons = new QButtonGroup(this);
    ConnectionButtons->addButton(ui->ConnectedButton);
    ConnectionButtons->addButton(ui->DisconnectedButton);
    EnableTouchPanning();
    ConnectTiles();
    connect(ui->PortList, &TDropDownComboBox::DropDown, this, &TMainScreen::PortListOpened);
    connect(ui->ConnectedButton, &QToolButton::clicked, this, &TMainScreen::ConnectClicked);
    connect(ui->DisconnectedButton, &QToolButton::clicked, this, &TMainScreen::DisconnectClicked);
    connect(ui->FindDeviceButton, &QToolButton::clicked, this, &TMainScreen::FindDeviceClicked);
    connect(ui->ArchiveSettingsButton, &QToolButton::clicked, this, &TMainScreen::ArchiveSettingsClicked);
    ui->ArchiveSettingsButton->setEnabled(false);
    SetUpTypedEntries();
    SetUp();
}

TMainScreen::~TMainScreen() = default;

void TMainScreen::SetScreens(TJournalScreen* journal, TConfigScreen* configuration,
                             TDeviceOperations* operations) {
    JournalScreen = journal;
    ConfigScreen = configuration;
    if (Operations)
        Operations->disconnect(this);
    Operations = operations;
    if (Operations)
        connect(Operations, &TDeviceOperations::BusyChanged, this, &TMainScreen::EnableConnectionPanel);
}

void TMainScreen::SetArchiveKeeper(TArchiveKeeper* keeper) {
    Archive = keeper;
    ui->ArchiveSettingsButton->setEnabled(Archive != nullptr);
}

void TMainScreen::ArchiveSettingsClicked() {
    if (Archive)
        EditArchiveSettings(this, *Archive);
}

void TMainScreen::EnableConnectionPanel(bool busy) {
    ui->ConnectionGroup->setEnabled(!busy);
    if (busy)
        QApplication::setOverrideCursor(Qt::BusyCursor);
    else
        QApplication::restoreOverrideCursor();
}

void TMainScreen::SetMachinePorts(PortSource source) {
    MachinePortSource = std::move(source);
}

void TMainScreen::SetUp() {
    // The main window's title is what the window list shows for the program.
    setWindowTitle(QString::fromUtf8(ApplicationTitle));
    PresetConnectionPanel();
    ShowVersion();
    Model.SetBus(&Link);
    ApplyScreenScaling(this);
}

// The header names the program; held under the pointer it says which version runs.
void TMainScreen::ShowVersion() {
    const QString version = VersionText();
    ui->HeaderPanel->setToolTip(version);
    ui->HeaderLabel->setToolTip(version);
}

// The link's presets and address range, whatever the form was drawn with.
void TMainScreen::PresetConnectionPanel() {
    SelectIndex(SpeedChoice, PresetSpeedIndex);
    SelectIndex(ParityChoice, PresetParityIndex);
    SelectIndex(StopBitsChoice, PresetStopBitsIndex);
    SelectIndex(EchoModeChoice, static_cast<int>(PresetEchoMode));
    ui->AddressEdit->SetAddressRange(AddressMin, AddressMax);
    ui->AddressEdit->setValue(PresetAddress);
}

void TMainScreen::EnableTouchPanning() {
    QWidget* viewport = ui->ScrollBox->viewport();
    QScroller::grabGesture(viewport, QScroller::TouchGesture);
    QScrollerProperties properties = QScroller::scroller(viewport)->scrollerProperties();
    properties.setScrollMetric(QScrollerProperties::VerticalOvershootPolicy,
                               QScrollerProperties::OvershootAlwaysOff);
    QScroller::scroller(viewport)->setScrollerProperties(properties);
    viewport->installEventFilter(this);
}

// A tile opens its screen from its picture and from its caption strip alike.
void TMainScreen::ConnectTiles() {
    for (QWidget* journalTile : std::initializer_list<QWidget*>{
             ui->EventJournalPicture, ui->OverviewPicture, ui->EventJournalCaption, ui->EventJournalLabel}) {
        OnPictureClick(journalTile, [this] { EventJournalClicked(); });
    }
    OnPictureClick(ui->FaultJournalPicture, [this] { FaultJournalClicked(); });
    for (QWidget* configurationTile : std::initializer_list<QWidget*>{
             ui->ConfigurationPicture, ui->ConfigurationCaption, ui->ConfigurationLabel}) {
        OnPictureClick(configurationTile, [this] { ConfigurationClicked(); });
    }
    for (QWidget* caption :
         std::initializer_list<QWidget*>{ui->EventJournalCaption, ui->EventJournalLabel,
                                         ui->ConfigurationCaption, ui->ConfigurationLabel}) {
        caption->setCursor(Qt::PointingHandCursor);
    }
}

bool TMainScreen::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ui->ScrollBox->viewport() && event->type() == QEvent::Resize) {
        ScrollBoxResized();
    }
    return QWidget::eventFilter(watched, event);
}

void TMainScreen::EventJournalClicked() {
    OpenJournalScreen();
}

void TMainScreen::FaultJournalClicked() {
    OpenJournalScreen();
}

void TMainScreen::OpenJournalScreen() {
    OpenScreen(JournalScreen, Model, Operations);
}

void TMainScreen::ConfigurationClicked() {
    OpenScreen(ConfigScreen, Model, Operations);
}

void TMainScreen::ScrollBoxResized() {
    const int height = ui->ScrollBox->viewport()->height() - GroupBottomMargin;
    ui->ConnectionGroup->resize(ui->ConnectionGroup->width(), height);
    ui->TilesGroup->resize(ui->TilesGroup->width(), height);
    FitScrollContents();
}

// The content spans the viewport's height and is as wide as the visible groups need, so
// the operator pans horizontally only when they do not fit.
void TMainScreen::FitScrollContents() {
    QWidget* contents = ui->ScrollContents;
    const QWidget* viewport = ui->ScrollBox->viewport();
    const int neededWidth = contents->childrenRect().right() + 1 + ui->ConnectionGroup->x();
    contents->resize(std::max(viewport->width(), neededWidth), viewport->height());
}

void TMainScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    ui->HeaderPanel->setGeometry(0, 0, width(), ui->HeaderPanel->height());
    QWidget* settings = ui->ArchiveSettingsButton;
    settings->move(width() - settings->width() - ScaledLength(HeaderRightMargin, ScreenDivisor(this)),
                   settings->y());
    ui->ScrollBox->setGeometry(0, ui->HeaderPanel->height(), width(), height() - ui->HeaderPanel->height());
}

// Closing the main window under a running operation would end the run with it unseen:
// the request cancels it instead, and the window stays.
void TMainScreen::closeEvent(QCloseEvent* event) {
    if (Operations && Operations->Busy()) {
        Operations->Cancel();
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
    if (event->isAccepted()) {
        QApplication::quit();
    }
}

// The list is rebuilt on every opening; the port chosen stays chosen while it is still
// listed, so that opening and dismissing the list changes nothing. A port typed that is
// not listed stays as typed.
void TMainScreen::PortListOpened() {
    const QString text = ui->PortList->currentText();
    const bool wasListed = ui->PortList->findText(text) >= 0;
    const QString chosenPort = ChosenPortName();
    const QStringList entries = PortListEntries(AvailablePorts(MachinePortSource));
    qsizetype chosen = -1;
    for (qsizetype i = 0; i < entries.size() && !chosenPort.isEmpty(); ++i) {
        if (PortNameOfEntry(entries[i]) == chosenPort) {
            chosen = i;
            break;
        }
    }
    const bool typed = chosen < 0 && !wasListed && !chosenPort.isEmpty();
    {
        const QSignalBlocker quiet(ui->PortList);
        ui->PortList->setUpdatesEnabled(false);
        ui->PortList->clear();
        ui->PortList->addItems(entries);
        ui->PortList->setCurrentIndex(static_cast<int>(std::max<qsizetype>(chosen, 0)));
        if (typed) {
            ui->PortList->setEditText(text);
        }
        ui->PortList->setUpdatesEnabled(true);
    }
    ShowLineSettingsInUse();
}

QStringList TMainScreen::ListedEntries() const {
    QStringList entries;
    for (int i = 0; i < ui->PortList->count(); ++i) {
        entries.append(ui->PortList->itemText(i));
    }
    return entries;
}

// What the box shows is what is connected to: a listed entry's port, or the text typed.
QString TMainScreen::ChosenPortName() const {
    const QString text = ui->PortList->currentText();
    if (text == NoPortEntry) {
        return {};
    }
    return PortNameOfText(text, ListedEntries());
}

// A gateway's line is the gateway's business: its speed, parity and stop bits are not ours
// to choose.
void TMainScreen::ShowLineSettingsInUse() {
    const bool serialLine = !IsNetworkEntry(ChosenPortName().toStdString());
    for (QGroupBox* group : {ui->SpeedGroup, ui->ParityGroup, ui->StopBitsGroup}) {
        group->setEnabled(serialLine);
    }
}

void TMainScreen::ConnectClicked() {
    // The panel is disabled while an operation runs: it works on the link's settings.
    if (Operations && Operations->Busy()) {
        return;
    }
    const std::string portName = ChosenPortName().toStdString();
    if (portName.empty() || !Operations) {
        ShowConnected(false);
        return;
    }
    int address = 0;
    if (!ui->AddressEdit->Address(&address)) {
        ShowErrorBox(this, ErrorCaptionText, ui->AddressEdit->RangeText());
        ShowConnected(false);
        return;
    }
    const sPortCtrl before = Link.Port();
    if (!Operations->Probe(portName, ChosenLine(), address, static_cast<EchoMode>(EchoModeChoice->checkedId()),
                           [this, portName, before](int result) { ProbeEnded(result, portName, before); })) {
        ShowConnected(Link.Port().Connected);
    }
}

void TMainScreen::ProbeEnded(int result, const std::string& portName, const sPortCtrl& before) {
    // A probe the operator cancelled (closing the main window under it) failed for no
    // reason of the device's.
    if (result != ResultOk && Link.LastProbeFault() == LinkFault::Cancelled) {
        ShowConnected(false);
        return;
    }
    if (result != ResultOk) {
        // The system's reason for a port that would not open (no such device, no access
        // without the dialout group, taken by another program) under the panel's own text,
        // and what the port doctor finds in the way, with the fix; for a device that did not
        // answer, what to change.
        ShowErrorBox(this, ErrorCaptionText, ConnectFailedText, ConnectFailureDetails(Link, result, portName));
    } else {
        RememberConnectedEntry();
        // Each connection may reach another device: its images are named anew.
        if (Archive)
            Archive->ForgetConnectedDevice();
        if (Link.Port().PortName != before.PortName || Link.Port().Address != before.Address) {
            Model.ConnectedDeviceChanged();
        }
    }
    ShowConnected(result == ResultOk);
}

void TMainScreen::ShowEchoNoticed() {
    const bool noticed = Link.Port().Connected && Link.Port().Echo == EchoMode::Auto && Link.Port().EchoOn;
    EchoModeChoice->button(static_cast<int>(EchoMode::Auto))
        ->setText(noticed ? EchoAutoNoticedText : EchoAutoText);
}

void TMainScreen::DisconnectClicked() {
    if (Operations && Operations->Busy()) {
        return;
    }
    // A poll of the journal watched may still be ending on its own thread: the link is let
    // go once it has, never under it.
    if (Operations && Operations->Polling()) {
        Operations->InterruptPoll();
        QTimer::singleShot(PollEndCheckMs, this, &TMainScreen::DisconnectClicked);
        return;
    }
    ShowConnected(false);
}

// "Отключено" down means no device to read from: the link refuses reads until the next
// successful connect, whatever put the button down (the operator, a failed probe, no port).
void TMainScreen::ShowConnected(bool connected) {
    (connected ? ui->ConnectedButton : ui->DisconnectedButton)->setChecked(true);
    if (!connected) {
        Link.Disconnect();
        if (Archive)
            Archive->ForgetConnectedDevice();
    }
    ShowEchoNoticed();
}

QString VersionText() {
    return QStringLiteral("Tavrenix %1").arg(QString::fromUtf8(TavrenixVersion));
}

// --- Typed port entries -------------------------------------------------------------

// The operator may type a port the list does not show: a gateway's network entry, or a
// path. The entries listed that contain what is typed are offered under it as it grows.
void TMainScreen::SetUpTypedEntries() {
    ui->PortList->setEditable(true);
    ui->PortList->setInsertPolicy(QComboBox::NoInsert);
    QCompleter* completer = ui->PortList->completer();
    completer->setCompletionMode(QCompleter::PopupCompletion);
    completer->setFilterMode(Qt::MatchContains);
    completer->setCaseSensitivity(Qt::CaseInsensitive);
    connect(ui->PortList, &TDropDownComboBox::Typing, this, &TMainScreen::PortListTyped);
    connect(ui->PortList, &QComboBox::currentTextChanged, this, &TMainScreen::ShowLineSettingsInUse);
}

// Typing starts over a listed entry: the list is rebuilt first, so that what is offered
// under the text is what the machine has now; typing over the placeholder replaces it. The
// rebuild sets the text anew, which drops the selection and the cursor: they are put back,
// so that what is typed over a selection replaces it, as in any text box.
void TMainScreen::PortListTyped() {
    const QString text = ui->PortList->currentText();
    if (ui->PortList->findText(text) < 0) {
        return;
    }
    QLineEdit* edit = ui->PortList->lineEdit();
    const int selectionStart = edit->selectionStart();
    const int selectionEnd = edit->selectionEnd();
    const int cursor = edit->cursorPosition();
    PortListOpened();
    if (text == NoPortEntry) {
        ui->PortList->clearEditText();
    } else if (edit->text() != text) {
        edit->end(false); // the entry now reads otherwise (described anew): type on after it
    } else if (selectionStart < 0) {
        edit->setCursorPosition(cursor);
    } else {
        edit->setSelection(selectionStart, selectionEnd - selectionStart);
    }
}

// A gateway connected through is offered in the list from now on, in later runs too.
void TMainScreen::RememberConnectedEntry() {
    if (IsNetworkEntry(Link.Port().PortName)) {
        RememberNetworkEntry(QString::fromStdString(Link.Port().PortName));
    }
}

// --- Finding the device on the bus ------------------------------------------------------

void TMainScreen::FindDeviceClicked() {
    const std::string portName = ChosenPortName().toStdString();
    if (portName.empty() || !Operations) {
        return;
    }
    const sScanPlan plan = PanelScanPlan(portName, SpeedChoice->checkedId(), ParityChoice->checkedId(),
                                         StopBitsChoice->checkedId());
    Operations->Scan(plan, ScanText, [this](const sScanOutcome& outcome) { ScanEnded(outcome); });
}

void TMainScreen::ScanEnded(const sScanOutcome& outcome) {
    if (!outcome.Found.empty()) {
        FillFromFoundDevice(outcome.Found.front());
        // The panel now shows the device found: a connection to another one ends, or the
        // reads would go on to a device the panel no longer shows.
        if (Link.Port().Connected && !ShowsConnectedDevice()) {
            ShowConnected(false);
        }
    } else if (!outcome.Cancelled) {
        ReportNoDeviceFound(outcome.Result);
    }
}

// Through a gateway the line settings are the gateway's: only the address is the device's.
void TMainScreen::FillFromFoundDevice(const sFoundDevice& device) {
    ui->AddressEdit->setValue(device.Address);
    if (!device.OverNetwork) {
        SelectIndex(SpeedChoice, device.SpeedIndex);
        SelectIndex(ParityChoice, device.ParityIndex);
        SelectIndex(StopBitsChoice, device.StopBitsIndex);
    }
}

// The port, the address and (on a serial line) the line settings shown are those the
// connection was made with.
bool TMainScreen::ShowsConnectedDevice() const {
    const sPortCtrl& connected = Link.Port();
    int address = 0;
    if (ChosenPortName().toStdString() != connected.PortName || !ui->AddressEdit->Address(&address) ||
        address != connected.Address) {
        return false;
    }
    return IsNetworkEntry(connected.PortName) || ChosenLine() == connected.Line;
}

// The line at the positions checked; with one not checked, a speed no port opens at.
sLineSettings TMainScreen::ChosenLine() const {
    return LineAtPanelPositions(SpeedChoice->checkedId(), ParityChoice->checkedId(),
                                StopBitsChoice->checkedId())
        .value_or(sLineSettings{.BitsPerSecond = 0});
}

// A port that would not open or went away is said with its reason (the network's own words
// for a gateway) under the result's message.
void TMainScreen::ReportNoDeviceFound(int result) {
    if (result == ResultOk) {
        ShowErrorBox(this, ErrorCaptionText, NoDeviceFoundText);
        return;
    }
    ShowErrorBox(this, ErrorCaptionText, ToQString(ResultMessage(result)),
                 QString::fromStdString(PortFaultText(Link)));
}
