#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "event_journal.h"
#include "journal_table.h"
#include "udz.h"

// The journal turned into answers: how often and how long each signal ran, and whether a
// contact chatters. Shared by the journal screen, its report and the command-line tool.

// Milliseconds since 2000-01-01 00:00:00.000 (the device's clock, no time zone).
using LogMilliseconds = int64_t;

// A valid calendar time (month 1..12, day within the month, hour below 24, minute and
// second below 60, sub-second below 1000) in milliseconds; nothing otherwise.
std::optional<LogMilliseconds> LogTimeMilliseconds(const sLogTime& time);
LogMilliseconds CalendarDateMilliseconds(const sCalendarDate& date);
// The time at `at`, as a record would hold it (years 2000..2255).
sLogTime LogTimeAt(LogMilliseconds at);

// "3600.000": seconds with three decimals.
std::u16string FormatSeconds(LogMilliseconds duration);
// "1:00:00.000": hours (as many as it takes), minutes, seconds and milliseconds.
std::u16string FormatDuration(LogMilliseconds duration);

// The records left out of the analysis.
inline constexpr std::u16string_view NotCountedLabel = u"не учтено";

// A signal: the block address and the signal kind of its records.
struct sSignalKey {
    uint8_t Address = 0;
    uint8_t Kind = 0;
    auto operator<=>(const sSignalKey&) const = default;
};

// An event that takes part in the analysis.
struct sJournalEvent {
    int32_t Number = 0; // record index
    sSignalKey Signal;
    bool Start = false;
    LogMilliseconds At = 0;
};

// The counted events of a journal in its time order (equal times in record order), and how
// many of its records are left out as "не учтено": records not decoded (byte 0 bit 7) and
// events whose time is not a valid calendar time (LogTimeMilliseconds). The archive keeps
// no undecoded record, so an archived journal leaves out only the second kind.
struct sJournalEvents {
    std::vector<sJournalEvent> Events;
    int NotCounted = 0;
};
sJournalEvents CountedJournalEvents(const sEventJournal& journal);
// The same for the decoded journal of the model's image (EventJournalOf).
sJournalEvents CountedJournalEvents(const TUdz& model);

// From 00:00:00.000 of the first day through 23:59:59.999 of the last: both bounds are
// instants that lie inside. The last day's final millisecond reaches to midnight, so a run
// across the end counts up to 24:00:00.000.
struct sAnalysisRange {
    LogMilliseconds First = 0;
    LogMilliseconds Last = 0;

    static sAnalysisRange Days(const sCalendarDate& from, const sCalendarDate& to);
    bool Holds(LogMilliseconds at) const { return at >= First && at <= Last; }
    bool Empty() const { return Last < First; }
};

// A signal chatters when at least Starts of its runs begin within Seconds.
struct sChatterRule {
    static constexpr int DefaultStarts = 3;
    static constexpr int DefaultSeconds = 60;
    int Starts = DefaultStarts;
    int Seconds = DefaultSeconds;
};

// One run as the journal tells it, whole (not clipped to a range).
struct sSignalRun {
    LogMilliseconds Start = 0;
    LogMilliseconds Stop = 0; // for an open run: the latest counted event of the journal
    bool Open = false;        // no stop yet: "в работе"
    int32_t StartNumber = -1; // record indices of the start and stop events
    int32_t StopNumber = -1;
};

struct sSignalAnalysis {
    sSignalKey Signal;
    std::u16string Name;
    int Starts = 0; // runs begun
    int Runs = 0;   // runs that overlap, the open one included
    LogMilliseconds TotalRun = 0;
    LogMilliseconds LongestRun = 0;
    int RepeatedStarts = 0;
    int UnmatchedStops = 0;
    bool Running = false;
    bool Chattering = false;
    std::vector<sSignalRun> RunList;                 // the runs counted, for the timeline
    std::vector<LogMilliseconds> UnmatchedStopTimes; // the unmatched stops counted
    std::vector<int32_t> UnmatchedStopNumbers;       // their record indices, in the same order
};

struct sJournalAnalysis {
    std::vector<sSignalAnalysis> Signals;                 // the listed signals, by block address then kind
    int NotCounted = 0;                                   // of the whole journal
    int Records = 0;                                      // records in use
    int CountedEvents = 0;                                // counted events inside the range (all without one)
    int StartEvents = 0;                                  // of those, "ПУСК"
    int StopEvents = 0;                                   // and "СТОП"
    std::optional<LogMilliseconds> FirstEvent, LastEvent; // of the whole journal's counted events
    std::optional<sAnalysisRange> Range;
    sChatterRule Chatter;
};

// The titles of the per-signal table's columns: address, kind, name, starts, runs, total
// and longest run, repeated starts, unmatched stops, running, chattering.
constexpr int SignalColumns = 11;
const std::array<std::u16string_view, SignalColumns>& SignalColumnTitles();

// Runs the rules over `journal`, within `range` when one is given. A signal is named as
// it was at its latest event in the journal: the name an archived history carries now,
// however it was named before.
sJournalAnalysis AnalyseJournal(const sEventJournal& journal,
                                const std::optional<sAnalysisRange>& range = std::nullopt,
                                const sChatterRule& chatter = {});
// The same over the decoded journal of `model` (after DecodeLog; EventJournalOf).
sJournalAnalysis AnalyseJournal(const TUdz& model, const std::optional<sAnalysisRange>& range = std::nullopt,
                                const sChatterRule& chatter = {});
