/*
 * Turns the journal of one image into archive events and finds where history may be missing
 * between images. ArchiveEventsOf takes address and kind from the raw record bytes and the rest
 * from the decoded log; GapsBetween sweeps the time windows of the added images, and GapText words
 * one gap it found.
 */
#include "archive_events.h"

#include <algorithm>
#include <tuple>

#include "model/journal_table.h"
#include "model/log_record.h"

namespace {

constexpr std::u16string_view GapTextStart = u"события между ";
constexpr std::u16string_view GapTextMiddle = u" и ";
constexpr std::u16string_view GapTextEnd = u" могли быть перезаписаны до этого чтения";

const uint8_t* RecordBytes(const TUdz& model, int32_t record) {
    return model.ImageBytes().data() + LogRecordArea + LogRecordSize * record;
}

} // namespace

sImageJournal ArchiveEventsOf(TUdz& model) {
    sImageJournal journal;
    model.DecodeLog(); // slot n holds record n until the journal is sorted
    const int32_t count = std::clamp(model.Log().Count, 0, MaxLogRecords);
    // Taken from the count before any record is skipped, so a full ring with unused records still
    // counts as full.
    journal.RingFull = count == MaxLogRecords;
    journal.Events.reserve(count);
    for (int32_t n = 0; n < count; ++n) {
        const uint8_t* bytes = RecordBytes(model, n);
        const sLogRecord& record = model.Log().Records[n];
        if (bytes[LogRecordBlockAddress] & LogRecordUnused || !IsCalendarTime(record.Time)) {
            ++journal.SkippedRecords;
            continue;
        }
        journal.Events.push_back({record.Time, bytes[LogRecordBlockAddress], bytes[LogRecordKind],
                                  record.EventType == LogEventStart, n, record.Signal});
    }
    return journal;
}

std::vector<sArchiveGap> GapsBetween(std::vector<sJournalWindow> windows) {
    std::sort(windows.begin(), windows.end(), [](const sJournalWindow& a, const sJournalWindow& b) {
        return std::tie(a.Oldest, a.Newest) < std::tie(b.Oldest, b.Newest);
    });
    std::vector<sArchiveGap> gaps;
    std::optional<int64_t> reached; // the newest event of the windows so far
    for (const sJournalWindow& window : windows) {
        // With full windows 10–50, 40–90 and 120–150, only the last opens a gap, 90 to 120. The
        // first window has nothing before it to compare with.
        if (reached && window.RingFull && window.Oldest > *reached)
            gaps.push_back({LogTimeFromKey(*reached), LogTimeFromKey(window.Oldest)});
        // A window may lie inside an earlier one: after 10–90, a window 20–40 must leave this at
        // 90.
        reached = std::max(reached.value_or(window.Newest), window.Newest);
    }
    return gaps;
}

std::u16string GapText(const sArchiveGap& gap) {
    std::u16string text(GapTextStart);
    text += FormatLogTime(gap.After);
    text += GapTextMiddle;
    text += FormatLogTime(gap.Before);
    text += GapTextEnd;
    return text;
}
