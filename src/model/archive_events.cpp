/*
 * Turns one image's journal into checked events and finds the stretches between several journals
 * where events may be lost. Times are packed into 64-bit keys so that windows sort and compare as
 * plain numbers, then unpacked when a gap is reported. ArchiveEventsOf decodes the model's log
 * anew, so it changes the model; GapsBetween needs only the windows.
 */
#include "archive_events.h"

#include <algorithm>
#include <chrono>
#include <tuple>

#include "journal_table.h"

namespace {

constexpr int FirstCalendarYear = 2000;

constexpr std::u16string_view GapTextStart = u"события между ";
constexpr std::u16string_view GapTextMiddle = u" и ";
constexpr std::u16string_view GapTextEnd = u" могли быть перезаписаны до этого чтения";

const uint8_t* RecordBytes(const TUdz& model, int32_t record) {
    return model.Image + LogRecordArea + LogRecordSize * record;
}

} // namespace

// The year takes the top byte and the sub-second the low 16 bits, so for year bytes below 128 a
// later time has a larger key: year 24, 5 March, 07:08:09, sub-second 10 gives 0x180305070809000A.
int64_t LogTimeKey(const sLogTime& t) {
    return int64_t{t.Year} << 56 | int64_t{t.Month} << 48 | int64_t{t.Day} << 40 | int64_t{t.Hour} << 32 |
           int64_t{t.Minute} << 24 | int64_t{t.Second} << 16 | int64_t{t.SubSecond};
}

sLogTime LogTimeFromKey(int64_t key) {
    const auto byte = [key](int shift) { return static_cast<uint8_t>(static_cast<uint64_t>(key) >> shift); };
    sLogTime time;
    time.Year = byte(56);
    time.Month = byte(48);
    time.Day = byte(40);
    time.Hour = byte(32);
    time.Minute = byte(24);
    time.Second = byte(16);
    time.SubSecond = static_cast<uint16_t>(key);
    return time;
}

bool IsCalendarTime(const sLogTime& t) {
    using namespace std::chrono;
    if (t.Year > LastArchiveYearByte || t.Hour > 23 || t.Minute > 59 || t.Second > 59)
        return false;
    // Refuses month 0, day 0 and days the month lacks: 29 February passes with year byte 24 but
    // not with 23.
    return year_month_day(year(FirstCalendarYear + t.Year), month(t.Month), day(t.Day)).ok();
}

sImageJournal ArchiveEventsOf(TUdz& model) {
    sImageJournal journal;
    model.DecodeLog(); // slot n holds record n until the journal is sorted
    // Bounds the loop, since RecordBytes checks nothing itself.
    const int32_t count = std::clamp(model.Log.Count, 0, MaxLogRecords);
    journal.RingFull = count == MaxLogRecords;
    journal.Events.reserve(count);
    for (int32_t n = 0; n < count; ++n) {
        const uint8_t* bytes = RecordBytes(model, n);
        const sLogRecord& record = model.Log.Records[n];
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
        // Only a full ring counts as having overwritten events. With windows 10-20, 12-15 and a
        // full 30-40, the second leaves `reached` at 20, so the third adds the gap 20 to 30.
        if (reached && window.RingFull && window.Oldest > *reached)
            gaps.push_back({LogTimeFromKey(*reached), LogTimeFromKey(window.Oldest)});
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
