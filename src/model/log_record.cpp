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
    return std::clamp(model.Log().Count, 0, MaxLogRecords);
}

sRawLogRecord ParseLogRecord(const uint8_t* bytes) {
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

std::array<uint8_t, LogRecordSize> EncodeLogRecord(const sRawLogRecord& record) {
    std::array<uint8_t, LogRecordSize> bytes{};
    bytes[RecordBlockAddress] = record.Address;
    bytes[RecordKind] = record.Kind;
    bytes[RecordEvent] = record.Start ? 1 : 0;
    bytes[RecordSubSecond] = static_cast<uint8_t>(record.Time.SubSecond);
    bytes[RecordSubSecond + 1] = static_cast<uint8_t>(record.Time.SubSecond >> 8);
    bytes[RecordSecond] = record.Time.Second;
    bytes[RecordMinute] = record.Time.Minute;
    bytes[RecordHour] = record.Time.Hour;
    bytes[RecordDay] = record.Time.Day;
    bytes[RecordMonth] = record.Time.Month;
    bytes[RecordYear] = record.Time.Year;
    return bytes;
}

sRawLogRecord ReadRawLogRecord(const TUdz& model, int32_t number) {
    return ParseLogRecord(model.DecodedImage() + LogRecordArea +
                          LogRecordSize * std::clamp(number, 0, MaxLogRecords - 1));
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
