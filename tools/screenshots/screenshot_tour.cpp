#include "screenshot_tour.h"

#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QModelIndex>
#include <QPushButton>
#include <QScreen>
#include <QTableView>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>

#include <cstdio>
#include <functional>
#include <optional>

#include "config_view/config_diff_dialog.h"
#include "config_view/config_screen.h"
#include "journal_view/journal_screen.h"
#include "model/udz.h"
#include "screen_common/archive_keeper.h"
#include "screen_common/device_operations.h"
#include "screen_common/progress_window.h"
#include "shell/main_screen.h"
#include "shell/program.h"

namespace {

constexpr int SettleMilliseconds = 300;
// A read of the whole image from an unpaced simulator takes seconds; phase 1 of one paced
// at 19,200 bit/s, a minute and a half.
constexpr int OperationMilliseconds = 180000;
// The device of the archive tools/sample/tavrenix-make-archive makes.
constexpr char16_t ArchivedDevice[] = u"Насосная станция №3";
// What the journal table's gap row says (GapText), whatever its times.
const QString GapRowText = QStringLiteral("могли быть перезаписаны");

// The windows of the run the tour walks through.
sShellWindows Windows;

void Settle() {
    QEventLoop settle;
    QTimer::singleShot(SettleMilliseconds, &settle, &QEventLoop::quit);
    settle.exec();
}

// A window manager maximises the windows as on a desktop, a title bar and all; without
// one nothing does, so the window is sized to the screen here. Views lay out their rows
// and scroll bars from timers, so the picture waits for those.
void FillScreen(QWidget* window) {
    Settle();
    const QRect available = window->screen()->availableGeometry();
    if (!window->frameGeometry().contains(available)) {
        window->setGeometry(window->screen()->geometry());
        Settle();
    }
}

bool SaveGrab(QWidget* window, const QDir& folder, const QString& name) {
    FillScreen(window);
    const QString path = folder.filePath(name);
    if (!window->grab().save(path)) {
        std::fprintf(stderr, "tavrenix-screenshots: cannot save %s\n", qPrintable(path));
        return false;
    }
    return true;
}

// The whole screen as the window manager shows it, every window on it: the progress window
// over the screen it works for.
bool SaveScreenGrab(QWidget* window, const QDir& folder, const QString& name) {
    Settle();
    const QString path = folder.filePath(name);
    if (!window->screen()->grabWindow(0).save(path)) {
        std::fprintf(stderr, "tavrenix-screenshots: cannot save %s\n", qPrintable(path));
        return false;
    }
    return true;
}

template <typename T> T* Child(QWidget* window, const char* name) {
    return window->findChild<T*>(name);
}

// Runs the event loop until `condition` holds; false when it still did not after `timeoutMs`.
bool RunEventsUntil(const std::function<bool()>& condition, int timeoutMs = OperationMilliseconds) {
    const QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QEventLoop wait;
        QTimer::singleShot(20, &wait, &QEventLoop::quit);
        wait.exec();
    }
    return true;
}

// A click on a device command returns at once: the operation it started runs beside the
// screens until its end, which the picture waits for.
bool FinishOperation(const char* what) {
    if (RunEventsUntil([] { return !Windows.Operations->Busy(); }))
        return true;
    std::fprintf(stderr, "tavrenix-screenshots: %s did not end\n", what);
    return false;
}

// Chooses the entry of the port list that names `port` (the last entry when empty) and
// presses "Подключено".
bool ConnectTo(const QString& port = QString()) {
    Windows.Main->PortListOpened();
    auto* ports = Child<QComboBox>(Windows.Main, "PortList");
    int entry = ports->count() - 1;
    if (!port.isEmpty()) {
        entry = ports->findText(u'(' + port + u')', Qt::MatchStartsWith);
        if (entry < 0) {
            std::fprintf(stderr, "tavrenix-screenshots: %s is not in the port list\n", qPrintable(port));
            return false;
        }
    }
    ports->setCurrentIndex(entry);
    Child<QToolButton>(Windows.Main, "ConnectedButton")->click();
    return FinishOperation("the connect probe");
}

void SelectBlockRow(int row) {
    auto* blocks = Child<QTableWidget>(Windows.Config, "BlockTable");
    if (blocks && row >= 0 && row < blocks->rowCount()) {
        blocks->setCurrentCell(row, 1);
    }
}

