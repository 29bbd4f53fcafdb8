#pragma once

#include <QPointer>
#include <QWidget>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "journal_view/journal_table_model.h"
#include "journal_view/shown_journal.h"
#include "model/journal_analysis.h"
#include "model/journal_filter.h"
#include "model/journal_table.h"
#include "model/udz.h"
#include "screen_common/journal_watch.h"

namespace Ui {
class TJournalScreen;
}
class JournalTableModel;
class QGestureEvent;
class QLabel;
class QMessageBox;
class QTimer;
class TArchiveKeeper;
class TDeviceOperations;
struct sArchiveDevice;

// A few seconds: long enough to be seen from across the room, short enough that the next
// event's shade stands alone.
inline constexpr std::chrono::milliseconds DefaultNewEventMarkTime{4000};

// The journal screen: fetches the event journal from the device or an image file, saves
// the image, and shows the journal as a table in date order, optionally limited to a date
// range, with a status line of totals. Instead of the image it can show a device's whole
// history from the archive, with the places where events may have been lost. After a read
// of the connected device it can watch the device's journal ("Следить"), the new events
// joining the table as they come. What is shown comes from the model's journal rules; the
// screen only renders it.
class TJournalScreen : public QWidget {
    Q_OBJECT

  public:
    // Asks the operator for a file; an empty name means the dialog was cancelled.
    using FileDialog = std::function<QString(QWidget* parent)>;

    explicit TJournalScreen(QWidget* owner = nullptr);
    ~TJournalScreen() override;

    void SetModel(TUdz* model);
    TUdz* Model() const { return Udz; }
    // The device operations "Получить" and "Продолжить чтение" run through, on the model
    // set; without them the screen reads no device.
    void SetDeviceOperations(TDeviceOperations* operations);
    // The archive whose devices' histories the source choice offers (journal_screen_archive.cpp);
    // without it the screen shows the image alone.
    void SetArchiveKeeper(TArchiveKeeper* keeper);
    // The watch "Следить" runs (journal_screen_watch.cpp); without it the button stays off.
    void SetJournalWatch(TJournalWatch* watch);
    // How often the watch looks at the device (tests look more often).
    void SetWatchInterval(std::chrono::milliseconds interval) { WatchInterval = interval; }
    // How long a new event's row keeps its shade.
    void SetNewEventMarkTime(std::chrono::milliseconds time) { NewEventMarkTime = time; }

    // The source choice: "Архив: <device>" (false when the archive has no such device
    // listed), and "Образ". The history is loaded beside the screen, through the keeper.
    bool ShowArchivedDevice(const std::u16string& device);
    void ShowImageJournal();
    // The device whose history is shown, or nothing while the image is.
    const std::optional<std::u16string>& ArchivedDevice() const { return ShownDevice; }

    // The open, save and export dialogs (file_dialogs.h), replaceable (tests script them).
    // Both saves ask before replacing a file.
    void SetOpenDialog(FileDialog dialog) { OpenDialog = std::move(dialog); }
    void SetSaveDialog(FileDialog dialog) { SaveDialog = std::move(dialog); }
    void SetExportDialog(FileDialog dialog) { ExportDialog = std::move(dialog); }
    void SetReportDialog(FileDialog dialog) { ReportDialog = std::move(dialog); }

    void FitToScreen();
    void RefreshOnShow();
    void PlaceControls();
    void BackClicked();

    void FetchClicked();
    // "Продолжить чтение": the whole-image read that was stopped, cancelled or failed goes on
    // from where it ended.
    void ContinueClicked();
    void SaveClicked();
    void OpenFileClicked();
    void ExportCsvClicked();
    // "Следить" pressed or released.
    void WatchClicked();

    void AscendingClicked();
    void DescendingClicked();
    void DateRangeClicked();
    void StartDateChanged();
    void EndDateChanged();

    void FillJournalTable();
    void ShowJournalStatus();

    // The analysis view and the report (journal_screen_analysis.cpp).
    void AnalysisClicked();
    void ReportClicked();
    // Selects the journal table's rows of these events (their places in the journal shown,
    // as the analysis numbers them; -1: none) and shows the journal table there.
    void SelectEventRows(int32_t startEvent, int32_t stopEvent);

    void PlaceActionBar();
    // -1 toggles the action bar, 0 hides it, any other value shows it and brings it to front.
    void ShowActionBar(int mode);
    void KeyPressed(int key);
    void ToggleActionBar();
    void GesturePerformed();

    // The text of status panel 0, 1 or 2.
    QString StatusPanelText(int panel) const;
    // The name the CSV export offers: the journal's source (the image file or the port)
    // and today's date.
    QString SuggestedCsvName() const;
    QString SuggestedReportName() const;

  protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void SetDesignFonts();
    void SetUpJournalTable();
    void SetUpStatusLine();
    void SetPictures();
    void ConnectHandlers();
    void ScaleDesignLengths();

    void PlaceStatusLine();
    void PlaceContent();
    void PlaceSourceChoice();
    bool IsFirstReceiverOfKey(QObject* watched) const;
    void HandleGestures(QGestureEvent* event);

