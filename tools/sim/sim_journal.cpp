/*
 * Keeps the event journal inside a device's memory image: works out the event that follows the
 * newest record, writes an event into the ring and moves the counters, or zeroes them. Nothing is
 * remembered between calls; the newest record is found afresh from the two counters and, once the
 * ring is full, from the record times. SimulatedDevice::LogEvents feeds the result of
 * NextJournalEvent to AppendJournalEvent. There is no locking here, so callers sharing an image
 * must take turns.
 */
#include "sim_journal.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <span>

#include "model/journal_follow.h"
#include "model/log_record.h"

namespace {

constexpr uint16_t RingFull = MaxLogRecords; // the second counter once every record is in use

// Low byte first: 0x0102 is stored as 02 01. There is no bounds check, so callers make sure of the
// image size beforehand.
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

std::span<const uint8_t> RecordArea(const std::vector<uint8_t>& memory) {
    return {memory.data() + LogRecordArea, static_cast<size_t>(MaxLogRecords * LogRecordSize)};
}

// The newest record, none in an empty journal: the one before the first counter while the
// ring fills, then the one with the latest time (the counters stay once the ring is full).
std::optional<int32_t> NewestRecord(const std::vector<uint8_t>& memory) {
    if (GetU16(memory, LogCounterB) == RingFull)
        return NewestRingSlot(RecordArea(memory));
    // Capped, so that a counter beyond the ring still gives an index inside the record area.
    const int32_t inUse = std::min<int32_t>(GetU16(memory, LogCounterA), MaxLogRecords);
    if (inUse == 0)
        return std::nullopt;
    return inUse - 1;
}

sLogTime SecondAfter(const sLogTime& time) {
    using namespace std::chrono;
    // A month or day of 0, as in a blank record, is raised to 1 because the calendar has neither.
    const year_month_day date{year(2000 + time.Year), month(std::max<unsigned>(time.Month, 1)),
                              day(std::max<unsigned>(time.Day, 1))};
    // The calendar does the carrying: 24-12-31 23:59:59 gets second 60, which comes out as
    // 25-01-01 00:00:00.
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
    // The image is grown with zeros before the counters are read, since GetU16 would otherwise
    // read past its end.
    if (memory.size() < static_cast<size_t>(ImageSize))
        memory.resize(ImageSize);
    const bool full = GetU16(memory, LogCounterB) == RingFull;
    const std::optional<int32_t> newest = NewestRecord(memory);
    // An empty journal starts at record 0, and after the last record the index wraps to 0.
    const int32_t index = newest ? (*newest + 1) % MaxLogRecords : 0;
    const std::array<uint8_t, LogRecordSize> record =
        EncodeLogRecord({event.Address, event.Kind, event.Start, event.Time});
    std::copy(record.begin(), record.end(), memory.begin() + static_cast<std::ptrdiff_t>(RecordAt(index)));
    // In a full ring the record alone changes; moving the counters would break the rule by which
    // NewestRecord recognises a full ring.
    if (full)
        return;
    const int32_t next = index + 1;
    PutU16(memory, LogCounterA, static_cast<uint16_t>(next));
    // Filling the last record leaves both counters at MaxLogRecords, and from then on times decide
    // which record is newest.
    if (next == MaxLogRecords)
        PutU16(memory, LogCounterB, RingFull);
}

JournalEvent NextJournalEvent(const std::vector<uint8_t>& memory) {
    JournalEvent event;
    event.Time.Year = 24;
    event.Time.Month = 1;
    event.Time.Day = 1;
    if (memory.size() < static_cast<size_t>(ImageSize))
        return event;
    const std::optional<int32_t> newest = NewestRecord(memory);
    if (!newest)
        return event;
    const sRawLogRecord newestRecord = ParseLogRecord(memory.data() + RecordAt(*newest));
    event.Address = newestRecord.Address;
    event.Kind = newestRecord.Kind;
    event.Start = !newestRecord.Start; // a start follows a stop, and a stop a start
    event.Time = SecondAfter(newestRecord.Time);
    return event;
}

void ResetJournal(std::vector<uint8_t>& memory) {
    if (memory.size() < static_cast<size_t>(ImageSize))
        memory.resize(ImageSize);
    PutU16(memory, LogCounterA, 0);
    PutU16(memory, LogCounterB, 0);
}
