#pragma once

#include <QObject>

class QTableView;

// Keeps a table's columns as wide as their titles and texts, and gives one column the
// width the others leave (its texts elided where they are longer), so that no title is cut
// and nothing scrolls sideways while the table is wide enough for the other columns. The columns follow the
// rows and the table's width: a fit is made after each change (once for many changes), while the table is
// shown. Widths a user drags stay until the next change.
class ColumnFit : public QObject {

  public:
    ColumnFit(QTableView* table, int stretchColumn);

    // Fits the columns now.
    void Fit();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void Schedule();
    int ContentWidth(int column) const;

    QTableView* Table;
    int StretchColumn;
    bool Pending = false;
};

// The width column `column` of `table` needs for its title and for the widest of its texts.
int ColumnContentWidth(const QTableView* table, int column);
