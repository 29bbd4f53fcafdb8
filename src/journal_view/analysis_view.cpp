/*
 * Presents one journal analysis as a summary line, a sortable table of signals and a timeline of
 * their runs. ShowAnalysis moves the analysis into Shown, and the summary, the table and the
 * timeline are then filled from that single copy. Clicks on the timeline come back as indices into
 * Shown and leave as record numbers through RunChosen. The table and the timeline share the height
 * left by the summary and the legend, so the split is worked out again after a new analysis, a
 * legend change or a resize.
 */
#include "journal_view/analysis_view.h"

#include <algorithm>
#include <array>
#include <optional>

#include <QHeaderView>
#include <QLabel>
#include <QScrollBar>
#include <QSplitter>
#include <QTableWidget>
#include <QVBoxLayout>

#include "journal_view/timeline_widget.h"
#include "model/journal_table.h"
#include "screen_common/column_fit.h"
#include "screen_common/error_box.h"

namespace {

// Columns of the signal table, in the order of SignalColumnTitles.
enum Column {
    AddressColumn,
    KindColumn,
    NameColumn,
    StartsColumn,
    RunsColumn,
    TotalColumn,
    LongestColumn,
    RepeatedColumn,
    UnmatchedColumn,
    RunningColumn,
    ChatteringColumn
};

const QColor ChatterShade(0xFF, 0xE9, 0xD6);
// The signal table takes at most this share of the height; the timeline the rest.
constexpr double MostTableShare = 0.6;

// A cell that sorts by the number behind its text (a duration in milliseconds, a count, a
// signal's place) rather than by the text, and by the text where it has none.
class FigureItem : public QTableWidgetItem {
  public:
    // The number goes under UserRole and the text stays what is displayed. Without a number the
    // role stays unset, which is how operator< recognises a cell to be sorted by text.
    FigureItem(const QString& text, std::optional<qlonglong> value) : QTableWidgetItem(text) {
        setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        if (value) {
            setData(Qt::UserRole, *value);
            setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        }
    }

    // Numbers are compared only when both cells have one. By text "10" would come before "9"; by
    // the stored numbers 9 comes first.
    bool operator<(const QTableWidgetItem& other) const override {
        const QVariant mine = data(Qt::UserRole);
        const QVariant theirs = other.data(Qt::UserRole);
        if (mine.isValid() && theirs.isValid()) {
            return mine.toLongLong() < theirs.toLongLong();
        }
        return QString::localeAwareCompare(text(), other.text()) < 0;
    }
};

// Long titles on two lines, so that all eleven columns fit the screen's width.
QString TwoLineTitle(QString title) {
    // Only the first space becomes a line break, so a title never takes more than two lines from
    // here. A title of exactly eight characters, or a longer one without a space, stays as it is.
    constexpr qsizetype LongestOneLine = 8;
    if (title.size() > LongestOneLine && title.contains(u' ')) {
        title[title.indexOf(u' ')] = u'\n';
    }
    return title;
}

QString YesNo(bool value) {
    return value ? QStringLiteral("да") : QStringLiteral("нет");
}

QString Seconds(LogMilliseconds duration) {
    return ToQString(FormatSeconds(duration));
}

QString TimeText(LogMilliseconds at) {
    return ToQString(FormatLogTime(LogTimeAt(at)));
}

} // namespace

