#include "screen_common/column_fit.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <QAbstractItemDelegate>
#include <QEvent>
#include <QHash>
#include <QHeaderView>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTableView>
#include <QTimer>

namespace {

// The room the header paints a title in: its longest line between the header's margins,
// and the sort indicator beside it on the sorted column alone (Qt's own hint keeps room
// for it on every column, which would widen eleven columns past the screen).
int TitleWidth(const QTableView* table, int column) {
    const QHeaderView* header = table->horizontalHeader();
    const QString title = table->model()->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
    const QFontMetrics metrics(header->font());
    int widest = 0;
    for (const QString& line : title.split(u'\n')) {
        widest = std::max(widest, metrics.horizontalAdvance(line));
    }
    const int margin = header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
    int width = widest + 2 * margin + metrics.horizontalAdvance(QChar(0x2026));
    if (header->isSortIndicatorShown() && header->sortIndicatorSection() == column) {
        width += header->height() / 2 + 2 * margin;
    }
    return width;
}

// The rows of the widest texts of `column` by the sum of their characters' advances, at most
// CandidateRows of them. A cell spanning several columns (a note across a row) lays its text
// over them all and sets no one column's width.
constexpr size_t CandidateRows = 8;

std::vector<int> WidestByCharacters(const QTableView& table, int column, const QFontMetrics& metrics) {
    const QAbstractItemModel& model = *table.model();
    QHash<char16_t, int> advances;
    std::vector<std::pair<int, int>> ranked; // estimate, row
    ranked.reserve(static_cast<size_t>(model.rowCount()));
    for (int row = 0; row < model.rowCount(); ++row) {
        if (table.columnSpan(row, column) > 1)
            continue;
        const QString text = model.index(row, column).data(Qt::DisplayRole).toString();
        int estimate = 0;
        for (const QChar character : text) {
            auto known = advances.constFind(character.unicode());
            if (known == advances.cend())
                known = advances.insert(character.unicode(), metrics.horizontalAdvance(character));
            estimate += *known;
        }
        ranked.emplace_back(estimate, row);
    }
    const size_t kept = std::min(CandidateRows, ranked.size());
    std::partial_sort(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(kept), ranked.end(),
                      [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<int> rows;
    for (size_t i = 0; i < kept; ++i)
        rows.push_back(ranked[i].second);
    return rows;
}

} // namespace

int ColumnContentWidth(const QTableView* table, int column) {
    const QAbstractItemModel* model = table->model();
    // Measured by the delegate that paints the cells, with the view's font and style.
    QStyleOptionViewItem option;
    option.initFrom(table);
    option.font = table->font();
    option.fontMetrics = QFontMetrics(option.font);
    option.features = QStyleOptionViewItem::HasDisplay;
    // Laying a text out (the delegate's hint, or even its advance) costs microseconds, and a
    // journal has thousands of cells: the texts are ranked by the sum of their characters'
    // advances, and only the widest few are laid out, the delegate asked for the widest.
    // Kerning and shaping move a text's width by a pixel or two from that sum, far less than
    // what sets the widest few apart from the rest.
    const std::vector<int> candidates = WidestByCharacters(*table, column, option.fontMetrics);
    int widest = 0;
    for (const int row : candidates) {
        const QModelIndex index = model->index(row, column);
        const int advance = option.fontMetrics.horizontalAdvance(index.data(Qt::DisplayRole).toString());
        widest = std::max({widest, advance, table->itemDelegateForIndex(index)->sizeHint(option, index).width()});
    }
    const int title = TitleWidth(table, column);
    // The painted text can come out a little wider than the hint (hinting, subpixel
    // positions), and then Qt elides it: an ellipsis' width of room keeps it whole.
    const int slack = option.fontMetrics.horizontalAdvance(QChar(0x2026));
    return std::max(widest + slack + (table->showGrid() ? 1 : 0), title);
}

ColumnFit::ColumnFit(QTableView* table, int stretchColumn)
    : QObject(table), Table(table), Viewport(table->viewport()), StretchColumn(stretchColumn) {
    QAbstractItemModel* model = table->model();
    connect(model, &QAbstractItemModel::dataChanged, this, &ColumnFit::ScheduleMeasured);
    connect(model, &QAbstractItemModel::rowsInserted, this, &ColumnFit::ScheduleMeasured);
    connect(model, &QAbstractItemModel::rowsRemoved, this, &ColumnFit::ScheduleMeasured);
    connect(model, &QAbstractItemModel::modelReset, this, &ColumnFit::ScheduleMeasured);
    connect(model, &QAbstractItemModel::layoutChanged, this, &ColumnFit::ScheduleMeasured);
    connect(model, &QAbstractItemModel::headerDataChanged, this, &ColumnFit::ScheduleMeasured);
    table->installEventFilter(this);
    // The viewport narrows when the vertical scroll bar comes with the rows.
    table->viewport()->installEventFilter(this);
}

bool ColumnFit::eventFilter(QObject* watched, QEvent* event) {
    const bool table =
        watched == Table && (event->type() == QEvent::Show || event->type() == QEvent::FontChange);
    const bool resized =
        (watched == Table || watched == Viewport) && event->type() == QEvent::Resize;
    if (table) {
        ScheduleMeasured();
    } else if (resized) {
        Schedule();
    }
    return QObject::eventFilter(watched, event);
}

// The texts or the font changed: the columns are measured anew at the next fit. A resize
// alone (the scroll bar coming with the rows) only shares the width anew.
void ColumnFit::ScheduleMeasured() {
    Measured.clear();
    Schedule();
}

// Filling a table changes thousands of cells; one fit after them all is enough.
void ColumnFit::Schedule() {
    if (!Pending) {
        Pending = true;
        QTimer::singleShot(0, this, [this] {
            Pending = false;
            FitWidths();
        });
    }
}

void ColumnFit::Fit() {
    Measured.clear();
    FitWidths();
}

void ColumnFit::FitWidths() {
    // A table not shown keeps its widths: its viewport has no width to share yet.
    if (!Table->isVisible()) {
        return;
    }
    QHeaderView* header = Table->horizontalHeader();
    int others = 0;
    for (int column = 0; column < header->count(); ++column) {
        if (column != StretchColumn && !header->isSectionHidden(column)) {
            Table->setColumnWidth(column, ContentWidth(column));
            others += Table->columnWidth(column);
        }
    }
    if (StretchColumn >= 0 && StretchColumn < header->count()) {
        const int room = Table->viewport()->width() - others;
        // Its texts are elided rather than pushing the others out of sight.
        Table->setColumnWidth(StretchColumn, std::max(TitleWidth(Table, StretchColumn), room));
    }
}

int ColumnFit::ContentWidth(int column) {
    if (Measured.size() != static_cast<size_t>(Table->model()->columnCount()))
        Measured.assign(static_cast<size_t>(Table->model()->columnCount()), -1);
    int& width = Measured[static_cast<size_t>(column)];
    if (width < 0)
        width = ColumnContentWidth(Table, column);
    return width;
}
