#pragma once

#include <QObject>

#include <vector>

class QTableView;

// Keeps a table's columns as wide as their titles and texts, and gives one column the
// width the others leave (its texts elided where they are longer), so that no title is cut
// and nothing scrolls sideways while the table is wide enough for the other columns. The columns follow the
// rows and the table's width: a fit is made after each change (once for many changes), while the table is
// shown. Widths a user drags stay until the next change.
class ColumnFit : public QObject {

  public:
    ColumnFit(QTableView* table, int stretchColumn);

    // Measures the columns and fits them now.
    void Fit();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void Schedule();
    void ScheduleMeasured();
    void FitWidths();
    // Measured once for each change of the texts or the font.
    int ContentWidth(int column);

    QTableView* Table;
    // Compared with, never called: while the table goes, its viewport still sends events
    // after the table's own part is gone.
    const QObject* Viewport;
    int StretchColumn;
    bool Pending = false;
    std::vector<int> Measured; // each column's content width; -1 not measured yet
};

// The width column `column` of `table` needs for its title and for the widest of its texts.
int ColumnContentWidth(const QTableView* table, int column);