// The list's row of the block with the most signal names: the fullest details.
int RowOfFullestBlock(const TUdz& model) {
    int row = 0;
    int fullestRow = 0;
    int mostNames = -1;
    for (int address = 1; address <= LastBlockAddress; ++address) {
        if (const sUDZNode* node = model.BlockAt(address)) {
            const int names = node->InputCount + node->OutputCount;
            if (names > mostNames) {
                mostNames = names;
                fullestRow = row;
            }
            ++row;
        }
    }
    return fullestRow;
}

// The analysis view over the journal's last three days, the date range on, so that the
// timeline's bars stand apart; the screen is left as it was.
bool SaveAnalysis(const QDir& folder) {
    auto* start = Child<QDateEdit>(Windows.Journal, "StartDatePicker");
    auto* end = Child<QDateEdit>(Windows.Journal, "EndDatePicker");
    auto* range = Child<QToolButton>(Windows.Journal, "DateRangeButton");
    auto* analysis = Child<QToolButton>(Windows.Journal, "AnalysisButton");
    const QDate first = start->date();
    start->setDate(end->date().addDays(-2));
    range->click();
    analysis->click();
    const bool saved = SaveGrab(Windows.Journal, folder, "analysis.png");
    analysis->click();
    range->click();
    start->setDate(first);
    return saved;
}

// "Получить" on the journal screen of a device whose answers come at the line time: once
// phase 1 is in, the journal fills the table behind the progress window, which offers
// "Остановить" while the rest of the image is read. The picture is of the whole screen;
// then "Остановить" ends the read.
bool SaveReadInProgress(const QDir& folder, const QString& pacedPort) {
    if (!ConnectTo(pacedPort))
        return false;
    Windows.Main->EventJournalClicked();
    Child<QPushButton>(Windows.Journal, "FetchButton")->click();
    auto* table = Child<QTableView>(Windows.Journal, "JournalTable");
    const bool inPhase2 = RunEventsUntil([table] {
        return Windows.Progress->StopOffered() &&
               table->model()->rowCount() == Windows.Journal->Model()->Log().Count;
    });
    if (!inPhase2) {
        std::fprintf(stderr, "tavrenix-screenshots: the paced read did not reach its second phase\n");
        Windows.Operations->Cancel();
        return false;
    }
    const bool saved = SaveScreenGrab(Windows.Journal, folder, "read-progress.png");
    // A stop asks nothing, where a cancel would answer with a box.
    Windows.Progress->StopClicked();
    return FinishOperation("the paced read") && saved;
}

// A row of the journal table marked as a new event: its signal cell has a shade.
bool ShowsNewEvent(const QTableView* table) {
    const QAbstractItemModel* rows = table->model();
    for (int row = 0; row < rows->rowCount(); ++row) {
        if (rows->index(row, 2).data(Qt::BackgroundRole).isValid())
            return true;
    }
    return false;
}

// The journal of a device that logs events by itself read, the table at its foot, where the
// newest events are, and "Следить" on: the picture once the next event has joined the table,
// its row marked. Then the watch is ended and the screen left.
bool SaveJournalWatching(const QDir& folder, const QString& livePort) {
    if (!ConnectTo(livePort))
        return false;
    Windows.Main->EventJournalClicked();
    Child<QPushButton>(Windows.Journal, "FetchButton")->click();
    if (!FinishOperation("the live device's read"))
        return false;
    auto* table = Child<QTableView>(Windows.Journal, "JournalTable");
    Settle();
    table->scrollToBottom();
    auto* watch = Child<QToolButton>(Windows.Journal, "WatchButton");
    watch->click();
    if (!watch->isChecked()) {
        std::fprintf(stderr, "tavrenix-screenshots: watching the live device did not start\n");
        return false;
    }
    const bool marked = RunEventsUntil([table] { return ShowsNewEvent(table); }, 60000);
    if (!marked)
        std::fprintf(stderr, "tavrenix-screenshots: no new event came while watching\n");
    const bool saved = marked && SaveGrab(Windows.Journal, folder, "journal-watch.png");
    watch->click();
    Windows.Journal->hide();
    return saved;
}

// Every archive operation of the screens runs beside them; the picture waits for its end.
bool FinishArchiveWork(const char* what) {
    if (RunEventsUntil([] { return !Windows.Archive->Busy(); }))
        return true;
    std::fprintf(stderr, "tavrenix-screenshots: %s did not end\n", what);
    return false;
}

