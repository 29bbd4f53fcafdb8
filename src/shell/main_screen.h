#pragma once

#include <QWidget>

#include <functional>
#include <memory>

#include "link/line_settings.h"
#include "shell/port_list.h"

class QButtonGroup;
class TArchiveKeeper;
class TDeviceOperations;
class TJournalScreen;
class TProgressWindow;
class TConfigScreen;
class TMBus;
class TUdz;
struct sFoundDevice;
struct sPortCtrl;
struct sScanOutcome;

namespace Ui {
class TMainScreen;
}

// The main tile screen: the connection panel and the tiles that open the journal and
// the configuration screens.
class TMainScreen : public QWidget {
    Q_OBJECT

  public:
    TMainScreen(TMBus& link, TUdz& model, QWidget* parent = nullptr);
    ~TMainScreen() override;

    // The windows the main screen opens and the device operations it probes and scans the
    // bus through; a screen not given is not opened, and without operations no device is
    // reached.
    void SetScreens(TJournalScreen* journal, TConfigScreen* configuration, TDeviceOperations* operations);

    // The journal archive the reads go to: "Архив…" sets it, and every connect and
    // disconnect makes the next image's device be named anew. Without one, "Архив…" is off.
    void SetArchiveKeeper(TArchiveKeeper* keeper);

    // Where the port list takes the machine's ports from; the system's list by default.
    void SetMachinePorts(PortSource source);

    void SetUp();
    void EventJournalClicked();
    void FaultJournalClicked();
    void ConfigurationClicked();
    void ScrollBoxResized();
    void PortListOpened();
    void ConnectClicked();
    void DisconnectClicked();
    // "Найти устройство": the bus scan of the port chosen, with the progress window; the
    // panel is filled with the first device found.
    void FindDeviceClicked();
    // "Архив…": the archive's settings dialog.
    void ArchiveSettingsClicked();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    void PresetConnectionPanel();
    void ShowVersion();
    void EnableTouchPanning();
    void ConnectTiles();
    void OpenJournalScreen();
    void ShowConnected(bool connected);
    // Under "Авто" the item says while connected whether the probe heard the line echo.
    void ShowEchoNoticed();
    void FitScrollContents();

    // Typed port entries (network gateways, paths the system does not list).
    void SetUpTypedEntries();
    void PortListTyped();
    QStringList ListedEntries() const;
    // The port the list's text names; empty for the placeholder and for no text.
    QString ChosenPortName() const;
    void ShowLineSettingsInUse();
    void RememberConnectedEntry();

    // Finding the device on the bus.
    void FillFromFoundDevice(const sFoundDevice& device);
    bool ShowsConnectedDevice() const;
    sLineSettings ChosenLine() const;
    void ReportNoDeviceFound(int result);
    void ScanEnded(const sScanOutcome& outcome);
    void ProbeEnded(int result, const std::string& portName, const sPortCtrl& before);
    // The connection panel takes no change while a device operation runs: the operation
    // reads the device it shows.
    void EnableConnectionPanel(bool busy);

    std::unique_ptr<Ui::TMainScreen> ui;
    TMBus& Link;
    TUdz& Model;
    PortSource MachinePortSource;
    QButtonGroup* SpeedChoice;
    QButtonGroup* ParityChoice;
    QButtonGroup* StopBitsChoice;
    QButtonGroup* EchoModeChoice; // indexed by EchoMode
    QButtonGroup* ConnectionButtons;
    TJournalScreen* JournalScreen = nullptr;
    TConfigScreen* ConfigScreen = nullptr;
    TDeviceOperations* Operations = nullptr;
    TArchiveKeeper* Archive = nullptr;
};

// "Tavrenix 1.4.0": the header's tooltip.
QString VersionText();
