#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "event_journal.h"
#include "journal_table.h"
#include "log_record.h"
#include "udz.h"

// The journal table's filters, shared by the journal screen and the command-line tool:
// they narrow the rows that SelectLogRows chose, keeping their order.

enum class LogEventFilter { Any, Start, Stop };

struct sLogFilter {
    // Case-insensitive; `*` stands for any run of characters and `?` for one, and a
    // pattern with either must match the whole name. A pattern without them matches
    // names that contain it. Empty: every name.
    std::u16string SignalPattern;
    // Any address of a block: the events at every address of that block. An address that
    // no block holds: the events at that address.
    std::optional<uint8_t> BlockAddress;
    LogEventFilter Event = LogEventFilter::Any;

    bool Active() const { return !SignalPattern.empty() || BlockAddress || Event != LogEventFilter::Any; }
};

bool MatchSignalPattern(std::u16string_view pattern, std::u16string_view name);

// The rows of `rows` (indices of journal.Events, as LogRowsOf makes the table's rows) that
// pass `filter`, in the same order: the one filter rule, whatever the journal's source.
std::vector<int> FilterLogRows(const sEventJournal& journal, const std::vector<int>& rows,
                               const sLogFilter& filter);

// The rows of `rows` (slots of model.Log().Records) that pass `filter`, in the same order.
// With a filter active, only slots that hold a decoded record of the image pass: a slot
// left by a skipped record (byte 0 bit 7) is no event of any signal.
std::vector<int> FilterLogRows(const TUdz& model, const std::vector<int>& rows, const sLogFilter& filter);

// Whether one event read from the device, named `signal`, passes `filter`: a record not
// decoded passes only when no filter is active.
bool LogEventPassesFilter(const TUdz& model, const sRawLogRecord& record, std::u16string_view signal,
                          const sLogFilter& filter);

// The status panels for the rows shown: their number, and the earliest and latest of them.
sLogStatus ShownLogStatus(std::span<const sLogRecord> events, const std::vector<int>& rows);
sLogStatus ShownLogStatus(const sLog& log, const std::vector<int>& rows);
sLogStatus ShownLogStatus(const sEventJournal& journal, const std::vector<int>& rows);