AnalysisView::AnalysisView(QWidget* parent)
    : QWidget(parent), Summary(new QLabel(this)), Legend(new QLabel(this)), Table(new QTableWidget(this)),
      Runs(new TimelineWidget(this)), Split(new QSplitter(Qt::Vertical, this)) {
    Summary->setObjectName(QStringLiteral("AnalysisSummary"));
    Summary->setWordWrap(true);
    Summary->setTextFormat(Qt::PlainText);
    Legend->setObjectName(QStringLiteral("GapLegend"));
    Legend->setWordWrap(true);
    Legend->setTextFormat(Qt::PlainText);
    Legend->hide();
    Table->setObjectName(QStringLiteral("SignalTable"));
    Table->setColumnCount(SignalColumns);
    QStringList titles;
    for (const std::u16string_view title : SignalColumnTitles()) {
        titles.append(TwoLineTitle(ToQString(title)));
    }
    Table->setHorizontalHeaderLabels(titles);
    Table->verticalHeader()->setVisible(false);
    Table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Table->setSelectionBehavior(QAbstractItemView::SelectRows);
    Table->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    // The indicator is set before sorting is enabled, because enabling it sorts at once by
    // whatever column and order the header then shows.
    Table->horizontalHeader()->setSortIndicator(AddressColumn, Qt::AscendingOrder);
    Table->setSortingEnabled(true);
    Runs->setObjectName(QStringLiteral("Timeline"));
    Fit = new ColumnFit(Table, NameColumn);

    Split->setObjectName(QStringLiteral("AnalysisSplit"));
    Split->setChildrenCollapsible(false);
    Split->addWidget(Table);
    Split->addWidget(Runs);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(Summary);
    layout->addWidget(Split, 1);
    layout->addWidget(Legend);

    connect(Runs, &TimelineWidget::RunClicked, this, &AnalysisView::ChooseRun);
    connect(Runs, &TimelineWidget::UnmatchedStopClicked, this, &AnalysisView::ChooseUnmatchedStop);
}

void AnalysisView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    ShareHeight();
}

// The order matters: the table is filled before the height is shared, since its row count decides
// how much it needs, and the timeline gets the analysis before the legend is built, since the
// legend reads its window from the timeline.
void AnalysisView::ShowAnalysis(sJournalAnalysis analysis) {
    Shown = std::move(analysis);
    FillSummary();
    FillTable();
    ShareHeight();
    // The address passed is that of the member, which lives as long as the view, and not that of
    // the parameter, which is gone after the call.
    Runs->SetAnalysis(&Shown);
    FillGapLegend();
}

void AnalysisView::SetGaps(const std::vector<sArchiveGap>& gaps) {
    Runs->SetGaps(gaps);
    FillGapLegend();
}

// The legend names the gaps of the whole analysis, not of the part zoomed into.
void AnalysisView::FillGapLegend() {
    const QString legend = TimelineGapLegend(GapsInWindow(Runs->Gaps(), Runs->WholeWindow()));
    Legend->setText(legend);
    Legend->setVisible(!legend.isEmpty());
    ShareHeight();
}

// The table as high as its rows need, up to its share; the timeline gets the rest. The
// splitter keeps the proportion when the view is laid out or resized.
void AnalysisView::ShareHeight() {
    // isHidden tells only whether the label was hidden explicitly. isVisible would also be false
    // before the window is first shown, and the legend's height would then be missed.
    const int legend = Legend->isHidden() ? 0 : Legend->sizeHint().height();
    const int total = std::max(height() - Summary->sizeHint().height() - legend, 1);
    // The hidden vertical header still knows the summed height of all rows. Room for the
    // horizontal scroll bar is counted even when none is shown, so its appearance does not cover
    // the last row.
    const int rows = Table->horizontalHeader()->sizeHint().height() + Table->verticalHeader()->length() +
                     2 * Table->frameWidth() + Table->horizontalScrollBar()->sizeHint().height();
    // With a total of 500 the table may take 300: rows needing 180 give 180 and 320, rows needing
    // 700 give 300 and 200.
    const int table = std::min(rows, static_cast<int>(total * MostTableShare));
    Split->setSizes({table, std::max(total - table, 1)});
}