    // With a model, and no device operation running: the device and file commands are
    // there only then.
    bool Idle() const;
    // The device and file commands are there only while no device operation runs, and
    // "Продолжить чтение" only with a read to continue.
    void EnableCommands();
    void ShowDecodedLog();
    // Makes `journal` the one the table, the status line, the filters and the analysis read.
    void ShowJournal(sShownJournal journal);
    void ShowNoJournal();
    // At the end of a read: the journal it left, whether read whole, in part or not at all.
    void ShowReadJournal();
    void SetPickersToJournal();
    LogOrder CurrentOrder() const;
    std::optional<sLogRange> CurrentRange() const;
    std::vector<int> ShownRows() const;
    void ShowBlankRow();
    void WriteColumnTitles();
    void FillRows(const std::vector<int>& rows);
    void SpanGapRows();
    void SetStatusPanels(const sLogStatus& status);
    QString JournalSourceName() const;

    // Watching the connected device's journal (journal_screen_watch.cpp).
    void SetUpWatch();
    // The watch can start: the connected device's image read, its journal shown, nothing
    // running.
    bool CanWatch() const;
    void EnableWatch();
    // Ends the watch, if it runs; before a new read, and when the screen is left.
    void StopWatching();
    void WatchStopped();
    void ShowWatchedJournal();
    void ShowRereadJournal();
    void SayJournalReread();
    void MarkNewEvents(const std::vector<sFollowedEvent>& events);
    void UnmarkOldEvents();
    // Where the table stands, to stand there again once it shows the journal anew.
    struct sTablePlace {
        // The end of the table the newest events come to is in view: the view follows them.
        bool AtNewestEnd = false;
        // The event in the top line, and the scroll bar's value.
        std::optional<sMarkedEvent> TopEvent;
        int Scrolled = 0;
    };
    sTablePlace TablePlace() const;
    void StandAt(const sTablePlace& place);

    // The analysis view, the filters and the report (journal_screen_analysis.cpp).
    void SetUpAnalysis();
    sLogFilter CurrentFilter() const;
    std::optional<sAnalysisRange> CurrentAnalysisRange() const;
    sJournalAnalysis AnalyseShownJournal() const;
    void FollowShownRows(const std::vector<int>& rows);
    void ShowFilteredStatus(const std::vector<int>& rows);
    void RefreshAnalysis();
    void ShowAnalysisView(bool show);

    // The source choice and the archived histories (journal_screen_archive.cpp).
    void SetUpSourceChoice();
    void SourceChosen(int index);
    void ListArchivedDevices();
    void ShowArchivedDevices(const std::vector<sArchiveDevice>& devices);
    void LoadArchivedDevice(const std::u16string& device);
    void LoadArchivedHistory(const std::u16string& device, const std::optional<sLogRange>& range,
                             uint32_t request);
    void ChooseImageSource();
    int SourceIndexOf(const std::u16string& device) const;

    std::unique_ptr<Ui::TJournalScreen> ui;
    std::array<QLabel*, 3> StatusPanels{};
    TUdz* Udz = nullptr;
    TDeviceOperations* Operations = nullptr;
    TArchiveKeeper* Keeper = nullptr;
    // Kept by the program; a watch destroyed first is no longer used.
    QPointer<TJournalWatch> Watch;
    std::chrono::milliseconds WatchInterval = DefaultWatchInterval;
    std::chrono::milliseconds NewEventMarkTime = DefaultNewEventMarkTime;
    // The events marked as new, each until its time is up.
    struct sNewEventMark {
        sMarkedEvent Event;
        std::chrono::steady_clock::time_point Until;
    };
    std::vector<sNewEventMark> NewEventMarks;
    QTimer* MarkTimer = nullptr;
    // The notice of a journal read again whole, while it is open.
    QPointer<QMessageBox> RereadNotice;
    // The model's image change the table shows; another screen may load another image.
    uint32_t ShownImageChanges = 0;
    // What the table shows, and how many journals it has shown (0: none yet).
    sShownJournal Shown;
    uint32_t ShownJournals = 0;
    // The table's cells, made from Shown and the lines the table shows of it.
    JournalTableModel* Cells = nullptr;
    // The device whose history is shown; nothing while the image is.
    std::optional<std::u16string> ShownDevice;
    // Each history asked for is numbered: only the latest one asked is shown.
    uint32_t HistoryRequests = 0;
    FileDialog OpenDialog;
    FileDialog SaveDialog;
    FileDialog ExportDialog;
    FileDialog ReportDialog;
    // The status line shows the filtered rows rather than the whole journal.
    bool StatusFollowsFilter = false;
    // What the analysis view was made from: the journal shown and the date range.
    struct sAnalysedJournal {
        uint32_t Journal = 0;
        std::optional<sAnalysisRange> Range;
        bool operator==(const sAnalysedJournal& other) const {
            const auto bounds = [](const std::optional<sAnalysisRange>& r) {
                return r ? std::pair{r->First, r->Last} : std::pair<LogMilliseconds, LogMilliseconds>{0, -1};
            };
            return Journal == other.Journal && Range.has_value() == other.Range.has_value() &&
                   bounds(Range) == bounds(other.Range);
        }
    };
    std::optional<sAnalysedJournal> Analysed;
};
