#include "log_record.h"

#include <algorithm>
#include <chrono>

namespace {

constexpr int FirstCalendarYear = 2000;

// Journal record layout.
constexpr int RecordBlockAddress = 0;
constexpr int RecordKind = 2;
constexpr int RecordEvent = 3;
constexpr int RecordSubSecond = 4;
constexpr int RecordSecond = 6;
constexpr int RecordMinute = 7;
constexpr int RecordHour = 8;
constexpr int RecordDay = 9;
constexpr int RecordMonth = 10;
constexpr int RecordYear = 11;

} // namespace

int32_t LogRecordsInUse(const TUdz& model) {
    return std::clamp(model.Log.Count, 0, MaxLogRecords);
}

sRawLogRecord ReadRawLogRecord(const TUdz& model, int32_t number) {
    const uint8_t* bytes =
        model.DecodedImage() + LogRecordArea + LogRecordSize * std::clamp(number, 0, MaxLogRecords - 1);
    sRawLogRecord record;
    record.Address = bytes[RecordBlockAddress];
    record.Kind = bytes[RecordKind];
    record.Start = bytes[RecordEvent] != 0;
    record.Time.SubSecond = static_cast<uint16_t>(bytes[RecordSubSecond] | bytes[RecordSubSecond + 1] << 8);
    record.Time.Second = bytes[RecordSecond];
    record.Time.Minute = bytes[RecordMinute];
    record.Time.Hour = bytes[RecordHour];
    record.Time.Day = bytes[RecordDay];
    record.Time.Month = bytes[RecordMonth];
    record.Time.Year = bytes[RecordYear];
    return record;
}

bool SameLogTime(const sLogTime& a, const sLogTime& b) {
    return TUdz::CompareLogTime(a, b) == 0;
}

bool IsCalendarTime(const sLogTime& t) {
    using namespace std::chrono;
    if (t.Year > LastCalendarYearByte || t.Hour > 23 || t.Minute > 59 || t.Second > 59)
        return false;
    return year_month_day(year(FirstCalendarYear + t.Year), month(t.Month), day(t.Day)).ok();
}