void AnalysisView::FillSummary() {
    int chattering = 0;
    for (const sSignalAnalysis& signal : Shown.Signals) {
        chattering += signal.Chattering;
    }
    QString text =
        QStringLiteral("Сигналов: %1, с дребезгом: %2. Событий учтено: %3 (ПУСК %4, СТОП %5), %6: %7.")
            .arg(Shown.Signals.size())
            .arg(chattering)
            .arg(Shown.CountedEvents)
            .arg(Shown.StartEvents)
            .arg(Shown.StopEvents)
            .arg(ToQString(NotCountedLabel))
            .arg(Shown.NotCounted);
    // A chosen range takes precedence over the journal's own span. LastEvent is read on the
    // strength of FirstEvent alone, so the two have to be set together; with neither a range nor a
    // first event no period is added.
    if (Shown.Range) {
        text += QStringLiteral(" Диапазон: %1 – %2.")
                    .arg(TimeText(Shown.Range->First), TimeText(Shown.Range->Last));
    } else if (Shown.FirstEvent) {
        text +=
            QStringLiteral(" Журнал: %1 – %2.").arg(TimeText(*Shown.FirstEvent), TimeText(*Shown.LastEvent));
    }
    Summary->setText(text);
}

// Sorting is off while the rows are written, else each new cell would move its row.
void AnalysisView::FillTable() {
    Table->setSortingEnabled(false);
    Table->clearContents();
    Table->setRowCount(static_cast<int>(Shown.Signals.size()));
    for (int row = 0; row < Table->rowCount(); ++row) {
        const sSignalAnalysis& signal = Shown.Signals[static_cast<size_t>(row)];
        // Address and kind form one sort key, so signals at the same address follow each other by
        // kind. Address 3 with kind 2 gives 3 * 256 + 2 = 770, below the 1024 of address 4 with
        // kind 0. This holds while the kind fits in eight bits.
        const qlonglong place = qlonglong{signal.Signal.Address} << 8 | signal.Signal.Kind;
        // The items must stand in the order of Column and number exactly SignalColumns: a missing
        // one would be a null pointer, used in the loop below. Durations sort by milliseconds, the
        // name by its text, and the yes/no columns by 0 and 1, so "нет" precedes "да" in ascending
        // order.
        const std::array<FigureItem*, SignalColumns> items = {
            new FigureItem(QString::number(signal.Signal.Address), place),
            new FigureItem(QString::number(signal.Signal.Kind), signal.Signal.Kind),
            new FigureItem(ToQString(signal.Name), std::nullopt),
            new FigureItem(QString::number(signal.Starts), signal.Starts),
            new FigureItem(QString::number(signal.Runs), signal.Runs),
            new FigureItem(Seconds(signal.TotalRun), signal.TotalRun),
            new FigureItem(Seconds(signal.LongestRun), signal.LongestRun),
            new FigureItem(QString::number(signal.RepeatedStarts), signal.RepeatedStarts),
            new FigureItem(QString::number(signal.UnmatchedStops), signal.UnmatchedStops),
            new FigureItem(YesNo(signal.Running), signal.Running),
            new FigureItem(YesNo(signal.Chattering), signal.Chattering)};
        for (int column = 0; column < SignalColumns; ++column) {
            if (signal.Chattering) {
                items[static_cast<size_t>(column)]->setBackground(ChatterShade);
            }
            // The table takes ownership of the item and deletes it when the cells are cleared or
            // replaced.
            Table->setItem(row, column, items[static_cast<size_t>(column)]);
        }
    }
    // Switching sorting on again sorts at once by the header's current column, so the operator's
    // chosen order outlasts a new analysis. From here on a table row is no longer an index into
    // Shown.Signals.
    Table->setSortingEnabled(true);
    Fit->Fit();
}

// Both arguments index the analysis, not the sorted table. An index out of range throws from at()
// instead of reading past the end.
void AnalysisView::ChooseRun(int signal, int run) {
    const sSignalRun& chosen =
        Shown.Signals.at(static_cast<size_t>(signal)).RunList.at(static_cast<size_t>(run));
    // An open run has no stop event yet, so -1 goes out in place of its StopNumber.
    emit RunChosen(chosen.StartNumber, chosen.Open ? -1 : chosen.StopNumber);
}

void AnalysisView::ChooseUnmatchedStop(int signal, int stop) {
    const sSignalAnalysis& chosen = Shown.Signals.at(static_cast<size_t>(signal));
    // The start is unknown here, so -1 takes its place and only the stop's record number is given.
    emit RunChosen(-1, chosen.UnmatchedStopNumbers.at(static_cast<size_t>(stop)));
}
