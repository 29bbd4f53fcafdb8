/*
 * Checks how a journal already in memory becomes what is shown or exported: time texts, selected
 * rows, table cells, status lines and CSV. MakeLog builds most of the logs from times alone, and a
 * test adds names where it needs them, so no image is decoded here. SelectLogRows answers with
 * indices into Records, and FormatLogCsv takes a list of such indices, so order and range are
 * settled before any text is made. A record's Number stays zero-based in the log and goes up by
 * one only in the text.
 */
#include <gtest/gtest.h>

#include "model/journal_table.h"
#include "model_fixtures.h"

namespace {

TEST(FormatLogTime, FieldsAtLeastTwoDigitsSubSecondAtLeastFour) {
    // The arguments run from year to sub-second, while the text starts with the day. The year is
    // "20" followed by at least two digits, so 7 gives 2007 but 255 gives the five-digit 20255.
    // Nothing is clamped or rejected: day 123 and month 0 are printed as they are.
    const std::vector<std::pair<sLogTime, std::string>> cases = {
        {LogTime(18, 4, 5, 9, 3, 7, 25), "05.04.2018 09:03:07:0025"},
        {LogTime(0, 0, 0, 0, 0, 0, 0), "00.00.2000 00:00:00:0000"},
        {LogTime(7, 12, 123, 23, 59, 59, 999), "123.12.2007 23:59:59:0999"},
        {LogTime(255, 255, 255, 255, 255, 255, 65535), "255.255.20255 255:255:255:65535"},
        {LogTime(99, 10, 31, 10, 10, 10, 10000), "31.10.2099 10:10:10:10000"},
    };
    for (const auto& [time, text] : cases)
        EXPECT_EQ(Utf8(FormatLogTime(time)), text);
}

sLog MakeLog(const std::vector<sLogTime>& times) {
    sLog log;
    log.Count = static_cast<int32_t>(times.size());
    for (size_t i = 0; i < times.size(); ++i) {
        // Numbers start at 10 so that a number can't be mistaken for a row index: index 0 holds
        // Number 10, which the CSV shows as 11.
        log.Records[i].Number = static_cast<int32_t>(10 + i);
        log.Records[i].Time = times[i];
    }
    return log;
}

TEST(SelectLogRows, OrderWithoutRange) {
    const auto log =
        std::make_unique<sLog>(MakeLog({LogTime(18, 1, 1), LogTime(18, 1, 1), LogTime(18, 2, 1)}));
    EXPECT_EQ(SelectLogRows(*log, LogOrder::Ascending, std::nullopt), (std::vector<int>{0, 1, 2}));
    // Descending is the exact reverse, even for the two equal times at 0 and 1, which come out as
    // 1, 0.
    EXPECT_EQ(SelectLogRows(*log, LogOrder::Descending, std::nullopt), (std::vector<int>{2, 1, 0}));
    EXPECT_EQ(SelectLogRows(*log, LogOrder::Neither, std::nullopt), (std::vector<int>{0, 1, 2}));
    const auto empty = std::make_unique<sLog>();
    EXPECT_TRUE(SelectLogRows(*empty, LogOrder::Ascending, std::nullopt).empty());
    EXPECT_TRUE(
        SelectLogRows(*empty, LogOrder::Ascending, MakeLogRange({2018, 1, 1}, {2018, 12, 31})).empty());
}

TEST(MakeLogRange, WholeDaysAndTheYearByte) {
    const sLogRange range = MakeLogRange({2018, 4, 5}, {2019, 12, 31});
    EXPECT_EQ(TUdz::CompareLogTime(range.Start, LogTime(18, 4, 5, 0, 0, 0, 0)), 0);
    EXPECT_EQ(TUdz::CompareLogTime(range.End, LogTime(19, 12, 31, 23, 59, 59, 999)), 0);
    // The year is kept as one byte counted from 2000 and wraps: 1999 gives -1, stored as 255, and
    // 2256 gives 256, stored as 0. A start in 1999 therefore lies after an end in 2000.
    EXPECT_EQ(MakeLogRange({1999, 1, 1}, {2000, 1, 1}).Start.Year, 255);
    EXPECT_EQ(MakeLogRange({1999, 1, 1}, {2000, 1, 1}).End.Year, 0);
    EXPECT_EQ(MakeLogRange({2255, 1, 1}, {2256, 1, 1}).Start.Year, 255);
    EXPECT_EQ(MakeLogRange({2255, 1, 1}, {2256, 1, 1}).End.Year, 0);
}

// Both ends inclusive over all seven fields: the start day from 00:00:00:0000, the end
// day up to 23:59:59:0999.
TEST(SelectLogRows, DateRange) {
    const auto log = std::make_unique<sLog>(MakeLog({
        LogTime(18, 4, 4, 23, 59, 59, 999),  // 0: the day before
        LogTime(18, 4, 5, 0, 0, 0, 0),       // 1: first moment of the day
        LogTime(18, 4, 5, 12, 0, 0, 0),      // 2
        LogTime(18, 4, 5, 23, 59, 59, 999),  // 3: last moment the range takes
        LogTime(18, 4, 5, 23, 59, 59, 1000), // 4: past the end bound
        LogTime(18, 4, 6, 0, 0, 0, 0),       // 5: the day after
        LogTime(254, 1, 1),                  // 6: the last year byte before 1999's
    }));
    struct Case {
        const char* Name;
        sCalendarDate Start, End;
        LogOrder Order;
        std::vector<int> Rows;
    };
    // Bounds are compared as wrapped year bytes. A start in 1999 becomes 255, above even row 6
    // with its 254, so no row is left; an end in 1999 becomes 255 too and lets every row in. A
    // start after the end is not swapped, it selects nothing.
    const std::vector<Case> cases = {
        {"one day", {2018, 4, 5}, {2018, 4, 5}, LogOrder::Ascending, {1, 2, 3}},
        {"one day descending", {2018, 4, 5}, {2018, 4, 5}, LogOrder::Descending, {3, 2, 1}},
        {"one day, no order button", {2018, 4, 5}, {2018, 4, 5}, LogOrder::Neither, {1, 2, 3}},
        {"two days", {2018, 4, 4}, {2018, 4, 5}, LogOrder::Ascending, {0, 1, 2, 3}},
        {"start after end", {2018, 4, 6}, {2018, 4, 5}, LogOrder::Ascending, {}},
        {"start in 1999 is later than every year", {1999, 1, 1}, {2018, 12, 31}, LogOrder::Ascending, {}},
        {"end in 1999 is later than every year",
         {2000, 1, 1},
         {1999, 12, 31},
         LogOrder::Ascending,
         {0, 1, 2, 3, 4, 5, 6}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SelectLogRows(*log, c.Order, MakeLogRange(c.Start, c.End)), c.Rows) << c.Name;
}

TEST(LogRowCells, NumberIsOneBasedAndCellsComeFromTheRecord) {
    sLogRecord record;
    record.Number = 41;
    record.Time = LogTime(18, 4, 5, 9, 3, 7, 25);
    record.Signal = u"Н-1: пуск";
    record.EventType = u"ПУСК";
    const sLogRowCells cells = LogRowCells(record);
    EXPECT_EQ(Utf8(cells.Number), "42");
    EXPECT_EQ(Utf8(cells.Time), "05.04.2018 09:03:07:0025");
    EXPECT_EQ(Utf8(cells.Signal), "Н-1: пуск");
    EXPECT_EQ(Utf8(cells.EventType), "ПУСК");
    std::vector<std::string> titles;
    for (std::u16string_view title : LogColumnTitles())
        titles.push_back(Utf8(title));
    EXPECT_EQ(titles, (std::vector<std::string>{"Номер", "Метка времени", "Сигнал", "Тип"}));
}

TEST(LogStatus, LabelsCountAndTheFirstAndLastEvent) {
    const sLogStatus labels = LogStatusLabels();
    EXPECT_EQ(Utf8(labels.Total), "Событий всего: ");
    EXPECT_EQ(Utf8(labels.First), "Дата первого события:");
    EXPECT_EQ(Utf8(labels.Last), "Дата последенего события:");

    // Only the outer two records differ from the rest, so a status line that took its date from a
    // record in between would show 06.06.2018.
    std::vector<sLogTime> times(15, LogTime(18, 6, 6));
    times.front() = LogTime(18, 1, 2, 3, 4, 5, 6);
    times.back() = LogTime(19, 2, 3, 4, 5, 6, 7);
    const auto log = std::make_unique<sLog>(MakeLog(times));
    const sLogStatus status = LogStatusTexts(*log);
    // Two spaces are expected here: the label for the total already ends in one, and another is
    // put before the number. The date labels end in a colon, so their texts have a single space.
    EXPECT_EQ(Utf8(status.Total), "Событий всего:  15");
    EXPECT_EQ(Utf8(status.First), "Дата первого события: 02.01.2018 03:04:05:0006");
    EXPECT_EQ(Utf8(status.Last), "Дата последенего события: 03.02.2019 04:05:06:0007");

    // An empty journal has no first or last event: the date panels show their labels.
    const auto empty = std::make_unique<sLog>();
    const sLogStatus none = LogStatusTexts(*empty);
    EXPECT_EQ(Utf8(none.Total), "Событий всего:  0");
    EXPECT_EQ(Utf8(none.First), "Дата первого события:");
    EXPECT_EQ(Utf8(none.Last), "Дата последенего события:");
}

TEST(FormatLogCsv, QuotesWhatNeedsQuotingWithCrLfLines) {
    auto log = std::make_unique<sLog>(MakeLog({LogTime(18, 4, 5), LogTime(18, 4, 6)}));
    log->Records[0].Signal = u"Насос \"Н-1\", пуск";
    log->Records[0].EventType = u"ПУСК";
    log->Records[1].Signal = u"строка; вторая";
    log->Records[1].EventType = u"СТОП";
    // The rows come out in the order of the index list, so index 1 with Number 11 is printed
    // first, as 12. A field is quoted for the separator in use: the semicolon in the second name
    // needs no quotes here but does in the next call. Quotes inside a quoted field are doubled.
    EXPECT_EQ(FormatLogCsv(*log, {1, 0}, ','),
              "Номер,Метка времени,Сигнал,Тип\r\n"
              "12,06.04.2018 00:00:00:0000,строка; вторая,СТОП\r\n"
              "11,05.04.2018 00:00:00:0000,\"Насос \"\"Н-1\"\", пуск\",ПУСК\r\n");
    EXPECT_EQ(FormatLogCsv(*log, {0, 1}, ';'),
              "Номер;Метка времени;Сигнал;Тип\r\n"
              "11;05.04.2018 00:00:00:0000;\"Насос \"\"Н-1\"\", пуск\";ПУСК\r\n"
              "12;06.04.2018 00:00:00:0000;\"строка; вторая\";СТОП\r\n");
    // An empty selection still gives the header line with its line end.
    EXPECT_EQ(FormatLogCsv(*log, {}, ','), "Номер,Метка времени,Сигнал,Тип\r\n");
}

// Names from an image reach the spreadsheet neutralised: no formula, no control character.
TEST(FormatLogCsv, NamesAreNeutralisedForSpreadsheets) {
    auto log = std::make_unique<sLog>(MakeLog({LogTime(18, 4, 5)}));
    // The name begins with an equals sign and also holds quotes and semicolons, so both treatments
    // meet in one field: the apostrophe goes in front of the text, inside the quotes that the CSV
    // adds. The line feed in the other name becomes the four characters \x0A, which leaves that
    // field with nothing to quote.
    log->Records[0].Signal = u"=HYPERLINK(\"http://x\";\"a\")";
    log->Records[0].EventType = u"строка\nвторая";
    EXPECT_EQ(
        FormatLogCsv(*log, {0}, ';'),
        "Номер;Метка времени;Сигнал;Тип\r\n"
        "11;05.04.2018 00:00:00:0000;\"'=HYPERLINK(\"\"http://x\"\";\"\"a\"\")\";строка\\x0Aвторая\r\n");
}

} // namespace
