/*
 * Takes raw record bytes through decoding, time comparison and sorting, and checks the results
 * against worked values or a plain reference. In the decoding tests ImageBuilder lays out blocks,
 * records and counters, the model holds the image, DecodeLog fills Log().Records in record-area
 * order, and SortLog reorders those slots in place by time. The slots belong to the model and
 * outlast an image, so some tests hold a second image in a used model and look for leftovers.
 * DecodeLog has to run after each HoldImage, and before SortLog, for the journal to match its
 * image.
 */
#include <random>
#include <tuple>

#include <gtest/gtest.h>

#include "model/journal_table.h"
#include "model/log_record.h"
#include "model_fixtures.h"

namespace {

// Builds the twelve bytes of one record by hand, which lets a test use addresses and kinds that no
// real block has. The sub-second takes two bytes, low byte first, and the time then runs from the
// second up to the year. The byte after the address stays zero.
std::vector<uint8_t> Record(uint8_t address, uint8_t kind, uint8_t event, const sLogTime& time = {}) {
    return {address,
            0,
            kind,
            event,
            static_cast<uint8_t>(time.SubSecond),
            static_cast<uint8_t>(time.SubSecond >> 8),
            time.Second,
            time.Minute,
            time.Hour,
            time.Day,
            time.Month,
            time.Year};
}

// Every record names address 1, so that the counters alone decide what is decoded.
std::vector<uint8_t> FullRecordArea(uint16_t first, uint16_t second) {
    ImageBuilder builder;
    builder.AddBlock({1, 2, "", {"сигнал"}, {}});
    // All slots are filled whatever the counters will say, so a decode that goes too far finds a
    // valid record and its name shows up. The sub-second n, at most 1519, keeps the times
    // distinct.
    for (int n = 0; n < MaxLogRecords; ++n)
        builder.SetRecordBytes(n, Record(1, 2, 1, LogTime(18, 1, 1, 0, 0, 0, n)));
    builder.SetCounters(first, second);
    return builder.Build();
}

TEST(DecodeLog, TheCountersDecideHowManyRecords) {
    // A second counter of exactly 1520 means a full journal and overrides the first, as in {7,
    // 1520}. With any other value here the first counter is the count: {1519, 1521} gives 1519,
    // since 1521 does not mark the journal as full.
    const std::vector<std::tuple<uint16_t, uint16_t, int>> cases = {
        {5, 7, 5},
        {0, 1520, 1520},
        {7, 1520, 1520},
        {1520, 0, 1520},
        {1519, 1521, 1519},
        // A first counter past the record area would run off it: a full journal instead.
        {1521, 0, 1520},
        {0xFFFF, 3, 1520}};
    for (const auto& [first, second, count] : cases) {
        SCOPED_TRACE(testing::Message() << "A=" << first << " B=" << second);
        auto model = ModelWithImage(FullRecordArea(first, second));
        ASSERT_TRUE(model->DecodeLog());
        EXPECT_EQ(model->Log().Count, count);
        EXPECT_EQ(model->Log().Capacity, MaxLogRecords);
        EXPECT_TRUE(model->Log().Decoded);
        EXPECT_EQ(model->Log().Records[count - 1].Number, count - 1);
        EXPECT_EQ(Utf8(model->Log().Records[count - 1].Signal), "сигнал");
        // The slot just past the count must have stayed without a name. A full journal has no such
        // slot, hence the condition.
        if (count < MaxLogRecords) {
            EXPECT_TRUE(model->Log().Records[count].Signal.empty());
        }
    }
}

TEST(DecodeLog, BothCountersZeroIsAnEmptyJournalThatTouchesNoSlot) {
    auto fresh = ModelWithImage(FullRecordArea(0, 0));
    // An empty journal is a success: DecodeLog returns true and Capacity is set, while Decoded
    // stays false. Without an image it returns false and Capacity stays 0.
    ASSERT_TRUE(fresh->DecodeLog());
    EXPECT_EQ(fresh->Log().Count, 0);
    EXPECT_EQ(fresh->Log().Capacity, MaxLogRecords);
    EXPECT_FALSE(fresh->Log().Decoded);

    // After a journal of seven events, the slots keep what that decode put there.
    ImageBuilder earlier;
    earlier.AddBlock({1, 2, "", {"прежний"}, {}});
    for (int n = 0; n < 7; ++n)
        earlier.AddEvent({1, 2, true, LogTime(18, 5, 1 + n)});
    auto model = ModelWithImage(earlier.Build());
    ASSERT_TRUE(model->DecodeLog());
    ASSERT_EQ(model->Log().Count, 7);
    // Holding another image does not clear the slots, and a decode with both counters zero leaves
    // them too, so the old name is still in slot 0 although Count is 0. Readers must stop at
    // Count.
    model->HoldImage(FullRecordArea(0, 0), ImageOrigin::File);
    ASSERT_TRUE(model->DecodeLog());
    EXPECT_EQ(model->Log().Count, 0);
    EXPECT_EQ(Utf8(model->Log().Records[0].Signal), "прежний");
}

TEST(DecodeLog, NothingWithoutAnImage) {
    auto model = std::make_unique<TUdz>();
    EXPECT_FALSE(model->DecodeLog());
    EXPECT_EQ(model->Log().Count, 0);
    EXPECT_EQ(model->Log().Capacity, 0);
    EXPECT_FALSE(model->Log().Decoded);
}

// A block at address 5 spanning three addresses carries two names of each direction per
// address; kinds 2/3 take input names, every other kind output names from kind 6.
TEST(DecodeLog, RecordsTakeTheirNameEventAndTime) {
    ImageBuilder builder;
    builder.AddBlock({1, 2, "", {"один"}, {}})
        .AddBlock({5,
                   22,
                   "",
                   {"in0", "in1", "in2", "in3", "in4", "in5"},
                   {"out0", "out1", "out2", "out3", "out4"}});
    struct Case {
        std::vector<uint8_t> Bytes;
        std::string Signal;
        std::string Event;
    };
    // The index into the names is two per address past the block's first, plus the kind's offset
    // from 2 for inputs or from 6 for outputs. Address 6 with kind 3 gives 2 * 1 + 1 = 3, so in3;
    // address 7 with kind 6 gives 2 * 2 + 0 = 4, so out4. Kind 5 would give -1 at address 5, and
    // kind 200 at address 7 gives 198, so neither finds a name. Any nonzero event byte reads as a
    // start, 0x80 included.
    const std::vector<Case> cases = {
        {Record(6, 3, 1), "in3", "ПУСК"},
        {Record(7, 6, 0), "out4", "СТОП"},
        {Record(5, 2, 0x80), "in0", "ПУСК"},
        {Record(5, 7, 0), "out1", "СТОП"},
        {Record(1, 2, 1), "один", "ПУСК"},
        // Out of the name lists or without a block: no name.
        {Record(0, 2, 1), "", "ПУСК"},
        {Record(9, 2, 1), "", "ПУСК"},
        {Record(127, 6, 1), "", "ПУСК"},
        {Record(5, 0, 1), "", "ПУСК"},
        {Record(5, 5, 1), "", "ПУСК"},
        {Record(7, 200, 1), "", "ПУСК"},
        {Record(7, 7, 1), "", "ПУСК"}, // index 5: a slot within the list that has no name
    };
    for (size_t n = 0; n < cases.size(); ++n)
        builder.SetRecordBytes(static_cast<int>(n), cases[n].Bytes);
    // The second counter is 0, so the first alone sets the count to the number of cases.
    builder.SetCounters(static_cast<uint16_t>(cases.size()), 0);
    auto model = ModelWithImage(builder.Build());
    ASSERT_TRUE(model->DecodeLog());
    ASSERT_EQ(model->Log().Count, static_cast<int>(cases.size()));
    for (size_t n = 0; n < cases.size(); ++n) {
        SCOPED_TRACE(n);
        const sLogRecord& record = model->Log().Records[n];
        EXPECT_EQ(record.Number, static_cast<int>(n));
        EXPECT_EQ(Utf8(record.Signal), cases[n].Signal);
        EXPECT_EQ(Utf8(record.EventType), cases[n].Event);
    }
}

TEST(DecodeLog, TimeBytesAreCopiedAsTheyStand) {
    ImageBuilder builder;
    // The bytes 0x34, 0x12 make 0x1234, low byte first. Second 61, hour 25, day 123 and month 13
    // are not valid on a clock or calendar, yet decoding must neither reject nor correct them;
    // IsCalendarTime is the separate check for that.
    builder.SetRecordBytes(0, {1, 0, 2, 1, 0x34, 0x12, 61, 59, 25, 123, 13, 7}).SetCounters(1, 0);
    auto model = ModelWithImage(builder.Build());
    ASSERT_TRUE(model->DecodeLog());
    const sLogTime& t = model->Log().Records[0].Time;
    EXPECT_EQ(t.SubSecond, 0x1234);
    EXPECT_EQ(std::vector<int>({t.Second, t.Minute, t.Hour, t.Day, t.Month, t.Year}),
              std::vector<int>({61, 59, 25, 123, 13, 7}));
}

// A record whose address byte has bit 7 set is not decoded, yet counts; its slot shows a
// fresh slot's contents on every decode, so the journal depends on its image alone.
TEST(DecodeLog, SkippedRecordsShowAFreshSlot) {
    ImageBuilder builder;
    // The last call writes over the bytes of the second event, so the counters still say two while
    // slot 1 holds a record that is skipped for its address 0xFF.
    builder.AddBlock({1, 2, "", {"a"}, {}})
        .AddEvent({1, 2, true, LogTime(18, 5, 1)})
        .AddEvent({1, 2, true, LogTime(18, 5, 2)})
        .SetRecordBytes(1, Record(0xFF, 2, 1, LogTime(18, 5, 9)));
    auto model = ModelWithImage(builder.Build());
    // A fresh slot has number 0, an all-zero time and empty texts. The number is 0 rather than the
    // slot's own 1, which tells a skipped slot from one that was decoded without finding a name.
    const auto expectFresh = [](const sLogRecord& slot) {
        EXPECT_EQ(slot.Number, 0);
        EXPECT_EQ(TUdz::CompareLogTime(slot.Time, sLogTime{}), 0);
        EXPECT_TRUE(slot.Signal.empty());
        EXPECT_TRUE(slot.EventType.empty());
    };
    ASSERT_TRUE(model->DecodeLog());
    EXPECT_EQ(model->Log().Count, 2);
    expectFresh(model->Log().Records[1]);

    // Slot 1 last held a decoded event, then the sort put the other event there: neither
    // shows through once the record is skipped again.
    model->HoldImage(builder.SetRecordBytes(1, Record(1, 2, 1, LogTime(18, 5, 9))).Build(),
                     ImageOrigin::File);
    ASSERT_TRUE(model->DecodeLog());
    model->SortLog();
    model->HoldImage(builder.SetRecordBytes(1, Record(0x80, 2, 1, LogTime(18, 5, 9))).Build(),
                     ImageOrigin::File);
    ASSERT_TRUE(model->DecodeLog());
    EXPECT_EQ(model->Log().Records[0].Number, 0);
    EXPECT_EQ(model->Log().Records[0].Time.Day, 1);
    expectFresh(model->Log().Records[1]);
}

// Decoding and ordering the same image gives the same journal whatever the model held
// before: a fresh model, one that showed another image, one decoded and sorted twice.
TEST(DecodeLog, JournalDependsOnlyOnItsImage) {
    ImageBuilder withSkipped;
    withSkipped.AddBlock({1, 2, "", {"a", "b"}, {"c"}});
    // Every fourth event names an address no block holds: its slot shows no name, whatever
    // name the slot showed before.
    for (int n = 0; n < 40; ++n)
        withSkipped.AddEvent({static_cast<uint8_t>(n % 4 == 1 ? 9 : 1),
                              static_cast<uint8_t>(n % 3 == 0 ? 6 : 2), n % 2 == 0,
                              LogTime(18, 5, 1 + n % 7, n)});
    // Bit 7 is set on top of a varying low part, so the skip can't depend on one special address.
    // These records carry a date in 2018, which must not appear in the rows.
    for (int n : {3, 10, 11, 25, 39})
        withSkipped.SetRecordBytes(n, Record(static_cast<uint8_t>(0x80 | n), 2, 1, LogTime(18, 1, 1)));
    ImageBuilder other;
    // This image has as many events as the first, with another name and later times, so each of
    // the 40 slots holds something that would show if a decode left it behind.
    other.AddBlock({1, 2, "", {"x"}, {}});
    for (int n = 0; n < 40; ++n)
        other.AddEvent({1, 2, true, LogTime(19, 12, 31, 23, n)});

    const auto decodedAndSorted = [](TUdz& model) {
        // This has to be an EXPECT: the ASSERT macros return without a value, which a lambda that
        // returns rows does not allow.
        EXPECT_TRUE(model.DecodeLog());
        model.SortLog();
        std::vector<std::string> rows;
        for (int n = 0; n < model.Log().Count; ++n) {
            const sLogRecord& r = model.Log().Records[n];
            rows.push_back(std::to_string(r.Number) + " " + Utf8(FormatLogTime(r.Time)) + " " +
                           Utf8(r.Signal) + " " + Utf8(r.EventType));
        }
        return rows;
    };
    const std::vector<uint8_t> image = withSkipped.Build();
    auto fresh = ModelWithImage(image);
    const std::vector<std::string> expected = decodedAndSorted(*fresh);
    ASSERT_EQ(expected.size(), 40u);
    // The number alone would not do, because the event decoded from slot 0 also has number 0; its
    // row goes on with a date in 2018, so only skipped slots match the whole prefix.
    EXPECT_EQ(std::count_if(expected.begin(), expected.end(),
                            [](const std::string& row) { return row.starts_with("0 00.00.2000"); }),
              5); // the skipped slots, earliest in the order

    EXPECT_EQ(decodedAndSorted(*fresh), expected) << "decoded and sorted again";
    auto reused = ModelWithImage(other.Build());
    decodedAndSorted(*reused);
    reused->HoldImage(image, ImageOrigin::File);
    EXPECT_EQ(decodedAndSorted(*reused), expected) << "after another image";
}

TEST(CompareLogTime, FieldsInOrderOfWeight) {
    const sLogTime base = LogTime(18, 6, 15, 12, 30, 30, 500);
    struct Case {
        const char* Name;
        sLogTime Later; // later than base in one field, earlier in every lighter one
    };
    // Each later time has its lighter fields below those of the base, so a comparison that weighed
    // a lighter field first would give the wrong sign. For "month", July 1 at midnight must beat
    // June 15 at 12:30:30.
    const std::vector<Case> cases = {
        {"year", LogTime(19, 1, 1, 0, 0, 0, 0)},
        {"month", LogTime(18, 7, 1, 0, 0, 0, 0)},
        {"day", LogTime(18, 6, 16, 0, 0, 0, 0)},
        {"hour", LogTime(18, 6, 15, 13, 0, 0, 0)},
        {"minute", LogTime(18, 6, 15, 12, 31, 0, 0)},
        {"second", LogTime(18, 6, 15, 12, 30, 31, 0)},
        {"subsecond", LogTime(18, 6, 15, 12, 30, 30, 501)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TUdz::CompareLogTime(c.Later, base), 1) << c.Name;
        EXPECT_EQ(TUdz::CompareLogTime(base, c.Later), -1) << c.Name;
    }
    EXPECT_EQ(TUdz::CompareLogTime(base, base), 0);
    EXPECT_EQ(TUdz::CompareLogTime(LogTime(18, 1, 1, 0, 0, 0, 10), LogTime(18, 1, 1, 0, 0, 0, 9)), 1);
    EXPECT_EQ(TUdz::CompareLogTime(LogTime(17, 12, 31), LogTime(18, 1, 1)), -1);
    // The sub-second never carries into the second: even 65535 at second 0 is earlier than 0 at
    // second 1.
    EXPECT_EQ(TUdz::CompareLogTime(LogTime(18, 1, 1, 0, 0, 0, 0xFFFF), LogTime(18, 1, 1, 0, 0, 1, 0)), -1);
}

// Tuples compare field by field from the left, so listing the year first gives a reference order
// that relies on neither CompareLogTime nor the key.
auto Fields(const sLogTime& t) {
    return std::tuple(t.Year, t.Month, t.Day, t.Hour, t.Minute, t.Second, t.SubSecond);
}

TEST(LogTimeKey, OrdersByTheFieldsInOrderOfWeightAndComesBack) {
    // The fixed seed repeats the same values on each run, so a failure can be reproduced.
    std::mt19937 random(7);
    std::uniform_int_distribution<int> byte(0, 255), small(0, 2), year(0, 127);
    const auto time = [&] {
        // Few values per field, so that many pairs share leading fields.
        return LogTime(year(random) % 3 + 17, small(random) + 1, small(random) + 1, small(random),
                       small(random), small(random), small(random) * 1000 + byte(random) % 2);
    };
    for (int i = 0; i < 2000; ++i) {
        // Odd rounds take a crowded time, where ties and shared leading fields are common; even
        // rounds spread each field over its range. Multiplying by 257 puts the same byte in both
        // halves of the sub-second, from 0 up to 65535.
        const sLogTime a = i % 2 ? time()
                                 : LogTime(year(random), byte(random), byte(random), byte(random),
                                           byte(random), byte(random), byte(random) * 257);
        const sLogTime b = time();
        const int64_t ka = LogTimeKey(a), kb = LogTimeKey(b);
        EXPECT_EQ(ka < kb, Fields(a) < Fields(b)); // year bytes below 128: signed keys order too
        EXPECT_EQ(ka == kb, Fields(a) == Fields(b));
        EXPECT_EQ(Fields(LogTimeFromKey(ka)), Fields(a));
        // Year bytes from 128 up are outside what the order of signed keys is checked for, so here
        // only CompareLogTime is asked about order. The late time must win, since the year of b is
        // at most 19. The way to a key and back must still be exact.
        const sLogTime late = LogTime(128 + year(random), byte(random), byte(random), byte(random),
                                      byte(random), byte(random), byte(random) * 257);
        EXPECT_EQ(TUdz::CompareLogTime(late, b), 1) << "year byte " << int{late.Year};
        EXPECT_EQ(Fields(LogTimeFromKey(LogTimeKey(late))), Fields(late));
    }
}

TEST(IsCalendarTime, DatesAndTimesOfDayTheClockCanShow) {
    // The year byte counts from 2000 and is accepted up to 99. Years 24 and 0 have a February 29
    // and 23 does not. Fields left out of a call are zero, so the last three cases each fail on
    // the one field that is just past its limit: hour 24, minute 60, second 60.
    const std::vector<std::pair<sLogTime, bool>> cases = {
        {LogTime(0, 1, 1), true},
        {LogTime(99, 12, 31, 23, 59, 59, 9999), true},
        {LogTime(24, 2, 29), true},
        {LogTime(23, 2, 29), false},
        {LogTime(0, 2, 29), true},
        {LogTime(100, 1, 1), false},
        {LogTime(24, 0, 1), false},
        {LogTime(24, 13, 1), false},
        {LogTime(24, 1, 0), false},
        {LogTime(24, 4, 31), false},
        {LogTime(24, 1, 1, 24), false},
        {LogTime(24, 1, 1, 0, 60), false},
        {LogTime(24, 1, 1, 0, 0, 60), false},
    };
    for (const auto& [time, valid] : cases)
        EXPECT_EQ(IsCalendarTime(time), valid) << Utf8(FormatLogTime(time));
}

// The exchange sort the journal has always had, as the reference order.
void ReferenceExchangeSort(std::vector<sLogRecord>& records) {
    const int count = static_cast<int>(records.size());
    // The count is signed, so an empty list gives a limit of -1 and no pass runs. After each pass
    // the latest of the remaining records stands at the end, which is why the inner loop gets
    // shorter.
    for (int p = 0; p < count - 1; ++p) {
        for (int j = 0; j < count - p - 1; ++j) {
            // Only a strictly later record moves back. Swapping equal times as well would reverse
            // their order, and this would no longer be a reference for ties.
            if (TUdz::CompareLogTime(records[j].Time, records[j + 1].Time) == 1)
                std::swap(records[j], records[j + 1]);
        }
    }
}

// After a decode the number of a record is its slot in the record area, so the list shows where
// each sorted record came from. Skipped records all give 0.
std::vector<int> Numbers(const sLogRecord* records, int count) {
    std::vector<int> numbers;
    for (int i = 0; i < count; ++i)
        numbers.push_back(records[i].Number);
    return numbers;
}

TEST(SortLog, EqualTimesKeepRecordAreaOrder) {
    ImageBuilder builder;
    builder.AddBlock({1, 2, "", {"a"}, {}});
    // Events 2, 5 and 9 share this time and must come out in that order. Events 8 and 6 lie just
    // before and after it, an hour earlier and on the next day, and so enclose the group in the
    // expected list.
    const sLogTime same = LogTime(18, 5, 5, 5);
    const std::vector<sLogTime> times = {LogTime(18, 6, 1),
                                         LogTime(18, 1, 1),
                                         same,
                                         LogTime(17, 12, 1),
                                         LogTime(19, 1, 1),
                                         same,
                                         LogTime(18, 5, 6),
                                         LogTime(18, 5, 4),
                                         LogTime(18, 5, 5, 4),
                                         same};
    for (const sLogTime& time : times)
        builder.AddEvent({1, 2, true, time});
    auto model = ModelWithImage(builder.Build());
    ASSERT_TRUE(model->DecodeLog());
    model->SortLog();
    EXPECT_EQ(Numbers(model->Log().Records.data(), model->Log().Count),
              (std::vector<int>{3, 1, 7, 8, 2, 5, 9, 6, 0, 4}));

    // Sorting again changes nothing; decoding again restores record-area order.
    model->SortLog();
    EXPECT_EQ(Numbers(model->Log().Records.data(), 4), (std::vector<int>{3, 1, 7, 8}));
    ASSERT_TRUE(model->DecodeLog());
    EXPECT_EQ(Numbers(model->Log().Records.data(), 4), (std::vector<int>{0, 1, 2, 3}));
}

// A full journal with many equal times and skipped records: exactly the exchange sort's
// order, texts travelling with their records.
TEST(SortLog, FullJournalInTheExchangeSortsOrder) {
    ImageBuilder builder;
    builder.AddBlock({1, 2, "", {"a", "b"}, {}});
    uint32_t state = 7;
    for (int n = 0; n < MaxLogRecords; ++n) {
        // The unsigned product wraps modulo 2^32, so the sequence is the same on every platform,
        // and the test needs no random library. The value picked comes from the upper bits.
        state = state * 1103515245u + 12345u;
        const int pick = static_cast<int>((state >> 16) % 40);
        // One pick in 40 makes a record that is skipped. All of these have the same zero time and
        // go to the front.
        const uint8_t address = pick == 0 ? 0xFF : 1;
        // Everything in a record follows from pick, so the 1520 records have at most 40 different
        // times and ties are plentiful. The kind switches between the names "a" and "b", which
        // lets the comparison of texts notice a name left behind by its record.
        builder.SetRecordBytes(n,
                               Record(address, pick % 2 ? 2 : 3, pick % 3 == 0,
                                      LogTime(18 + pick % 2, 1 + pick % 4, 1 + pick % 5, 0, 0, 0, pick % 3)));
    }
    // The first counter is 0 on purpose: the second one, at 1520, makes the journal full by
    // itself.
    builder.SetCounters(0, 1520);
    auto model = ModelWithImage(builder.Build());
    ASSERT_TRUE(model->DecodeLog());
    // The copy has to be taken before SortLog, which reorders the model's own records. The
    // reference then needs about 1.15 million comparisons for 1520 records, 1519 * 1520 / 2, which
    // is acceptable once in a test.
    std::vector<sLogRecord> expected(model->Log().Records.begin(), model->Log().Records.end());
    ReferenceExchangeSort(expected);
    model->SortLog();
    for (int i = 0; i < MaxLogRecords; ++i) {
        ASSERT_EQ(model->Log().Records[i].Number, expected[i].Number) << i;
        ASSERT_EQ(model->Log().Records[i].Signal, expected[i].Signal) << i;
        ASSERT_EQ(model->Log().Records[i].EventType, expected[i].EventType) << i;
    }
}

} // namespace
