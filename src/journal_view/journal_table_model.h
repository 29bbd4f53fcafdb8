#pragma once

#include <QAbstractTableModel>
#include <QBrush>
#include <QStringList>

#include <vector>

#include "journal_view/shown_journal.h"

// The journal table's cells, made from the journal shown when a view asks for them: a
// fill hands over the table's lines (plain indexes into the journal) and tells the views
// once, so that it costs the same whether the table shows ten rows or fifty thousand.
// Until the first fill, and when told, the table has one blank row below its titles.
class JournalTableModel : public QAbstractTableModel {
    Q_OBJECT

  public:
    // `fixedColumn` shades the number column like the title row; `gap` shades a gap's row.
    JournalTableModel(QBrush fixedColumn, QBrush gap, QObject* parent = nullptr);

    // The table's lines of `shown`, which must outlive them (the screen holds both). Lines
    // as many as before change in place, so a selection and the scroll position stay;
    // otherwise the views start over.
    void ShowLines(const sShownJournal& shown, std::vector<sTableLine> lines);
    void ShowBlankRow();
    const std::vector<sTableLine>& Lines() const { return Shown; }
    void SetTitles(const QStringList& titles);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    bool setHeaderData(int section, Qt::Orientation orientation, const QVariant& value,
                       int role = Qt::EditRole) override;

  private:
    void Replace(const sShownJournal* journal, std::vector<sTableLine> lines, bool blank);
    int LineCount() const { return static_cast<int>(Shown.size()); }
    bool IsGap(int row) const;
    QString CellText(int row, int column) const;

    const sShownJournal* Journal = nullptr;
    std::vector<sTableLine> Shown;
    // One blank row rather than the lines (none of a journal without events).
    bool Blank = true;
    QStringList Titles;
    QBrush FixedColumnShade;
    QBrush GapShade;
};
