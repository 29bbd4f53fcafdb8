#pragma once

// journal --follow: the journal straight from the device, then each event as the device
// logs it, until a signal ends the watch or the device is lost.

#include <chrono>
#include <optional>

#include "line_options.h"
#include "model/journal_filter.h"
#include "model/journal_table.h"
#include "model/udz.h"

// How the journal command prints its rows: the order, the date range, the filters, tabs or
// CSV and the time style. The events a watch adds later are printed alike, one line each.
struct sJournalOutput {
    LogOrder Order = LogOrder::Ascending;
    std::optional<sLogRange> Range;
    sLogFilter Filter;
    bool Csv = false;
    LogTimeStyle TimeStyle = LogTimeStyle::Journal;
};

// The sorted journal of `model` as the journal command prints it.
void PrintJournal(const TUdz& model, const sJournalOutput& output);

// How long a watch waits between two polls.
inline constexpr int DefaultFollowIntervalMs = 1000;
inline constexpr int LeastFollowIntervalMs = 10;
inline constexpr int MostFollowIntervalMs = 3'600'000;

// Reads and prints the journal as journal --port does, then polls the device every
// `interval` (the port held only during each poll) and prints each new event as it is
// read. The command's exit status: a signal ends it as a cancel, a lost device or port as
// a device failure, each said on standard error; what was printed stays.
int FollowJournal(const LineOptions& line, const sJournalOutput& output, std::chrono::milliseconds interval);
