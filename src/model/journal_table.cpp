/*
 * Turns decoded journal events into the rows, cell texts, status lines and CSV of the journal
 * table. A filter starts as two calendar dates that MakeLogRange makes into bounds; SelectLogRows
 * returns the slots inside them, and LogRowCells and FormatLogCsv turn slots into text. Overloads
 * taking an sLog first reduce it to a span through LogEvents, so the rules are kept in the span
 * versions. Nothing here sorts: events must arrive earliest first, and rows must be used with the
 * same events they were selected from.
 */
#include "journal_table.h"

#include <algorithm>
#include <stdexcept>

#include "journal_analysis.h"
#include "outside_text.h"
#include "utf8.h"

namespace {

constexpr int ByteFieldDigits = 2;
constexpr int SubSecondDigits = 4;
constexpr std::u16string_view CenturyDigits = u"20";
constexpr int YearByteOffset = 48; // the year byte is the calendar year + 48, kept to 8 bits

constexpr std::u16string_view TotalLabel = u"Событий всего: ";
constexpr std::u16string_view FirstLabel = u"Дата первого события:";
constexpr std::u16string_view LastLabel = u"Дата последенего события:";

constexpr std::array<std::u16string_view, 4> ColumnTitles = {u"Номер", u"Метка времени", u"Сигнал", u"Тип"};

// Decimal with at least `digits` digits, zeros on the left, as printf's "%0.Nu" writes.
std::u16string Decimal(unsigned value, int digits = 1) {
    std::u16string text;
    // The body runs before the test so that 0 still yields one digit.
    do {
        text.insert(text.begin(), static_cast<char16_t>(u'0' + value % 10));
        value /= 10;
    } while (value > 0);
    // The size is compared as a signed number; once it is known to be smaller, the unsigned
    // subtraction in the insert cannot wrap.
    if (static_cast<int>(text.size()) < digits)
        text.insert(0, digits - text.size(), u'0');
    return text;
}

sLogTime DayBound(const sCalendarDate& date, uint8_t hour, uint8_t minute, uint8_t second,
                  uint16_t subSecond) {
    sLogTime time;
    // Keeping the low 8 bits takes the century off: 2018 + 48 = 2066, and 2066 - 8 * 256 = 18, the
    // byte that FormatLogTime prints after "20". Years outside 2000..2255 wrap round to another
    // year's byte.
    time.Year = static_cast<uint8_t>(date.Year + YearByteOffset);
    time.Month = static_cast<uint8_t>(date.Month);
    time.Day = static_cast<uint8_t>(date.Day);
    time.Hour = hour;
    time.Minute = minute;
    time.Second = second;
    time.SubSecond = subSecond;
    return time;
}

// Both ends belong to the range. CompareLogTime weighs the year first and SubSecond last, so a
// range whose start lies after its end holds no time at all.
bool InRange(const sLogTime& time, const sLogRange& range) {
    return TUdz::CompareLogTime(time, range.Start) >= 0 && TUdz::CompareLogTime(time, range.End) <= 0;
}

// Names come from the image: a spreadsheet must not take one for a formula.
void AppendCsvField(std::string& out, std::u16string_view field, char separator) {
    const std::string text = ToUtf8(SpreadsheetText(field));
    // Looks at the text after SpreadsheetText has changed it, since that is what gets written. The
    // separator is part of the search, so the same name may be quoted in a ',' file and bare in a
    // ';' file.
    const bool quote = text.find_first_of(std::string{separator, '"', '\r', '\n'}) != std::string::npos;
    if (!quote) {
        out += text;
        return;
    }
    out += '"';
    for (char c : text) {
        // A quote inside a quoted field is doubled: a"b is written as "a""b".
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
}

// Takes any range whose items convert to u16string_view, here the arrays of four and
// FormatCsvLine's vector. An empty field still gets its separator, so the later columns stay in
// place.
template <typename Fields> void AppendCsvLine(std::string& out, const Fields& fields, char separator) {
    bool first = true;
    for (std::u16string_view field : fields) {
        if (!first)
            out += separator;
        AppendCsvField(out, field, separator);
        first = false;
    }
    out += "\r\n";
}

} // namespace

std::u16string FormatLogTime(const sLogTime& time) {
    std::u16string text;
    text += Decimal(time.Day, ByteFieldDigits);
    text += u'.';
    text += Decimal(time.Month, ByteFieldDigits);
    text += u'.';
    text += CenturyDigits;
    // Fields are printed unchecked: year byte 18 reads 2018, while 150 would read 20150.
    text += Decimal(time.Year, ByteFieldDigits);
    text += u' ';
    text += Decimal(time.Hour, ByteFieldDigits);
    text += u':';
    text += Decimal(time.Minute, ByteFieldDigits);
    text += u':';
    text += Decimal(time.Second, ByteFieldDigits);
    text += u':';
    text += Decimal(time.SubSecond, SubSecondDigits);
    return text;
}

std::u16string FormatIsoLogTime(const sLogTime& time) {
    // The check comes before any formatting, so a caller gets a whole time text or an empty one,
    // never a part.
    if (!LogTimeMilliseconds(time))
        return {};
    constexpr int YearDigits = 4;
    constexpr int MillisecondDigits = 3;
    constexpr unsigned CenturyStart = 2000;
    std::u16string text;
    text += Decimal(CenturyStart + time.Year, YearDigits);
    text += u'-';
    text += Decimal(time.Month, ByteFieldDigits);
    text += u'-';
    text += Decimal(time.Day, ByteFieldDigits);
    text += u'T';
    text += Decimal(time.Hour, ByteFieldDigits);
    text += u':';
    text += Decimal(time.Minute, ByteFieldDigits);
    text += u':';
    text += Decimal(time.Second, ByteFieldDigits);
    text += u'.';
    // Zeros on the left matter after a decimal point: 64 must read .064, as .64 would mean 640
    // milliseconds.
    text += Decimal(time.SubSecond, MillisecondDigits);
    return text;
}

sLogRange MakeLogRange(const sCalendarDate& start, const sCalendarDate& end) {
    constexpr uint16_t LastSubSecondOfDay = 999;
    return {DayBound(start, 0, 0, 0, 0), DayBound(end, 23, 59, 59, LastSubSecondOfDay)};
}

std::span<const sLogRecord> LogEvents(const sLog& log) {
    // A negative Count gives an empty span and one above MaxLogRecords is cut to it, so readers
    // stay inside Records. The span borrows the log's storage and must not outlive it.
    return {log.Records.data(), static_cast<size_t>(std::clamp(log.Count, 0, MaxLogRecords))};
}

std::vector<int> SelectLogRows(const sLog& log, LogOrder order, const std::optional<sLogRange>& range) {
    return SelectLogRows(LogEvents(log), order, range);
}

// Returns indices into `events`, not copies, so the caller keeps the events for as long as it uses
// the rows. Without a range each event gets a row.
std::vector<int> SelectLogRows(std::span<const sLogRecord> events, LogOrder order,
                               const std::optional<sLogRange>& range) {
    const int count = static_cast<int>(events.size());
    std::vector<int> rows;
    rows.reserve(count);
    // With neither order button down the table still shows every event, earliest first,
    // rather than numbers beside stale cells.
    const bool descending = order == LogOrder::Descending;
    for (int step = 0; step < count; ++step) {
        // Descending walks the same slots from the end: with three events, steps 0, 1, 2 visit
        // slots 2, 1, 0. Equal times are therefore reversed too.
        const int slot = descending ? count - 1 - step : step;
        if (!range || InRange(events[slot].Time, *range))
            rows.push_back(slot);
    }
    return rows;
}

sLogRowCells LogRowCells(const sLogRecord& record, LogTimeStyle style) {
    // DecodeLog numbers records from 0 by their place in the record area, and sorting moves the
    // number along with its record. The cell therefore shows that place counted from 1, not the
    // row's position in the table.
    return {Decimal(static_cast<unsigned>(record.Number + 1)),
            style == LogTimeStyle::Iso ? FormatIsoLogTime(record.Time) : FormatLogTime(record.Time),
            record.Signal, record.EventType};
}

const std::array<std::u16string_view, 4>& LogColumnTitles() {
    return ColumnTitles;
}

sLogStatus LogStatusTexts(const sLog& log) {
    return LogStatusTexts(LogEvents(log));
}

// The ends of the span are taken as the earliest and latest events without a search, so unsorted
// events would give wrong dates. The empty case returns first because front() and back() need an
// element.
sLogStatus LogStatusTexts(std::span<const sLogRecord> events) {
    if (events.empty())
        return LogStatusTexts(0, nullptr, nullptr);
    return LogStatusTexts(static_cast<int>(events.size()), &events.front().Time, &events.back().Time);
}

sLogStatus LogStatusTexts(const sEventJournal& journal) {
    if (journal.Events.empty())
        return LogStatusTexts(0, nullptr, nullptr);
    return LogStatusTexts(static_cast<int>(journal.Events.size()), &journal.Events.front().Time,
                          &journal.Events.back().Time);
}

// The other overloads end here. Both dates are written or neither: one null pointer leaves both
// panels at their labels. A negative count is shown as 0.
sLogStatus LogStatusTexts(int count, const sLogTime* first, const sLogTime* last) {
    sLogStatus status = LogStatusLabels();
    status.Total += u' ';
    status.Total += Decimal(static_cast<unsigned>(std::max(count, 0)));
    // An empty journal has no first or last event: its date panels keep their labels.
    if (first && last) {
        status.First += u' ';
        status.First += FormatLogTime(*first);
        status.Last += u' ';
        status.Last += FormatLogTime(*last);
    }
    return status;
}

sLogStatus LogStatusLabels() {
    return {std::u16string(TotalLabel), std::u16string(FirstLabel), std::u16string(LastLabel)};
}

std::string FormatLogCsv(const sLog& log, const std::vector<int>& rows, char separator, LogTimeStyle style) {
    return FormatLogCsv(LogEvents(log), rows, separator, style);
}

// The title line is written even when `rows` is empty. Lines follow the order of `rows`, and a
// slot listed twice is written twice.
std::string FormatLogCsv(std::span<const sLogRecord> events, const std::vector<int>& rows, char separator,
                         LogTimeStyle style) {
    std::string out;
    AppendCsvLine(out, ColumnTitles, separator);
    for (int slot : rows) {
        // One bad row throws away the whole text, so a caller never gets a CSV that silently lacks
        // rows.
        if (slot < 0 || static_cast<size_t>(slot) >= events.size())
            throw std::out_of_range("a row outside the journal");
        const sLogRowCells cells = LogRowCells(events[static_cast<size_t>(slot)], style);
        // The fields are views into `cells`, which must stay a named local until the line has been
        // appended.
        const std::array<std::u16string_view, 4> fields = {cells.Number, cells.Time, cells.Signal,
                                                           cells.EventType};
        AppendCsvLine(out, fields, separator);
    }
    return out;
}

std::string FormatLogCsv(const sEventJournal& journal, const std::vector<int>& rows, char separator,
                         LogTimeStyle style) {
    // The converted rows are needed just for this call, as the returned string holds its own copy
    // of the text.
    return FormatLogCsv(LogRowsOf(journal), rows, separator, style);
}

std::string FormatCsvLine(const std::vector<std::u16string_view>& fields, char separator) {
    std::string line;
    AppendCsvLine(line, fields, separator);
    return line;
}
