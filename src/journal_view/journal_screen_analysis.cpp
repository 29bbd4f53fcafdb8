// The journal screen's analysis view, its filters and its report: the parts of the screen
// that turn the journal into answers. The rules are the model's (journal_analysis.h,
// journal_filter.h); the screen picks what to ask and shows the answer.

#include "journal_view/journal_screen.h"

#include "ui_journal_screen.h"

#include <QDate>
#include <QItemSelection>

#include "journal_view/analysis_view.h"
#include "journal_view/journal_filters_bar.h"
#include "journal_view/journal_table_model.h"
#include "report/journal_report.h"
#include "screen_common/error_box.h"

void TJournalScreen::SetUpAnalysis() {
    ui->JournalAnalysis->hide();
    connect(ui->AnalysisButton, &QToolButton::clicked, this, &TJournalScreen::AnalysisClicked);
    connect(ui->ReportButton, &QPushButton::clicked, this, &TJournalScreen::ReportClicked);
    connect(ui->FiltersBar, &JournalFiltersBar::FilterChanged, this, &TJournalScreen::FillJournalTable);
    connect(ui->JournalAnalysis, &AnalysisView::RunChosen, this, &TJournalScreen::SelectEventRows);
}

sLogFilter TJournalScreen::CurrentFilter() const {
    return ui->FiltersBar->Filter();
}

// The analysis follows the table's date range, the same days.
std::optional<sAnalysisRange> TJournalScreen::CurrentAnalysisRange() const {
    if (!ui->DateRangeButton->isChecked()) {
        return std::nullopt;
    }
    const auto date = [](const QDate& d) { return sCalendarDate{d.year(), d.month(), d.day()}; };
    return sAnalysisRange::Days(date(ui->StartDatePicker->date()), date(ui->EndDatePicker->date()));
}

// The journal the screen shows, analysed within the screen's date range.
sJournalAnalysis TJournalScreen::AnalyseShownJournal() const {
    if (ShownJournals == 0) {
        return {};
    }
    return AnalyseJournal(Shown.Journal, CurrentAnalysisRange());
}

// After the table changed: the status line and the analysis follow what is shown.
void TJournalScreen::FollowShownRows(const std::vector<int>& rows) {
    ShowFilteredStatus(rows);
    RefreshAnalysis();
}

// With a filter the totals count the rows shown; without one the status line describes
// the whole journal, as it did after the retrieval.
void TJournalScreen::ShowFilteredStatus(const std::vector<int>& rows) {
    if (CurrentFilter().Active() && ShownJournals != 0) {
        SetStatusPanels(ShownLogStatus(std::span<const sLogRecord>(Shown.Rows), rows));
        StatusFollowsFilter = true;
    } else if (StatusFollowsFilter) {
        StatusFollowsFilter = false;
        ShowJournalStatus();
    }
}

// The analysis is made again only when the journal or the range changed, so that the
// timeline keeps its zoom while the order or the filters change.
void TJournalScreen::RefreshAnalysis() {
    if (!ui->AnalysisButton->isChecked()) {
        return;
    }
    const sAnalysedJournal now{ShownJournals, CurrentAnalysisRange()};
    if (Analysed && *Analysed == now) {
        return;
    }
    Analysed = now;
    ui->JournalAnalysis->ShowAnalysis(AnalyseShownJournal());
    // An image has none; an archived history its own, banded on the timeline.
    ui->JournalAnalysis->SetGaps(Shown.Gaps);
}

void TJournalScreen::AnalysisClicked() {
    ShowAnalysisView(ui->AnalysisButton->isChecked());
}

// The analysis takes the place of the journal table; the filters belong to the table.
void TJournalScreen::ShowAnalysisView(bool show) {
    ui->AnalysisButton->setChecked(show);
    ui->JournalTable->setVisible(!show);
    ui->FiltersBar->setVisible(!show);
    ui->JournalAnalysis->setVisible(show);
    if (show) {
        RefreshAnalysis();
    }
}

void TJournalScreen::SelectEventRows(int32_t startEvent, int32_t stopEvent) {
    ShowAnalysisView(false);
    QTableView* grid = ui->JournalTable;
    const int columns = grid->model()->columnCount();
    const std::vector<sTableLine>& lines = Cells->Lines();
    QItemSelection selection;
    int firstRow = -1;
    for (size_t line = 0; line < lines.size(); ++line) {
        const sTableLine& shown = lines[line];
        // A gap and a blank row hold no event.
        const int event = shown.IsGap() ? -1 : Shown.EventOfRow(shown.Row);
        if (event < 0 || (event != startEvent && event != stopEvent)) {
            continue;
        }
        const int r = static_cast<int>(line);
        selection.select(grid->model()->index(r, 0), grid->model()->index(r, columns - 1));
        firstRow = firstRow < 0 ? r : firstRow;
    }
    grid->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    if (firstRow >= 0) {
        grid->scrollTo(grid->model()->index(firstRow, 1), QAbstractItemView::PositionAtCenter);
    }
}

QString TJournalScreen::SuggestedReportName() const {
    return JournalSourceName() + QStringLiteral("-отчёт-") + QDate::currentDate().toString(Qt::ISODate) +
           QStringLiteral(".pdf");
}

// The service report of the journal shown, within the screen's date range.
void TJournalScreen::ReportClicked() {
    if (!Udz || ShownJournals == 0) {
        return;
    }
    const QString path = ReportDialog(this);
    if (path.isEmpty()) {
        return;
    }
    // The journal shown, the image's or the archived history, with the gaps it has; the
    // configuration is the image's alone (a history may span several).
    const sJournalReport report = BuildJournalReport(
        Shown.Journal, AnalyseShownJournal(), JournalSourceName(), Shown.Gaps, ShownDevice ? nullptr : Udz);
    QString error;
    if (!WriteJournalReport(report, path, error, Udz->WatchedInterrupt())) {
        ShowErrorBox(this, ToQString(ErrorCaption),
                     QStringLiteral("Не удалось записать отчёт \"%1\"").arg(path), error);
    }
}
