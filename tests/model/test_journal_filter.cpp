// The journal table's filters and its ISO 8601 time text.
#include <gtest/gtest.h>

#include <numeric>

#include "model/journal_filter.h"
#include "model_fixtures.h"
#include "support/outside_texts.h"

namespace {

// A pattern holding * or ? must cover the name from end to end, while one without them may match
// anywhere inside it, and letter case is ignored, Cyrillic included. The empty pattern has no
// wildcard, so it fits each name.
TEST(MatchSignalPattern, WildcardsWholeNameOtherwiseAPart) {
    struct Case {
        const char16_t* Pattern;
        const char16_t* Name;
        bool Matches;
    };
    // A star may stand for no characters, so "a**b" fits "ab", while ? needs exactly one and fails
    // on the empty name. On "xaybz" the pattern "*a*b" fails because the z is left over after the
    // b; the closing star of "*a*b*" takes it up.
    const std::vector<Case> cases = {
        {u"н-1*", u"Н-1: команда «Пуск»", true},
        {u"Н?1: *", u"Н-1: команда «Пуск»", true},
        {u"*ПУСК»", u"Н-1: команда «Пуск»", true},
        {u"*пуск", u"Н-1: команда «Пуск»", false}, // wildcards: the whole name
        {u"н-1", u"Н-1: команда «Пуск»", true},    // no wildcard: any part of the name
        {u"команда", u"Н-1: команда «Пуск»", true},
        {u"КОМАНДА «п", u"Н-1: команда «Пуск»", true},
        {u"Н-2", u"Н-1: команда «Пуск»", false},
        {u"*", u"", true},
        {u"?", u"", false},
        {u"??", u"ДА", true},
        {u"*a*b*", u"xaybz", true},
        {u"*a*b", u"xaybz", false},
        {u"a**b", u"ab", true},
        {u"ёж", u"ЁЖИК", true},
        {u"*ЇЖАК", u"їжак", true},
        {u"ґ*", u"Ґанок", true},
        {u"pump*", u"PUMP-1", true},
        {u"", u"что угодно", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MatchSignalPattern(c.Pattern, c.Name), c.Matches)
            << Utf8(c.Pattern) << " ~ " << Utf8(c.Name);
}

// Pump Н-1 spans addresses 3 and 4; address 50 holds no block.
std::vector<uint8_t> FilterImage(const std::vector<ImageBuilder::Event>& records) {
    ImageBuilder builder;
    // The four inputs are shared out two to an address: signal 2 at address 3 is "Н-1 пуск", and
    // signal 3 at address 4 is the fourth name, "Н-2 стоп". Signal 6 at address 7 reaches the
    // lamp's first output.
    builder.AddBlock({3, 18, "Насос", {"Н-1 пуск", "Н-1 стоп", "Н-2 пуск", "Н-2 стоп"}, {}})
        .AddBlock({7, 1, "Лампа", {}, {"Лампа"}});
    // Each event is put at its index in the list, so the record numbers expected below are simply
    // positions in that list.
    for (size_t n = 0; n < records.size(); ++n)
        builder.SetEvent(static_cast<int>(n), records[n]);
    // The second counter stays 0, so the ring counts as not wrapped and the journal holds just
    // these records.
    builder.SetCounters(static_cast<uint16_t>(records.size()), 0);
    return builder.Build();
}

// Among the decoded records time rises with the number, so ascending order reads 0, 1, 2, 4, 5.
// Record 3 has the earliest time, 9:00, but its address 0x83 makes the decoding pass over it.
const std::vector<ImageBuilder::Event> FilterJournal = {
    {3, 2, true, LogTime(25, 8, 1, 10)},   // 0: Н-1 пуск
    {4, 3, false, LogTime(25, 8, 1, 11)},  // 1: Н-2 стоп
    {7, 6, true, LogTime(25, 8, 1, 12)},   // 2: Лампа
    {0x83, 2, true, LogTime(25, 8, 1, 9)}, // 3: skipped
    {50, 2, false, LogTime(25, 8, 1, 13)}, // 4: no block, no name
    {3, 3, false, LogTime(25, 8, 1, 14)},  // 5: Н-1 стоп
};

// The record numbers of the rows that pass, in the rows' order.
std::vector<int> Numbers(const TUdz& model, const std::vector<int>& rows) {
    // Sorting moves records between slots, so a slot index says nothing lasting about a record;
    // its number does.
    std::vector<int> numbers;
    for (int slot : rows)
        numbers.push_back(model.Log().Records[slot].Number);
    return numbers;
}

TEST(FilterLogRows, SignalBlockAndEvent) {
    auto model = ModelWithImage(FilterImage(FilterJournal));
    ASSERT_TRUE(model->DecodeLog());
    model->SortLog();
    const std::vector<int> ascending = SelectLogRows(model->Log(), LogOrder::Ascending, std::nullopt);
    struct Case {
        sLogFilter Filter;
        std::vector<int> Numbers;
    };
    // The parts of a filter must all hold: "лампа" together with block 3 leaves nothing. The
    // pattern "*" still drops the skipped slot, yet keeps record 4, whose empty name it fits.
    // Record 4 is a stop too, but "стоп" misses it because the text is sought in the signal name.
    // Address 50 has no block and still finds its own record.
    const std::vector<Case> cases = {
        // No filter: the table as it is, the skipped record's slot (number 0, zero time) first.
        {{}, {0, 0, 1, 2, 4, 5}},
        {{u"н-1*", {}, LogEventFilter::Any}, {0, 5}},
        {{u"стоп", {}, LogEventFilter::Any}, {1, 5}},
        {{u"*", {}, LogEventFilter::Any}, {0, 1, 2, 4, 5}},
        {{u"", 3, LogEventFilter::Any}, {0, 1, 5}},
        {{u"", 4, LogEventFilter::Any}, {0, 1, 5}}, // a further address means its block
        {{u"", 7, LogEventFilter::Any}, {2}},
        {{u"", 50, LogEventFilter::Any}, {4}},
        {{u"", 51, LogEventFilter::Any}, {}},
        {{u"", {}, LogEventFilter::Start}, {0, 2}},
        {{u"", {}, LogEventFilter::Stop}, {1, 4, 5}},
        {{u"Н-?*", 3, LogEventFilter::Stop}, {1, 5}},
        {{u"лампа", 3, LogEventFilter::Any}, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Numbers(*model, FilterLogRows(*model, ascending, c.Filter)), c.Numbers)
            << Utf8(c.Filter.SignalPattern);
    }
    // The rows keep the order they are given in.
    const std::vector<int> descending = SelectLogRows(model->Log(), LogOrder::Descending, std::nullopt);
    // Block 3 has events at 10:00, 11:00 and 14:00, so latest first gives 5, 1, 0.
    EXPECT_EQ(Numbers(*model, FilterLogRows(*model, descending, {u"", 3, LogEventFilter::Any})),
              (std::vector<int>{5, 1, 0}));
}

// A slot that a skipped record left holding an earlier decode's event belongs to no record
// of this image: a filter never shows it, nor a record twice.
TEST(FilterLogRows, StaleSlotsAreNoEvents) {
    auto model = ModelWithImage(FilterImage({{3, 2, true, LogTime(25, 8, 1, 15)},
                                             {3, 2, false, LogTime(25, 8, 1, 10)},
                                             {7, 6, true, LogTime(25, 8, 1, 12)}}));
    ASSERT_TRUE(model->DecodeLog());
    model->SortLog(); // slots: record 1, record 2, record 0
    const std::vector<uint8_t> later = FilterImage({{0x80, 2, true, LogTime(25, 8, 1, 15)},
                                                    {3, 2, false, LogTime(25, 8, 1, 10)},
                                                    {0xC0, 6, true, LogTime(25, 8, 1, 12)}});
    // The same model must take the second image: in a fresh one the skipped slots would be blank
    // and nothing stale could show up.
    model->HoldImage(later, ImageOrigin::File);
    ASSERT_TRUE(model->DecodeLog()); // slot 0 may keep record 1's event, slot 2 record 0's
    model->SortLog();
    const std::vector<int> rows = SelectLogRows(model->Log(), LogOrder::Ascending, std::nullopt);
    // The selection still returns all three slots, stale ones included; leaving them out is the
    // filter's work.
    ASSERT_EQ(rows.size(), 3u);
    // Slot 0 may hold a second copy of record 1, so a filter that let stale slots through could
    // give record 1 twice and record 0 as well.
    EXPECT_EQ(Numbers(*model, FilterLogRows(*model, rows, {u"*", {}, LogEventFilter::Any})),
              (std::vector<int>{1}));
    // The leftover event of record 0 lies at address 3 too, so the block filter alone would not
    // keep it out.
    EXPECT_EQ(Numbers(*model, FilterLogRows(*model, rows, {u"", 3, LogEventFilter::Any})),
              (std::vector<int>{1}));
}

TEST(ShownLogStatus, CountsAndDatesOfTheRowsShown) {
    auto model = ModelWithImage(FilterImage(FilterJournal));
    ASSERT_TRUE(model->DecodeLog());
    model->SortLog();
    // The rows run from the latest to the earliest, 14:00, 11:00, 10:00, yet the first date
    // expected below is 10:00: first and last go by time, not by place in the table.
    const std::vector<int> rows =
        FilterLogRows(*model, SelectLogRows(model->Log(), LogOrder::Descending, std::nullopt),
                      {u"", 3, LogEventFilter::Any});
    const sLogStatus status = ShownLogStatus(model->Log(), rows);
    EXPECT_EQ(Utf8(status.Total), "Событий всего:  3");
    EXPECT_EQ(Utf8(status.First), "Дата первого события: 01.08.2025 10:00:00:0000");
    EXPECT_EQ(Utf8(status.Last), "Дата последенего события: 01.08.2025 14:00:00:0000");
    // With no rows the total is 0 and the date label stands alone, without a trailing space.
    const sLogStatus none = ShownLogStatus(model->Log(), {});
    EXPECT_EQ(Utf8(none.Total), "Событий всего:  0");
    EXPECT_EQ(Utf8(none.First), "Дата первого события:");
}

TEST(FormatIsoLogTime, CalendarTimesOnlyTheJournalTextAsItStands) {
    // The two-digit year 25 becomes 2025, and the sub-second value 64 is padded to three digits,
    // .064.
    EXPECT_EQ(Utf8(FormatIsoLogTime(LogTime(25, 8, 30, 17, 38, 17, 64))), "2025-08-30T17:38:17.064");
    // Each odd time brings its expected text in both forms, so the journal form is checked to stay
    // unchanged where the ISO one differs.
    for (const sOddTime& odd : OddTimes()) {
        EXPECT_EQ(Utf8(FormatIsoLogTime(odd.Time)), odd.Iso) << odd.Journal;
        EXPECT_EQ(Utf8(FormatLogTime(odd.Time)), odd.Journal);
    }
}

// The CSV of odd records: no cell that looks like a date and names none.
TEST(FormatLogCsv, OddTimesLeaveTheIsoCellEmpty) {
    sLog log;
    const std::vector<sOddTime>& odd = OddTimes();
    log.Count = static_cast<int>(odd.size());
    std::string journal = "Номер;Метка времени;Сигнал;Тип\r\n";
    std::string iso = journal;
    for (size_t i = 0; i < odd.size(); ++i) {
        // Numbers are stored from 0 and written from 1. The record holds the event type before the
        // signal, but the columns put the signal first.
        log.Records[i] = {static_cast<int32_t>(i), odd[i].Time, u"СТОП", u"Н-1"};
        const std::string number = std::to_string(i + 1);
        journal += number + ";" + odd[i].Journal + ";Н-1;СТОП\r\n";
        iso += number + ";" + odd[i].Iso + ";Н-1;СТОП\r\n";
    }
    std::vector<int> rows(odd.size());
    // The rows are slot indices 0, 1, 2 and so on, so the lines come out in the order of the odd
    // times, with no sorting by time.
    std::iota(rows.begin(), rows.end(), 0);
    EXPECT_EQ(FormatLogCsv(log, rows, ';', LogTimeStyle::Iso), iso);
    // Without a style argument the times are written in the journal form; the header line is the
    // same in both.
    EXPECT_EQ(FormatLogCsv(log, rows, ';'), journal);
}

TEST(FormatLogCsv, IsoTimes) {
    sLog log;
    log.Count = 1;
    log.Records[0] = {4, LogTime(25, 8, 30, 17, 38, 17, 64), u"ПУСК", u"Н-1"};
    EXPECT_EQ(FormatLogCsv(log, {0}, ',', LogTimeStyle::Iso),
              "Номер,Метка времени,Сигнал,Тип\r\n5,2025-08-30T17:38:17.064,Н-1,ПУСК\r\n");
    EXPECT_EQ(Utf8(LogRowCells(log.Records[0], LogTimeStyle::Iso).Time), "2025-08-30T17:38:17.064");
    // A cell that contains the separator is put in quotes, while its neighbour stays bare.
    EXPECT_EQ(FormatCsvLine({u"a,b", u"c"}, ','), "\"a,b\",c\r\n");
}

} // namespace
