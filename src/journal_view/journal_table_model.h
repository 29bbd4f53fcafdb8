#pragma once

#include <QAbstractTableModel>
#include <QBrush>
#include <QStringList>

#include <cstdint>
#include <vector>

#include "journal_view/shown_journal.h"

// An event the table marks as new: the record-area slot it was written to and its time
// (LogTimeKey). Both are needed: once the ring is full a slot is written again and again.
struct sMarkedEvent {
    int32_t Slot = 0;
    int64_t Time = 0;
    bool operator==(const sMarkedEvent&) const = default;
};

// The journal table's cells, made from the journal shown when a view asks for them: a
// fill hands over the table's lines (plain indexes into the journal) and tells the views
// once, so that it costs the same whether the table shows ten rows or fifty thousand.
// Until the first fill, and when told, the table has one blank row below its titles.
class JournalTableModel : public QAbstractTableModel {
    Q_OBJECT

  public:
    // `fixedColumn` shades the number column like the title row; `gap` shades a gap's row;
    // `newEvent` the whole row of an event marked as new.
    JournalTableModel(QBrush fixedColumn, QBrush gap, QBrush newEvent, QObject* parent = nullptr);

    // The table's lines of `shown`, which must outlive them (the screen holds both). Lines
    // as many as before change in place, so a selection and the scroll position stay;
    // otherwise the views start over.
    void ShowLines(const sShownJournal& shown, std::vector<sTableLine> lines);
    void ShowBlankRow();
    const std::vector<sTableLine>& Lines() const { return Shown; }
    void SetTitles(const QStringList& titles);
    // The rows of these events, wherever the lines put them, take the new event's shade
    // from now on, in place of those marked before; none: no row does.
    void MarkEvents(std::vector<sMarkedEvent> events);
    const std::vector<sMarkedEvent>& MarkedEvents() const { return Marked; }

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
    bool IsMarked(int row) const;
    QString CellText(int row, int column) const;

    const sShownJournal* Journal = nullptr;
    std::vector<sTableLine> Shown;
    // One blank row rather than the lines (none of a journal without events).
    bool Blank = true;
    QStringList Titles;
    QBrush FixedColumnShade;
    QBrush GapShade;
    QBrush NewEventShade;
    // Few (the events of the last polls): a search per cell painted costs nothing.
    std::vector<sMarkedEvent> Marked;
};
