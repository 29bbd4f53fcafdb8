#include "screen_common/column_fit.h"

#include <algorithm>

#include <QAbstractItemDelegate>
#include <QEvent>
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

} // namespace

int ColumnContentWidth(const QTableView* table, int column) {
    const QAbstractItemModel* model = table->model();
    // Measured by the delegate that paints the cells, with the view's font and style.
    QStyleOptionViewItem option;
    option.initFrom(table);
    option.font = table->font();
    option.fontMetrics = QFontMetrics(option.font);
    option.features = QStyleOptionViewItem::HasDisplay;
    // The delegate's hint lays the text out, which costs far more than measuring it: the
    // widest text is found by its advance, and only its cell is asked for the hint. The
    // cells hold plain texts in the view's font, so the widest advance is the widest hint.
    int widestRow = -1;
    int widestAdvance = -1;
    for (int row = 0; row < model->rowCount(); ++row) {
        const int advance =
            option.fontMetrics.horizontalAdvance(model->index(row, column).data(Qt::DisplayRole).toString());
        if (advance > widestAdvance) {
            widestAdvance = advance;
            widestRow = row;
        }
    }
    int widest = 0;
    if (widestRow >= 0) {
        const QModelIndex index = model->index(widestRow, column);
        widest = std::max(widestAdvance, table->itemDelegateForIndex(index)->sizeHint(option, index).width());
    }
    const int title = TitleWidth(table, column);
    // The painted text can come out a little wider than the hint (hinting, subpixel
    // positions), and then Qt elides it: an ellipsis' width of room keeps it whole.
    const int slack = option.fontMetrics.horizontalAdvance(QChar(0x2026));
    return std::max(widest + slack + (table->showGrid() ? 1 : 0), title);
}

ColumnFit::ColumnFit(QTableView* table, int stretchColumn)
    : QObject(table), Table(table), StretchColumn(stretchColumn) {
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
        (watched == Table || watched == Table->viewport()) && event->type() == QEvent::Resize;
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
