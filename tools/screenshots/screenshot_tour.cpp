#include "screenshot_tour.h"

#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QEventLoop>
#include <QPushButton>
#include <QScreen>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>

#include <cstdio>

#include "config_view/config_screen.h"
#include "journal_view/journal_screen.h"
#include "model/udz.h"
#include "shell/main_screen.h"
#include "shell/program.h"

namespace {

constexpr int SettleMilliseconds = 300;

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

template <typename T> T* Child(QWidget* window, const char* name) {
    return window->findChild<T*>(name);
}

void ConnectToLastPort() {
    Windows.Main->PortListOpened();
    auto* ports = Child<QComboBox>(Windows.Main, "PortList");
    ports->setCurrentIndex(ports->count() - 1);
    Child<QToolButton>(Windows.Main, "ConnectedButton")->click();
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

} // namespace

int RunScreenshotTour(const QDir& folder, const sShellWindows& windows) {
    Windows = windows;
    bool saved = true;
    ConnectToLastPort();
    saved &= SaveGrab(Windows.Main, folder, "main.png");
    Windows.Main->EventJournalClicked();
    Child<QPushButton>(Windows.Journal, "FetchButton")->click();
    saved &= SaveGrab(Windows.Journal, folder, "journal.png");
    saved &= SaveAnalysis(folder);
    Windows.Journal->hide();
    Windows.Main->ConfigurationClicked();
    Child<QPushButton>(Windows.Config, "FetchButton")->click();
    SelectBlockRow(1);
    saved &= SaveGrab(Windows.Config, folder, "configuration.png");
    SelectBlockRow(RowOfFullestBlock(*Windows.Journal->Model()));
    saved &= SaveGrab(Windows.Config, folder, "config-blocks.png");
    return saved ? 0 : 1;
}
