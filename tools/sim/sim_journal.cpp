#include "sim_journal.h"

#include <algorithm>
#include <array>
#include <chrono>

#include "model/log_record.h"

namespace {

constexpr uint16_t RingFull = MaxLogRecords; // the second counter once every record is in use

uint16_t GetU16(const std::vector<uint8_t>& memory, int32_t at) {
    return static_cast<uint16_t>(memory[static_cast<size_t>(at)] | memory[static_cast<size_t>(at) + 1] << 8);
}

void PutU16(std::vector<uint8_t>& memory, int32_t at, uint16_t value) {
    memory[static_cast<size_t>(at)] = static_cast<uint8_t>(value);
    memory[static_cast<size_t>(at) + 1] = static_cast<uint8_t>(value >> 8);
}

size_t RecordAt(int32_t index) {
    return static_cast<size_t>(LogRecordArea + LogRecordSize * index);
}

// Where the next record goes, and whether the ring is full already.
int32_t NextRecord(const std::vector<uint8_t>& memory, bool& full) {
    full = GetU16(memory, LogCounterB) == RingFull;
    return std::min<int32_t>(GetU16(memory, LogCounterA), MaxLogRecords - 1);
}

sLogTime SecondAfter(const sLogTime& time) {
    using namespace std::chrono;
    const year_month_day date{year(2000 + time.Year), month(std::max<unsigned>(time.Month, 1)),
                              day(std::max<unsigned>(time.Day, 1))};
    const sys_seconds at =
        sys_days(date) + hours(time.Hour) + minutes(time.Minute) + seconds(time.Second + 1);
    const sys_days whole = floor<days>(at);
    const year_month_day next(whole);
    const hh_mm_ss<seconds> clock(at - whole);
    sLogTime later = time;
    later.Year = static_cast<uint8_t>(static_cast<int>(next.year()) - 2000);
    later.Month = static_cast<uint8_t>(static_cast<unsigned>(next.month()));
    later.Day = static_cast<uint8_t>(static_cast<unsigned>(next.day()));
    later.Hour = static_cast<uint8_t>(clock.hours().count());
    later.Minute = static_cast<uint8_t>(clock.minutes().count());
    later.Second = static_cast<uint8_t>(clock.seconds().count());
    return later;
}

} // namespace

void AppendJournalEvent(std::vector<uint8_t>& memory, const JournalEvent& event) {
    if (memory.size() < static_cast<size_t>(ImageSize))
        memory.resize(ImageSize);
    bool full = false;
    const int32_t index = NextRecord(memory, full);
    const std::array<uint8_t, LogRecordSize> record =
        EncodeLogRecord({event.Address, event.Kind, event.Start, event.Time});
    std::copy(record.begin(), record.end(), memory.begin() + static_cast<std::ptrdiff_t>(RecordAt(index)));
    const int32_t next = index + 1;
    if (next == MaxLogRecords)
        PutU16(memory, LogCounterB, RingFull);
    PutU16(memory, LogCounterA, static_cast<uint16_t>(next % MaxLogRecords));
}

JournalEvent NextJournalEvent(const std::vector<uint8_t>& memory) {
    JournalEvent event;
    event.Time.Year = 24;
    event.Time.Month = 1;
    event.Time.Day = 1;
    if (memory.size() < static_cast<size_t>(ImageSize))
        return event;
    bool full = false;
    const int32_t next = NextRecord(memory, full);
    if (next == 0 && !full)
        return event;
    const size_t newest = RecordAt((next + MaxLogRecords - 1) % MaxLogRecords);
    const sRawLogRecord newestRecord = ParseLogRecord(memory.data() + newest);
    event.Address = newestRecord.Address;
    event.Kind = newestRecord.Kind;
    event.Start = !newestRecord.Start; // a start follows a stop, and a stop a start
    event.Time = newestRecord.Time;
    event.Time = SecondAfter(event.Time);
    return event;
}
