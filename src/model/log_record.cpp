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

// Built as one value, with no local to take the address of, and inlined into the readers
// of this file: a decode of a full journal parses every record several times, and under the
// address sanitizer a local record (or a record passed back through one) cost a poisoned
// stack frame each time.
[[gnu::always_inline]] inline sRawLogRecord RecordFrom(const uint8_t* bytes) {
    return {
        .Address = bytes[RecordBlockAddress],
        .Kind = bytes[RecordKind],
        .Start = bytes[RecordEvent] != 0,
        .Time = {.SubSecond = static_cast<uint16_t>(bytes[RecordSubSecond] | bytes[RecordSubSecond + 1] << 8),
                 .Second = bytes[RecordSecond],
                 .Minute = bytes[RecordMinute],
                 .Hour = bytes[RecordHour],
                 .Day = bytes[RecordDay],
                 .Month = bytes[RecordMonth],
                 .Year = bytes[RecordYear]}};
}

} // namespace

int32_t LogRecordsInUse(const TUdz& model) {
    return std::clamp(model.Log().Count, 0, MaxLogRecords);
}

sRawLogRecord ParseLogRecord(const uint8_t* bytes) {
    return RecordFrom(bytes);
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
    // Bounds by value: std::clamp's references left a poisoned stack frame in every call
    // under the address sanitizer, and the journal's readers call this for every record.
    const int32_t slot = number < 0 ? 0 : number >= MaxLogRecords ? MaxLogRecords - 1 : number;
    return RecordFrom(model.DecodedImage() + LogRecordArea + LogRecordSize * slot);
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
