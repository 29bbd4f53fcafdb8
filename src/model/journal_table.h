#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "event_journal.h"
#include "udz.h"

// The journal table's rules, shared by the journal screen and the command-line tool.

// DD.MM.20YY HH:MM:SS:NNNN, each byte field at least two digits, SubSecond at least four.
std::u16string FormatLogTime(const sLogTime& time);
// ISO 8601 for spreadsheets and scripts: 2025-08-30T17:38:17.064 (SubSecond as
// milliseconds). Empty for a time that is no calendar time (LogTimeMilliseconds): a text
// shaped like a date that names none would be read as one, or rejected, by whoever reads
// the file; the journal's own text still shows the fields as they stand.
std::u16string FormatIsoLogTime(const sLogTime& time);

// The time text the rows carry: the table's own or ISO 8601.
enum class LogTimeStyle { Journal, Iso };

// Which order button is down. With neither, the table shows ascending order.
enum class LogOrder { Ascending, Descending, Neither };

// A calendar date as a date picker holds it.
struct sCalendarDate {
    int Year = 2018;
    int Month = 4;
    int Day = 5;
};

// Inclusive bounds over all seven time fields: the start day from 00:00:00:0000, the end
// day to 23:59:59:0999; the year byte is calendar year + 48 in 8 bits.
struct sLogRange {
    sLogTime Start;
    sLogTime End;
};
sLogRange MakeLogRange(const sCalendarDate& start, const sCalendarDate& end);

// The events a table is built from, earliest first: Records[0..Count-1] of a sorted
// journal, or the events of a device's archive (TArchive::Journal).
std::span<const sLogRecord> LogEvents(const sLog& log);

// The slots of log.Records[0..Count-1] that the table shows, in row order (row 1 first).
std::vector<int> SelectLogRows(const sLog& log, LogOrder order, const std::optional<sLogRange>& range);
std::vector<int> SelectLogRows(std::span<const sLogRecord> events, LogOrder order,
                               const std::optional<sLogRange>& range);

// The four cells of an event's row: number (Number + 1), time text, signal, event type.
struct sLogRowCells {
    std::u16string Number;
    std::u16string Time;
    std::u16string Signal;
    std::u16string EventType;
};
sLogRowCells LogRowCells(const sLogRecord& record, LogTimeStyle style = LogTimeStyle::Journal);

// The four column titles: "Номер", "Метка времени", "Сигнал", "Тип".
const std::array<std::u16string_view, 4>& LogColumnTitles();

// The three status panels. With no events the two date panels show their labels alone.
struct sLogStatus {
    std::u16string Total;
    std::u16string First;
    std::u16string Last;
};
sLogStatus LogStatusTexts(const sLog& log);
// The same for `count` events from `first` to `last` (both null when there are none).
sLogStatus LogStatusTexts(int count, const sLogTime* first, const sLogTime* last);
sLogStatus LogStatusTexts(std::span<const sLogRecord> events);
sLogStatus LogStatusTexts(const sEventJournal& journal);
// The panels' texts before any journal was retrieved.
sLogStatus LogStatusLabels();

// The rows as CSV (RFC 4180 quoting, CRLF line ends) in UTF-8, the four column titles
// first; `separator` is ',' for the command-line tool and ';' for spreadsheet export.
// Each cell is neutralised as SpreadsheetText says (outside_text.h).
std::string FormatLogCsv(const sLog& log, const std::vector<int>& rows, char separator,
                         LogTimeStyle style = LogTimeStyle::Journal);
std::string FormatLogCsv(std::span<const sLogRecord> events, const std::vector<int>& rows, char separator,
                         LogTimeStyle style = LogTimeStyle::Journal);
// The same for rows of a journal (indices of journal.Events; LogRowsOf).
std::string FormatLogCsv(const sEventJournal& journal, const std::vector<int>& rows, char separator,
                         LogTimeStyle style = LogTimeStyle::Journal);
// One CSV line of `fields` with the same quoting and line end, for the other tables the
// tool writes.
std::string FormatCsvLine(const std::vector<std::u16string_view>& fields, char separator);
