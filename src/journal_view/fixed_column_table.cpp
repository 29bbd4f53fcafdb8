#include "journal_view/fixed_column_table.h"

#include <QHeaderView>
#include <QScrollBar>

#include "screen_common/column_fit.h"

namespace {

constexpr int FixedColumnIndex = 0;

void FixRowHeight(QHeaderView* rows, int height) {
    rows->setSectionResizeMode(QHeaderView::Fixed);
    rows->setDefaultSectionSize(height);
}

} // namespace

FixedColumnTable::FixedColumnTable(QWidget* parent) : QTableView(parent), FixedColumn(new QTableView(this)) {
    FixedColumn->setObjectName(QStringLiteral("FixedColumn"));
    // Keys belong to the table; the overlay only shows and takes clicks.
    FixedColumn->setFocusPolicy(Qt::NoFocus);
    FixedColumn->setFrameShape(QFrame::NoFrame);
    FixedColumn->setEditTriggers(NoEditTriggers);
    FixedColumn->verticalHeader()->hide();
    FixedColumn->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    FixedColumn->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    FixedColumn->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    FixedColumn->horizontalHeader()->setHighlightSections(false);
    // Scrolling by pixels keeps the column next to the fixed one readable at every step.
    setHorizontalScrollMode(ScrollPerPixel);
    viewport()->stackUnder(FixedColumn);

    connect(horizontalHeader(), &QHeaderView::sectionResized, this, &FixedColumnTable::SyncFixedColumnWidth);
    connect(FixedColumn->horizontalHeader(), &QHeaderView::sectionResized, this,
            &FixedColumnTable::SyncTableColumnWidth);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, FixedColumn->verticalScrollBar(),
            &QScrollBar::setValue);
    connect(FixedColumn->verticalScrollBar(), &QScrollBar::valueChanged, verticalScrollBar(),
            &QScrollBar::setValue);
    // A range change of the overlay (rows added, a new height) must not leave it on
    // other rows than the table.
    connect(FixedColumn->verticalScrollBar(), &QScrollBar::rangeChanged, this,
            [this] { FixedColumn->verticalScrollBar()->setValue(verticalScrollBar()->value()); });
}

void FixedColumnTable::setModel(QAbstractItemModel* model) {
    QTableView::setModel(model);
    FixedColumn->setModel(model);
    FixedColumn->setSelectionModel(selectionModel());
    PlaceFixedColumn();
}

void FixedColumnTable::SetRowHeight(int height) {
    FixRowHeight(verticalHeader(), height);
    FixRowHeight(FixedColumn->verticalHeader(), height);
}

void FixedColumnTable::FitColumns(int stretchColumn) {
    if (!Fit) {
        Fit = new ColumnFit(this, stretchColumn);
    }
}

void FixedColumnTable::SyncFixedColumnWidth(int column, int, int newWidth) {
    if (column == FixedColumnIndex) {
        // The overlay's own minimum, taken from its font, must not widen the column back.
        FixedColumn->horizontalHeader()->setMinimumSectionSize(horizontalHeader()->minimumSectionSize());
        FixedColumn->setColumnWidth(FixedColumnIndex, newWidth);
        PlaceFixedColumn();
    }
}

// Dragging the fixed column's border in the overlay resizes the table's column too.
void FixedColumnTable::SyncTableColumnWidth(int column, int, int newWidth) {
    if (column == FixedColumnIndex) {
        setColumnWidth(FixedColumnIndex, newWidth);
    }
}

void FixedColumnTable::updateGeometries() {
    QTableView::updateGeometries();
    PlaceFixedColumn();
}

// The fixed column is always in sight, so reaching one of its cells needs no sideways
// scroll; any other cell must come out from under it.
void FixedColumnTable::scrollTo(const QModelIndex& index, ScrollHint hint) {
    QScrollBar* sideways = horizontalScrollBar();
    const int left = sideways->value();
    QTableView::scrollTo(index, hint);
    if (index.column() == FixedColumnIndex) {
        sideways->setValue(left);
        return;
    }
    const int covered = columnWidth(FixedColumnIndex) - visualRect(index).left();
    if (covered > 0) {
        sideways->setValue(sideways->value() - covered);
    }
}

// The overlay follows the table's settings that the form sets after construction.
void FixedColumnTable::PlaceFixedColumn() {
    FixedColumn->setSelectionMode(selectionMode());
    FixedColumn->setVerticalScrollMode(verticalScrollMode());
    const int columns = model() ? model()->columnCount() : 0;
    for (int column = 0; column < columns; ++column) {
        FixedColumn->setColumnHidden(column, column != FixedColumnIndex);
    }
    FixedColumn->setColumnWidth(FixedColumnIndex, columnWidth(FixedColumnIndex));
    FixedColumn->horizontalHeader()->setFixedHeight(horizontalHeader()->height());
    FixedColumn->setGeometry(viewport()->x(), horizontalHeader()->y(), columnWidth(FixedColumnIndex),
                             horizontalHeader()->height() + viewport()->height());
    FixedColumn->setVisible(columns > FixedColumnIndex && horizontalHeader()->isVisible());
}
