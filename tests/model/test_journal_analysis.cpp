// The journal analysis rules, each pinned by a small journal.
#include <gtest/gtest.h>

#include "model/journal_analysis.h"
#include "model_fixtures.h"

namespace {

// Pump Н-1 spans addresses 3 and 4; the lamp sits at 7.
std::vector<uint8_t> ImageWith(const std::vector<std::vector<uint8_t>>& records) {
    // Records go in as raw bytes, so a test can store times and flags that a builder of decoded
    // events might not accept. Signals in the tests are named by the pair of address and kind: 3/2
    // is the pump's "Н-1 пуск", 7/6 the lamp.
    ImageBuilder builder;
    builder.AddBlock({3, 18, "Насос Н-1", {"Н-1 пуск", "Н-1 стоп", "Н-2 пуск"}, {"Н-1 работа"}})
        .AddBlock({7, 1, "Лампа", {"Лампа вход"}, {"Лампа"}});
    // Slot n receives records[n], so a record's place in the test's list is the number the
    // analysis reports for it.
    for (size_t n = 0; n < records.size(); ++n)
        builder.SetRecordBytes(static_cast<int>(n), records[n]);
    // The counter has to match the number of slots written, because sJournalAnalysis::Records is
    // checked against it; an empty list gives a journal of no records.
    builder.SetCounters(static_cast<uint16_t>(records.size()), 0);
    return builder.Build();
}

// A record of signal (address, kind) at 2025-08-<day> <h>:<m>:<s>.<ms>.
std::vector<uint8_t> Event(uint8_t address, uint8_t kind, bool start, int day, int hour, int minute = 0,
                           int second = 0, int ms = 0) {
    // Twelve bytes: address, 0, kind, start flag, milliseconds low byte first, second, minute,
    // hour, day, month, year since 2000. For example 999 ms is stored as E7 03. WithTime addresses
    // these bytes by index, so their order must not change without its callers.
    return {address,
            0,
            kind,
            static_cast<uint8_t>(start ? 1 : 0),
            static_cast<uint8_t>(ms),
            static_cast<uint8_t>(ms >> 8),
            static_cast<uint8_t>(second),
            static_cast<uint8_t>(minute),
            static_cast<uint8_t>(hour),
            static_cast<uint8_t>(day),
            8,
            25};
}
std::vector<uint8_t> Start(int day, int hour, int minute = 0, int second = 0, int ms = 0) {
    return Event(3, 2, true, day, hour, minute, second, ms);
}
std::vector<uint8_t> Stop(int day, int hour, int minute = 0, int second = 0, int ms = 0) {
    // Same signal as Start, differing only in byte 3, so the two pair up into runs.
    return Event(3, 2, false, day, hour, minute, second, ms);
}
// The same signal with its time bytes replaced.
std::vector<uint8_t> WithTime(std::vector<uint8_t> record, std::initializer_list<std::pair<int, int>> bytes) {
    // The record is a copy, so the caller's stays intact. The index is not checked and must be 0
    // to 11; {4, 0xE8}, {5, 0x03} makes 1000 ms, the first value out of range.
    for (const auto& [index, value] : bytes)
        record[index] = static_cast<uint8_t>(value);
    return record;
}

// Start, stop, start, stop... all at one instant.
std::vector<std::vector<uint8_t>> Pile(int pairs) {
    std::vector<std::vector<uint8_t>> records;
    // Gives 2 * pairs records, starts at even numbers and stops at odd ones. Short sequences can
    // keep their order even under a sort that is not stable, so the tests ask for 20 and 30
    // records.
    for (int i = 0; i < pairs; ++i) {
        records.push_back(Start(1, 10));
        records.push_back(Stop(1, 10));
    }
    return records;
}

// All instants and durations in the analysis are in milliseconds.
constexpr int64_t Hour = 3'600'000;
constexpr int64_t Minute = 60'000;

// The countable part of one signal's analysis, flat enough to write as one table row. Rows are
// filled by position, so reordering the fields changes the meaning of every expected row, often
// without a compile error.
struct Figures {
    int Address, Kind;
    // Starts counts start events inside the range, Runs the runs that overlap it. A run begun the
    // day before therefore gives 0 starts and 1 run.
    int Starts, Runs;
    // Only the part of a run inside the range counts, up to the instant after its last
    // millisecond. From the 4th 22:00 to the 6th 01:00 is 27 hours, but 24 within the 5th; a start
    // at 23:59:59.999 that stays open adds 1 ms.
    int64_t Total, Longest;
    // Repeated are starts while already running, unmatched are stops while not running. Both count
    // only inside the range, though events before it still set the state the range begins with.
    int Repeated, Unmatched;
    // Running means that the signal's run has no stop in the journal. Such a run is measured up to
    // the latest counted event of any signal: a start at 10:00 with the lamp's last event at 13:00
    // gives 3 hours.
    bool Running, Chattering;
    bool operator==(const Figures&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Figures;
// without it a failed comparison would print raw bytes.
void PrintTo(const Figures& f, std::ostream* os) {
    *os << "{" << f.Address << "/" << f.Kind << " starts " << f.Starts << " runs " << f.Runs << " total "
        << f.Total << " longest " << f.Longest << " repeated " << f.Repeated << " unmatched " << f.Unmatched
        << " running " << f.Running << " chattering " << f.Chattering << "}";
}

// Keeps the order of the analysis, so comparing the vectors also pins that order: by address, then
// by kind.
std::vector<Figures> FiguresOf(const sJournalAnalysis& analysis) {
    std::vector<Figures> figures;
    for (const sSignalAnalysis& s : analysis.Signals)
        figures.push_back({s.Signal.Address, s.Signal.Kind, s.Starts, s.Runs, s.TotalRun, s.LongestRun,
                           s.RepeatedStarts, s.UnmatchedStops, s.Running, s.Chattering});
    return figures;
}

// The model is destroyed on return while callers go on reading names and runs, so the result must
// not point into it.
sJournalAnalysis Analyse(const std::vector<std::vector<uint8_t>>& records,
                         std::optional<sAnalysisRange> range = std::nullopt, sChatterRule chatter = {}) {
    auto model = ModelWithImage(ImageWith(records));
    // EXPECT, not ASSERT: the ASSERT macros return without a value and do not compile in a
    // function that returns one.
    EXPECT_TRUE(model->DecodeLog());
    return AnalyseJournal(*model, range, chatter);
}

sAnalysisRange August(int firstDay, int lastDay) {
    // Both days are inside the range, and the year and month match those Event writes.
    return sAnalysisRange::Days({2025, 8, firstDay}, {2025, 8, lastDay});
}

TEST(LogTimeMilliseconds, ValidCalendarTimesOnly) {
    // Milliseconds count from 2000-01-01 00:00, so year byte 0 with month and day 1 is zero.
    EXPECT_EQ(LogTimeMilliseconds(LogTime(0, 1, 1)), 0);
    EXPECT_EQ(LogTimeMilliseconds(LogTime(0, 1, 2, 0, 0, 1, 999)), 86'400'000 + 1999);
    EXPECT_EQ(*LogTimeMilliseconds(LogTime(24, 3, 1)) - *LogTimeMilliseconds(LogTime(24, 2, 28)),
              2 * 86'400'000); // 2024 is a leap year
    EXPECT_TRUE(LogTimeMilliseconds(LogTime(24, 2, 29, 23, 59, 59, 999)));
    // Each time breaks one field only, mostly by the first value past its limit, so a missing
    // check on any one of them shows up.
    const std::vector<sLogTime> invalid = {LogTime(25, 2, 29),
                                           LogTime(25, 4, 31),
                                           LogTime(25, 0, 1),
                                           LogTime(25, 13, 1),
                                           LogTime(25, 1, 0),
                                           LogTime(25, 1, 1, 24),
                                           LogTime(25, 1, 1, 0, 60),
                                           LogTime(25, 1, 1, 0, 0, 60),
                                           LogTime(25, 1, 1, 0, 0, 0, 1000),
                                           LogTime(25, 1, 1, 0, 0, 0, 65535)};
    for (const sLogTime& time : invalid)
        EXPECT_FALSE(LogTimeMilliseconds(time)) << Utf8(FormatLogTime(time));
    // Year byte 255 is 2255, the latest the device can say.
    EXPECT_GT(*LogTimeMilliseconds(LogTime(255, 1, 1)), *LogTimeMilliseconds(LogTime(99, 12, 31)));
}

TEST(AnalysisRange, WholeDaysBothInstantsInside) {
    const sAnalysisRange range = sAnalysisRange::Days({2025, 8, 30}, {2025, 8, 31});
    EXPECT_EQ(range.First, *LogTimeMilliseconds(LogTime(25, 8, 30)));
    // Last is the final millisecond itself, not the midnight after it: two days span 172,800,000
    // ms and Last is First + 172,799,999.
    EXPECT_EQ(range.Last, *LogTimeMilliseconds(LogTime(25, 8, 31, 23, 59, 59, 999)));
    EXPECT_TRUE(range.Holds(range.First));
    EXPECT_TRUE(range.Holds(range.Last));
    EXPECT_FALSE(range.Holds(range.Last + 1));
    // The narrowest reversed range: its Last falls one millisecond before its First.
    EXPECT_TRUE(sAnalysisRange::Days({2025, 9, 1}, {2025, 8, 31}).Empty());
}

struct Case {
    const char* Name;
    std::vector<std::vector<uint8_t>> Records;
    // Without a value the whole journal is analysed; {} in a row means that.
    std::optional<sAnalysisRange> Range;
    std::vector<Figures> Expected;
    // Records left out for an impossible time or for bit 7 of byte 0. Events merely outside the
    // range are not among them.
    int NotCounted = 0;
    // The default calls three starts within 60 seconds chattering, the limit included: 10:00:00,
    // 10:00:30 and 10:01:00 are, one millisecond more is not. A row that sets a rule must also
    // write NotCounted before it, as the last one does with {2, 10}.
    sChatterRule Chatter = {};
};

TEST(AnalyseJournal, TheRules) {
    const std::vector<Case> cases = {
        {"start and stop",
         {Start(1, 10), Stop(1, 12, 30)},
         {},
         {{3, 2, 1, 1, 2 * Hour + 30 * Minute, 2 * Hour + 30 * Minute, 0, 0, false, false}}},
        {"the ring starts with a stop: unmatched, then a run",
         {Stop(1, 9), Start(1, 10), Stop(1, 11)},
         {},
         {{3, 2, 1, 1, Hour, Hour, 0, 1, false, false}}},
        {"records in ring order: time decides, not the record index",
         {Stop(1, 11), Start(1, 10)},
         {},
         {{3, 2, 1, 1, Hour, Hour, 0, 0, false, false}}},
        {"a stop while stopped is unmatched too",
         {Start(1, 10), Stop(1, 11), Stop(1, 12)},
         {},
         {{3, 2, 1, 1, Hour, Hour, 0, 1, false, false}}},
        {"a run open at the end lasts to the journal's latest counted event",
         {Start(1, 10), Event(7, 6, true, 1, 9), Event(7, 6, false, 1, 13)},
         {},
         {{3, 2, 1, 1, 3 * Hour, 3 * Hour, 0, 0, true, false},
          {7, 6, 1, 1, 4 * Hour, 4 * Hour, 0, 0, false, false}}},
        {"a repeated start: the run goes on",
         {Start(1, 10), Start(1, 10, 30), Stop(1, 11)},
         {},
         {{3, 2, 1, 1, Hour, Hour, 1, 0, false, false}}},
        {"total and longest over several runs, to the millisecond",
         {Start(1, 10), Stop(1, 10, 0, 1, 250), Start(1, 11), Stop(1, 11, 0, 2, 999)},
         {},
         {{3, 2, 2, 2, 1250 + 2999, 2999, 0, 0, false, false}}},
        {"equal times keep record order: start then stop is a run of no length",
         {Start(1, 10), Stop(1, 10)},
         {},
         {{3, 2, 1, 1, 0, 0, 0, 0, false, false}}},
        {"equal times keep record order: stop then start leaves it running",
         {Stop(1, 10), Start(1, 10)},
         {},
         {{3, 2, 1, 1, 0, 0, 0, 1, true, false}}},
        {"a pile of events at one instant keeps record order",
         Pile(10),
         {},
         {{3, 2, 10, 10, 0, 0, 0, 0, false, true}}},
        {"signals are apart: addresses of one block and kinds of one address",
         {Event(4, 2, true, 1, 10), Event(3, 3, true, 1, 10), Event(3, 3, false, 1, 11), Stop(1, 11)},
         {},
         {{3, 2, 0, 0, 0, 0, 0, 1, false, false},
          {3, 3, 1, 1, Hour, Hour, 0, 0, false, false},
          {4, 2, 1, 1, Hour, Hour, 0, 0, true, false}}},
        {"invalid times take no part and are not counted",
         {Start(1, 10), WithTime(Stop(1, 10, 30), {{10, 13}}), WithTime(Stop(31, 10), {{10, 9}}),
          WithTime(Stop(1, 10), {{8, 24}}), WithTime(Stop(1, 10), {{7, 60}}),
          WithTime(Stop(1, 10), {{6, 60}}), WithTime(Stop(1, 10), {{4, 0xE8}, {5, 0x03}}),
          WithTime(Stop(29, 10), {{10, 2}}), Stop(1, 11)},
         {},
         {{3, 2, 1, 1, Hour, Hour, 0, 0, false, false}},
         7},
        {"a record with bit 7 of byte 0 takes no part and is not counted",
         {Start(1, 10), Event(0x83, 2, false, 1, 10, 30), Event(0xFF, 0xFF, false, 1, 10, 40), Stop(1, 11)},
         {},
         {{3, 2, 1, 1, Hour, Hour, 0, 0, false, false}},
         2},
        {"a run across both edges of the range counts its part inside, to midnight",
         {Start(4, 22), Stop(6, 1), Event(7, 6, true, 5, 23), Event(7, 6, false, 6, 0, 30)},
         August(5, 5),
         {{3, 2, 0, 1, 24 * Hour, 24 * Hour, 0, 0, false, false},
          {7, 6, 1, 1, Hour, Hour, 0, 0, false, false}}},
        {"a run across the start of the range",
         {Start(4, 23), Stop(5, 1, 0, 0, 1)},
         August(5, 6),
         {{3, 2, 0, 1, Hour + 1, Hour + 1, 0, 0, false, false}}},
        {"events outside the range do not count; a run that ends at its first instant does, with no length",
         {Start(3, 10), Start(3, 11), Stop(4, 0), Stop(4, 1), Event(7, 6, false, 3, 9)},
         August(4, 4),
         {{3, 2, 0, 1, 0, 0, 0, 1, false, false}}},
        {"the range's first and last milliseconds are inside",
         {Start(5, 0), Stop(5, 0, 0, 0, 1), Start(5, 23, 59, 59, 999), Event(7, 6, false, 6, 10)},
         August(5, 5),
         {{3, 2, 2, 2, 2, 1, 0, 0, true, false}}},
        {"an open run that overlaps the range is running",
         {Start(3, 10), Event(7, 6, true, 7, 10)},
         August(5, 5),
         {{3, 2, 0, 1, 24 * Hour, 24 * Hour, 0, 0, true, false}}},
        {"a signal with nothing in the range is not listed",
         {Start(3, 10), Stop(3, 11), Event(7, 6, true, 5, 10), Event(7, 6, false, 5, 11)},
         August(5, 5),
         {{7, 6, 1, 1, Hour, Hour, 0, 0, false, false}}},
        {"a range whose start is after its end holds nothing",
         {Start(3, 10), Stop(7, 11)},
         sAnalysisRange::Days({2025, 8, 6}, {2025, 8, 4}),
         {}},
        {"chattering: three starts exactly a minute apart",
         {Start(1, 10), Stop(1, 10, 0, 10), Start(1, 10, 0, 30), Stop(1, 10, 0, 40), Start(1, 10, 1),
          Stop(1, 10, 1, 5)},
         {},
         {{3, 2, 3, 3, 25'000, 10'000, 0, 0, false, true}}},
        {"not chattering: three starts a millisecond over a minute",
         {Start(1, 10), Stop(1, 10, 0, 10), Start(1, 10, 0, 30), Stop(1, 10, 0, 40), Start(1, 10, 1, 0, 1),
          Stop(1, 10, 1, 5)},
         {},
         {{3, 2, 3, 3, 25'000 - 1, 10'000, 0, 0, false, false}}},
        {"not chattering: two quick starts",
         {Start(1, 10), Stop(1, 10, 0, 1), Start(1, 10, 0, 2), Stop(1, 10, 0, 3)},
         {},
         {{3, 2, 2, 2, 2000, 1000, 0, 0, false, false}}},
        {"repeated starts are not starts for chattering",
         {Start(1, 10), Start(1, 10, 0, 1), Start(1, 10, 0, 2), Stop(1, 10, 0, 3)},
         {},
         {{3, 2, 1, 1, 3000, 3000, 2, 0, false, false}}},
        {"chattering counts the starts inside the range only",
         {Start(4, 23, 59, 30), Stop(4, 23, 59, 31), Start(5, 0), Stop(5, 0, 0, 1), Start(5, 0, 0, 20),
          Stop(5, 0, 0, 21)},
         August(5, 5),
         {{3, 2, 2, 2, 2000, 1000, 0, 0, false, false}}},
        {"chattering with a rule of its own: two starts within ten seconds",
         {Start(1, 10), Stop(1, 10, 0, 1), Start(1, 10, 0, 10), Stop(1, 10, 0, 11)},
         {},
         {{3, 2, 2, 2, 2000, 1000, 0, 0, false, true}},
         0,
         {2, 10}},
    };
    // Each row gets a model of its own, and EXPECT lets the remaining rows run after one fails;
    // the name tells which it was.
    for (const Case& c : cases) {
        const sJournalAnalysis analysis = Analyse(c.Records, c.Range, c.Chatter);
        EXPECT_EQ(FiguresOf(analysis), c.Expected) << c.Name;
        EXPECT_EQ(analysis.NotCounted, c.NotCounted) << c.Name;
    }
}

TEST(AnalyseJournal, NamesRunsAndTotals) {
    const sJournalAnalysis analysis = Analyse(
        {Start(1, 10), Event(0x80, 2, true, 1, 10), Stop(1, 11), Event(7, 6, false, 2, 9), Start(3, 8)},
        August(1, 2));
    // ASSERT, since the lines below index both signals.
    ASSERT_EQ(analysis.Signals.size(), 2u);
    EXPECT_EQ(Utf8(analysis.Signals[0].Name), "Н-1 пуск");
    EXPECT_EQ(Utf8(analysis.Signals[1].Name), "Лампа");
    // The start on the 3rd opens a second run, but it lies wholly after the range and is not
    // listed.
    ASSERT_EQ(analysis.Signals[0].RunList.size(), 1u);
    const sSignalRun& run = analysis.Signals[0].RunList[0];
    // Numbers are record indexes in the image; the skipped record 1 still takes up its number, so
    // the stop is 2.
    EXPECT_EQ(run.StartNumber, 0);
    EXPECT_EQ(run.StopNumber, 2);
    EXPECT_FALSE(run.Open);
    EXPECT_EQ(run.Stop - run.Start, Hour);
    EXPECT_EQ(analysis.Signals[1].UnmatchedStopTimes,
              std::vector<int64_t>{*LogTimeMilliseconds(LogTime(25, 8, 2, 9))});
    // Every record is in this total: 3 counted in the range, 1 after it and 1 not counted.
    EXPECT_EQ(analysis.Records, 5);
    EXPECT_EQ(analysis.NotCounted, 1);
    EXPECT_EQ(analysis.CountedEvents, 3); // the start on the 3rd lies outside
    EXPECT_EQ(analysis.StartEvents, 1);
    EXPECT_EQ(analysis.StopEvents, 2);
    // First and last event describe the whole journal, not the range, so the last is the start on
    // the 3rd.
    EXPECT_EQ(analysis.FirstEvent, LogTimeMilliseconds(LogTime(25, 8, 1, 10)));
    EXPECT_EQ(analysis.LastEvent, LogTimeMilliseconds(LogTime(25, 8, 3, 8)));
}

TEST(CountedJournalEvents, TimeOrderWithEqualTimesInRecordOrder) {
    std::vector<std::vector<uint8_t>> records = Pile(15);
    // Record 30 is an hour earlier than the pile and must come first; the pile then follows as 0,
    // 1, 2 and so on, which puts number i - 1 at place i.
    records.push_back(Start(1, 9));
    auto model = ModelWithImage(ImageWith(records));
    ASSERT_TRUE(model->DecodeLog());
    const sJournalEvents counted = CountedJournalEvents(*model);
    ASSERT_EQ(counted.Events.size(), records.size());
    EXPECT_EQ(counted.Events[0].Number, 30);
    for (size_t i = 1; i < counted.Events.size(); ++i)
        EXPECT_EQ(counted.Events[i].Number, static_cast<int>(i) - 1);
}

TEST(AnalyseJournal, EmptyJournal) {
    const sJournalAnalysis analysis = Analyse({});
    EXPECT_TRUE(analysis.Signals.empty());
    EXPECT_EQ(analysis.Records, 0);
    // With no counted event there is no first instant, rather than a zero that would read as
    // 2000-01-01.
    EXPECT_FALSE(analysis.FirstEvent);
}

// The analysis reads the image's records, not the decoded slots: a skipped record's slot
// holds whatever an earlier decode left there.
TEST(AnalyseJournal, SkippedRecordsAreLeftOutWhateverTheirSlotHolds) {
    auto model = ModelWithImage(ImageWith({Start(1, 10), Stop(1, 11), Stop(1, 12)}));
    // This decode fills slot 1 with the stop at 11:00, which the second journal's skipped record
    // does not overwrite.
    ASSERT_TRUE(model->DecodeLog());
    model->SortLog();
    const std::vector<uint8_t> later = ImageWith({Start(1, 10), Event(0x80, 2, false, 1, 11), Stop(1, 12)});
    model->HoldImage(later, ImageOrigin::File);
    ASSERT_TRUE(model->DecodeLog());
    // Sorting the decoded log must not affect the figures either.
    model->SortLog();
    const sJournalAnalysis analysis = AnalyseJournal(*model);
    EXPECT_EQ(analysis.NotCounted, 1);
    // The run lasts from 10:00 to 12:00. Had the old stop at 11:00 been taken from its slot, it
    // would be 1 hour long, with the stop at 12:00 unmatched.
    EXPECT_EQ(FiguresOf(analysis),
              (std::vector<Figures>{{3, 2, 1, 1, 2 * Hour, 2 * Hour, 0, 0, false, false}}));
}

} // namespace