// The row of the journal table that marks a gap, found by its text.
std::optional<QModelIndex> GapRow(const QTableView* table) {
    const QAbstractItemModel* rows = table->model();
    for (int row = 0; row < rows->rowCount(); ++row) {
        for (int column = 0; column < rows->columnCount(); ++column) {
            const QModelIndex cell = rows->index(row, column);
            if (rows->data(cell).toString().contains(GapRowText))
                return cell;
        }
    }
    return std::nullopt;
}

// The journal screen showing the archived device's whole history, scrolled so that its
// gap row stands in the middle, then its analysis with the gap's band on the timeline.
bool SaveArchivedJournal(const QDir& folder) {
    Windows.Main->EventJournalClicked();
    Windows.Journal->ShowArchivedDevice(ArchivedDevice);
    if (!FinishArchiveWork("the archived history's load"))
        return false;
    Settle();
    auto* table = Child<QTableView>(Windows.Journal, "JournalTable");
    const std::optional<QModelIndex> gap = GapRow(table);
    if (!gap) {
        std::fprintf(stderr, "tavrenix-screenshots: the archived journal shows no gap row\n");
        return false;
    }
    table->scrollTo(*gap, QAbstractItemView::PositionAtCenter);
    bool saved = SaveGrab(Windows.Journal, folder, "journal-archive.png");
    auto* analysis = Child<QToolButton>(Windows.Journal, "AnalysisButton");
    analysis->click();
    saved &= SaveGrab(Windows.Journal, folder, "analysis-archive.png");
    analysis->click();
    Windows.Journal->hide();
    return saved;
}

// The configuration screen with the changes view between the archived device's versions 1
// and 2 over it (the renamed output of Н-1), the whole screen as the engineer sees it.
bool SaveConfigurationDiff(const QDir& folder) {
    Windows.Main->ConfigurationClicked();
    Settle();
    auto* view = new TConfigDiffDialog(Windows.Archive, ArchivedDevice, 2, Windows.Config);
    view->setAttribute(Qt::WA_DeleteOnClose);
    view->show();
    if (!FinishArchiveWork("the configuration versions' read"))
        return false;
    view->ChooseVersions(1, 2);
    if (!FinishArchiveWork("the configuration versions' comparison"))
        return false;
    Settle();
    const bool saved = SaveScreenGrab(Windows.Config, folder, "config-diff.png");
    view->close();
    Windows.Config->hide();
    return saved;
}

} // namespace

int RunScreenshotTour(const QDir& folder, const sShellWindows& windows, const QString& pacedPort,
                      const QString& archive, const QString& livePort) {
    Windows = windows;
    // The images the tour reads are the simulator's, not the archived device's: they stay
    // out of the archive, and no naming dialog waits for a click.
    if (Windows.Archive)
        Windows.Archive->SetNameDialog(
            [](QWidget*, const sDeviceNaming&) { return std::optional<std::u16string>(); });
    bool saved = ConnectTo();
    saved &= SaveGrab(Windows.Main, folder, "main.png");
    Windows.Main->EventJournalClicked();
    Child<QPushButton>(Windows.Journal, "FetchButton")->click();
    saved &= FinishOperation("the journal's read");
    saved &= SaveGrab(Windows.Journal, folder, "journal.png");
    saved &= SaveAnalysis(folder);
    Windows.Journal->hide();
    Windows.Main->ConfigurationClicked();
    Child<QPushButton>(Windows.Config, "FetchButton")->click();
    saved &= FinishOperation("the configuration's read");
    SelectBlockRow(1);
    saved &= SaveGrab(Windows.Config, folder, "configuration.png");
    SelectBlockRow(RowOfFullestBlock(*Windows.Journal->Model()));
    saved &= SaveGrab(Windows.Config, folder, "config-blocks.png");
    if (!pacedPort.isEmpty()) {
        Windows.Config->hide();
        saved &= SaveReadInProgress(folder, pacedPort);
    }
    if (!livePort.isEmpty()) {
        Windows.Config->hide();
        saved &= SaveJournalWatching(folder, livePort);
    }
    if (!archive.isEmpty()) {
        saved &= SaveArchivedJournal(folder);
        saved &= SaveConfigurationDiff(folder);
    }
    return saved ? 0 : 1;
}
