#pragma once

#include <QTableView>

class ColumnFit;

// A table whose first column stays in place when the table scrolls sideways, shaded like
// the title row, the way a grid with a fixed column behaves. The column is drawn by a
// second view laid over the left edge over the same model and selection (Qt's Frozen Column
// example); the table's own model keeps all its columns, so whoever reads the cells sees no
// difference.
class FixedColumnTable : public QTableView {
    Q_OBJECT

  public:
    explicit FixedColumnTable(QWidget* parent = nullptr);

    // Both views show `model`'s cells, with one selection.
    void setModel(QAbstractItemModel* model) override;

    // Every row gets `height` in both parts. Rows of one fixed height spare both views
    // from measuring thousands of rows on every fill.
    void SetRowHeight(int height);

    // From now on (the model set) the columns are as wide as their titles and texts, and `column` takes
    // the width left over (ColumnFit).
    void FitColumns(int stretchColumn);

  protected:
    void updateGeometries() override;
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;

  private:
    void SyncFixedColumnWidth(int column, int oldWidth, int newWidth);
    void SyncTableColumnWidth(int column, int oldWidth, int newWidth);
    void PlaceFixedColumn();

    QTableView* FixedColumn;
    ColumnFit* Fit = nullptr;
};
