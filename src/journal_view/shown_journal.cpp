/*
 * Turns a journal and its archive gaps into the lines of a table. ShownJournalOf builds the full
 * row list once, ShownJournalRows selects and orders indexes into it, and TableLines merges the
 * gaps between those indexes. The indexes mean something only for the sShownJournal they were made
 * from. TableLines must get the same order and range as the row selection, since its merge relies
 * on the rows being sorted that way.
 */
#include "journal_view/shown_journal.h"

#include <algorithm>
#include <utility>

namespace {

uint64_t KeyOf(const sLogTime& time) {
    // Keys compare as unsigned here, so one with its top bit set sorts after the others, not
    // before them.
    return static_cast<uint64_t>(LogTimeKey(time));
}

bool Overlaps(const sArchiveGap& gap, const std::optional<sLogRange>& range) {
    // Both ends count: a gap from 10 to 20 shows for the range 20 to 30, but not for 21 to 30.
    return !range || (KeyOf(gap.After) <= KeyOf(range->End) && KeyOf(gap.Before) >= KeyOf(range->Start));
}

// The gaps to show, in the order the table meets them.
std::vector<int> GapsInOrder(const sShownJournal& shown, bool descending,
                             const std::optional<sLogRange>& range) {
    std::vector<int> gaps;
    for (size_t gap = 0; gap < shown.Gaps.size(); ++gap) {
        if (Overlaps(shown.Gaps[gap], range))
            gaps.push_back(static_cast<int>(gap));
    }
    // Gaps with equal After keep their stored order in either direction.
    std::stable_sort(gaps.begin(), gaps.end(), [&](int a, int b) {
        const uint64_t left = KeyOf(shown.Gaps[static_cast<size_t>(a)].After);
        const uint64_t right = KeyOf(shown.Gaps[static_cast<size_t>(b)].After);
        return descending ? left > right : left < right;
    });
    return gaps;
}

} // namespace

sShownJournal ShownJournalOf(sEventJournal journal, std::vector<sArchiveGap> gaps) {
    sShownJournal shown;
    shown.Rows.reserve(static_cast<size_t>(journal.Records()));
    // The blank rows must come first, as RowOfEvent merely adds their count: with 3 of them, event
    // 0 is row 3.
    shown.Rows.resize(static_cast<size_t>(journal.NotDecoded));
    for (sLogRecord& row : LogRowsOf(journal))
        shown.Rows.push_back(std::move(row));
    // Done only after the rows are made, because they show the record numbers that this loop
    // overwrites in the journal.
    for (size_t event = 0; event < journal.Events.size(); ++event)
        journal.Events[event].Number = static_cast<int32_t>(event);
    shown.Journal = std::move(journal);
    shown.Gaps = std::move(gaps);
    return shown;
}

std::vector<int> ShownJournalRows(const sShownJournal& shown, LogOrder order,
                                  const std::optional<sLogRange>& range, const sLogFilter& filter) {
    std::vector<int> rows = SelectLogRows(std::span<const sLogRecord>(shown.Rows), order, range);
    if (!filter.Active())
        return rows;
    // The filter works on events, so rows are turned into event numbers and back: with 3 blank
    // rows, row 7 goes in as event 4 and returns as row 7.
    std::vector<int> events;
    events.reserve(rows.size());
    for (const int row : rows) {
        if (const int event = shown.EventOfRow(row); event >= 0)
            events.push_back(event);
    }
    rows = FilterLogRows(shown.Journal, events, filter);
    for (int& row : rows)
        row = shown.RowOfEvent(row);
    return rows;
}

std::vector<sTableLine> TableLines(const sShownJournal& shown, const std::vector<int>& rows, LogOrder order,
                                   const std::optional<sLogRange>& range) {
    std::vector<sTableLine> lines;
    lines.reserve(rows.size() + shown.Gaps.size());
    if (rows.empty())
        return lines;
    const bool descending = order == LogOrder::Descending;
    const std::vector<int> gaps = GapsInOrder(shown, descending, range);
    size_t next = 0;
    // Ascending, a gap goes before the first row later than its After; descending, before
    // the first row no later than it.
    const auto gapComesFirst = [&](uint64_t rowKey) {
        // For a gap whose After is 10, ascending rows 5, 10, 12 put it before 12, and descending
        // rows 12, 10, 5 put it before 10.
        const uint64_t after = KeyOf(shown.Gaps[static_cast<size_t>(gaps[next])].After);
        return descending ? rowKey <= after : rowKey > after;
    };
    for (const int row : rows) {
        const uint64_t key = KeyOf(shown.Rows[static_cast<size_t>(row)].Time);
        // Several gaps may fall before one row; the bound is tested first because the comparison
        // reads gaps[next].
        for (; next < gaps.size() && gapComesFirst(key); ++next)
            lines.push_back({-1, gaps[next]});
        lines.push_back({row, -1});
    }
    // Gaps that no row came after close the table.
    for (; next < gaps.size(); ++next)
        lines.push_back({-1, gaps[next]});
    return lines;
}
