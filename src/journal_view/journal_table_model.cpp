/*
 * Serves a journal and its gaps to Qt views cell by cell, holding only line indexes, titles,
 * shades and marks. A fill goes through Replace, which changes the journal pointer, the lines and
 * the blank flag together and then tells the views. When a view asks for a cell, data() turns the
 * row number into a line, and the line into a record or a gap of the journal. Marks are kept apart
 * from the lines and matched on reading, so a refill leaves them in force.
 */
#include "journal_view/journal_table_model.h"

#include <algorithm>
#include <utility>

#include "model/journal_table.h"
#include "screen_common/error_box.h"

namespace {

constexpr int NumberColumn = 0;
constexpr int TimeColumn = 1;
constexpr int SignalColumn = 2;
constexpr int TypeColumn = 3;

// Each column's text alone, as LogRowCells makes the four of them: the column fit asks
// for one column of every row, and the other three would be made for nothing.
QString RecordCell(const sLogRecord& record, int column) {
    switch (column) {
    case NumberColumn:
        // The stored number counts from zero, so slot 0 reads as 1.
        return QString::number(static_cast<unsigned>(record.Number + 1));
    case TimeColumn:
        return ToQString(FormatLogTime(record.Time));
    case SignalColumn:
        return ToQString(record.Signal);
    case TypeColumn:
        return ToQString(record.EventType);
    default:
        return {};
    }
}

} // namespace

JournalTableModel::JournalTableModel(QBrush fixedColumn, QBrush gap, QBrush newEvent, QObject* parent)
    : QAbstractTableModel(parent), FixedColumnShade(std::move(fixedColumn)), GapShade(std::move(gap)),
      NewEventShade(std::move(newEvent)) {
    for (const std::u16string_view title : LogColumnTitles())
        Titles.append(ToQString(title));
}

void JournalTableModel::ShowLines(const sShownJournal& shown, std::vector<sTableLine> lines) {
    Replace(&shown, std::move(lines), false);
}

void JournalTableModel::ShowBlankRow() {
    // The journal pointer is kept, but while Blank is set no cell is read through it.
    Replace(Journal, {}, true);
}

void JournalTableModel::Replace(const sShownJournal* journal, std::vector<sTableLine> lines, bool blank) {
    const int rows = blank ? 1 : static_cast<int>(lines.size());
    // Compared before any member changes, because rowCount() reads the old lines and flag. Going
    // from 200 lines to 200 updates in place, 200 to 201 resets; the blank row replaced by a
    // single line also counts as equal, 1 to 1.
    if (rows != rowCount()) {
        beginResetModel();
        Journal = journal;
        Shown = std::move(lines);
        Blank = blank;
        endResetModel();
        return;
    }
    Journal = journal;
    Shown = std::move(lines);
    Blank = blank;
    // With no rows before or after there is no last cell to name, and nothing to repaint.
    if (rows > 0)
        emit dataChanged(index(0, 0), index(rows - 1, columnCount() - 1));
}

void JournalTableModel::SetTitles(const QStringList& titles) {
    // The column count comes from LogColumnTitles, not from this list: with fewer titles than
    // columns, the remaining headers fall back to the base class's numbers.
    Titles = titles;
    emit headerDataChanged(Qt::Horizontal, 0, columnCount() - 1);
}

void JournalTableModel::MarkEvents(std::vector<sMarkedEvent> events) {
    // The comparison minds order, so the same events in another order count as a change.
    if (events == Marked)
        return;
    // Which rows gain or lose the shade is not worked out: the whole table is reported, but for
    // the background role alone, since no text changes.
    Marked = std::move(events);
    if (rowCount() > 0)
        emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1), {Qt::BackgroundRole});
}

int JournalTableModel::rowCount(const QModelIndex& parent) const {
    // The table is flat: a valid parent is a cell, and cells have no children.
    if (parent.isValid())
        return 0;
    return Blank ? 1 : LineCount();
}

int JournalTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(LogColumnTitles().size());
}

// Expects a row from a valid index, so only the upper bound is checked.
bool JournalTableModel::IsGap(int row) const {
    return !Blank && row < LineCount() && Shown[static_cast<size_t>(row)].IsGap();
}

// Follows the row to its line, the line to its record, and looks up that record's slot and time
// among the marks. Gaps, blank rows and lines past the journal's end are turned away first, so the
// record is read only at an index that exists.
bool JournalTableModel::IsMarked(int row) const {
    if (Marked.empty() || Blank || !Journal || row >= LineCount())
        return false;
    const sTableLine& line = Shown[static_cast<size_t>(row)];
    if (line.IsGap() || static_cast<size_t>(line.Row) >= Journal->Rows.size() ||
        Journal->EventOfRow(line.Row) < 0)
        return false;
    const sLogRecord& record = Journal->Rows[static_cast<size_t>(line.Row)];
    const sMarkedEvent event{record.Number, LogTimeKey(record.Time)};
    return std::find(Marked.begin(), Marked.end(), event) != Marked.end();
}

// A gap is no event: its text stands in the time cell, which the table spans across the
// signal and type cells.
QString JournalTableModel::CellText(int row, int column) const {
    if (Blank || !Journal || row >= LineCount())
        return {};
    // The screen replaces its journal just before it hands over the new lines: until then
    // a line may point past the journal, and shows nothing.
    const sTableLine& line = Shown[static_cast<size_t>(row)];
    if (line.IsGap()) {
        const bool held = static_cast<size_t>(line.Gap) < Journal->Gaps.size();
        return held && column == TimeColumn ? ToQString(GapText(Journal->Gaps[static_cast<size_t>(line.Gap)]))
                                            : QString();
    }
    const bool held = static_cast<size_t>(line.Row) < Journal->Rows.size();
    return held ? RecordCell(Journal->Rows[static_cast<size_t>(line.Row)], column) : QString();
}

QVariant JournalTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid())
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return CellText(index.row(), index.column());
    case Qt::BackgroundRole:
        // The order sets which shade wins: a gap or a marked event colours its number cell too,
        // and the fixed column's shade is left for ordinary rows. An empty value leaves the view's
        // own background.
        if (IsGap(index.row()))
            return GapShade;
        if (IsMarked(index.row()))
            return NewEventShade;
        return index.column() == NumberColumn ? QVariant(FixedColumnShade) : QVariant();
    default:
        return {};
    }
}

// A gap's row cannot be selected with the events.
Qt::ItemFlags JournalTableModel::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    // A gap stays enabled so that views do not draw it greyed out. The blank row is no gap and can
    // be selected.
    return IsGap(index.row()) ? Qt::ItemIsEnabled : Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

QVariant JournalTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < Titles.size())
        return Titles[section];
    return QAbstractTableModel::headerData(section, orientation, role);
}

bool JournalTableModel::setHeaderData(int section, Qt::Orientation orientation, const QVariant& value,
                                      int role) {
    // Both roles write the one text that headerData gives out. A refused call changes nothing and
    // sends no signal.
    if (orientation != Qt::Horizontal || (role != Qt::EditRole && role != Qt::DisplayRole) || section < 0 ||
        section >= Titles.size())
        return false;
    Titles[section] = value.toString();
    emit headerDataChanged(orientation, section, section);
    return true;
}
