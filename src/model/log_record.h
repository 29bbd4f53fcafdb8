#pragma once

#include <array>
#include <cstdint>

#include "udz.h"

// One record of the journal record area as the device wrote it, read straight from the
// image. The decoded journal's slots cannot tell a skipped record from an event: a
// skipped record leaves its slot with contents that belong to no record of this image.
struct sRawLogRecord {
    uint8_t Address = 0; // byte 0: block address; bit 7 set means the record is not decoded
    uint8_t Kind = 0;    // byte 2: signal kind
    bool Start = false;  // byte 3: 0 is "СТОП", anything else "ПУСК"
    sLogTime Time;       // bytes 4..11

    bool Skipped() const { return Address >= 0x80; }
};

// The record in `bytes` (LogRecordSize of them), as the device lays it out: the one reader
// of a record's bytes, for the decoding and the archive alike.
sRawLogRecord ParseLogRecord(const uint8_t* bytes);
// The bytes of `record` as the device writes them (byte 1 zero, "ПУСК" as 1).
std::array<uint8_t, LogRecordSize> EncodeLogRecord(const sRawLogRecord& record);

// The number of records in use as the last decode counted them, kept inside the area.
int32_t LogRecordsInUse(const TUdz& model);

// Record `number` (0..1519) of the image the model's decodings describe.
sRawLogRecord ReadRawLogRecord(const TUdz& model, int32_t number);

bool SameLogTime(const sLogTime& a, const sLogTime& b);

// The journal shows the year byte after "20": the calendar of the device clock is
// 2000..2099.
constexpr uint8_t LastCalendarYearByte = 99;

// A date and time of day the device clock can have shown: year byte 0..99 (2000..2099),
// a real day of that month, 00:00:00 to 23:59:59. SubSecond is not a calendar field and
// may hold any value.
bool IsCalendarTime(const sLogTime& time);
