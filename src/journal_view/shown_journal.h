#pragma once

// What the journal screen shows, whichever source it comes from: one journal (an image's,
// or a device's history merged by the archive), the table's rows made from it, and the
// places where the archive knows events may have been lost. Plain data and rules: the
// screen renders what these say.

#include <optional>
#include <span>
#include <vector>

#include "archive/archive_events.h"
#include "model/event_journal.h"
#include "model/journal_filter.h"
#include "model/journal_table.h"

struct sShownJournal {
    // The journal the rules read. Each event's Number is its place in Events, not its
    // record: records repeat across an archived history, and the analysis hands back the
    // numbers of the events a click chose, which must name one row each.
    sEventJournal Journal;
    // The table's rows: first one blank row per record that is no event (an image's slots
    // not decoded, shown as fresh slots, as the sorted journal always placed them, time
    // zero first), then one per event in the journal's order, with its record number.
    std::vector<sLogRecord> Rows;
    // Earliest first; none for an image.
    std::vector<sArchiveGap> Gaps;

    int BlankRows() const { return Journal.NotDecoded; }
    // The row of an event, and the event of a row (-1 for a blank row).
    int RowOfEvent(int event) const { return event + BlankRows(); }
    int EventOfRow(int row) const { return row < BlankRows() ? -1 : row - BlankRows(); }
};

sShownJournal ShownJournalOf(sEventJournal journal, std::vector<sArchiveGap> gaps = {});

// The rows the table shows, in its order, within the range, passing the filter (which no
// blank row passes).
std::vector<int> ShownJournalRows(const sShownJournal& shown, LogOrder order,
                                  const std::optional<sLogRange>& range, const sLogFilter& filter);

// One line of the table: a row of the journal, or a gap.
struct sTableLine {
    int Row = -1; // index in Rows; -1 for a gap
    int Gap = -1; // index in Gaps; -1 for a row
    bool IsGap() const { return Gap >= 0; }
};

// The table's lines: `rows` (as ShownJournalRows gives them, in `order`) with each gap
// placed between the events it separates: after every row no later than its After and
// before every later one (mirrored in descending order). With a range, a gap shows when
// the time it spans overlaps the range, so events lost inside the range are never passed
// over unsaid; one that reaches past an end of the range stands at that end of the table.
// A filter keeps every gap: the events lost may have been any signal's. Without rows no
// gap shows (the table shows its blank row).
std::vector<sTableLine> TableLines(const sShownJournal& shown, const std::vector<int>& rows, LogOrder order,
                                   const std::optional<sLogRange>& range);
