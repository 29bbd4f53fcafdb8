#include <algorithm>

#include "image_view.h"
#include "udz.h"

namespace {

constexpr uint16_t AllRecordsInUse = MaxLogRecords;
constexpr uint8_t NotDecoded = 0x80; // a record whose block address byte has bit 7 set

// Journal record layout.
constexpr int RecordBlockAddress = 0;
constexpr int RecordKind = 2;
constexpr int RecordEvent = 3;
constexpr int RecordTime = 4;

constexpr uint8_t FirstInputKind = 2;
constexpr uint8_t LastInputKind = 3;
constexpr int FirstOutputKind = 6;
constexpr int NamesPerAddress = 2;

constexpr std::u16string_view EventStart = u"ПУСК";
constexpr std::u16string_view EventStop = u"СТОП";

// The counters give the number of records in use; a first counter past the record area
// is taken as a full journal rather than read beyond it.
int32_t RecordsInUse(uint16_t first, uint16_t second) {
    if (second == AllRecordsInUse)
        return MaxLogRecords;
    return std::min<int32_t>(first, MaxLogRecords);
}

sLogTime ReadLogTime(const uint8_t* bytes) {
    sLogTime time;
    time.SubSecond = static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
    time.Second = bytes[2];
    time.Minute = bytes[3];
    time.Hour = bytes[4];
    time.Day = bytes[5];
    time.Month = bytes[6];
    time.Year = bytes[7];
    return time;
}

} // namespace

bool TUdz::DecodeLog() {
    if (!ImageLoaded && !UnfinishedReadDecoded)
        return false;
    TImageInMemory image(DecodedImage());
    DecodeLogFrom(image);
    return true;
}

void TUdz::DecodeLogFrom(IImageSource& bytes) {
    Log.Capacity = MaxLogRecords;
    const ImageView image(bytes, ImageSize);
    const uint16_t first = image.U16(LogCounterA).value_or(0);
    const uint16_t second = image.U16(LogCounterB).value_or(0);
    if (first == 0 && second == 0) {
        Log.Count = 0;
        return;
    }
    Log.Count = RecordsInUse(first, second);
    bytes.WillRead(LogRecordArea, LogRecordSize * Log.Count);
    for (int32_t n = 0; n < Log.Count; ++n) {
        const uint8_t* record = image.Bytes(LogRecordArea + LogRecordSize * n, LogRecordSize);
        if (record == nullptr)
            return; // a read from the device broke off: what it decoded is not kept
        sLogRecord& slot = Log.Records[n];
        // A record not decoded still counts, and shows as a fresh slot: whatever an earlier
        // decode or sort left there belongs to another event, perhaps of another image.
        if (record[RecordBlockAddress] >= NotDecoded) {
            slot = sLogRecord{};
            continue;
        }
        slot.Number = n;
        slot.Time = ReadLogTime(record + RecordTime);
        slot.EventType = record[RecordEvent] == 0 ? EventStop : EventStart;
        slot.Signal = SignalName(record[RecordBlockAddress], record[RecordKind]);
    }
    Log.Decoded = true;
}

void TUdz::DecodeConfigAndLog(IImageSource& bytes) {
    DecodeConfigFrom(bytes);
    DecodeLogFrom(bytes);
}

// Each address of a block carries two input and two output names: kinds 2 and 3 pick the
// address's input names, every other kind its output names counted from kind 6. A
// record that names no block or a slot outside the lists gets no name.
std::u16string TUdz::SignalName(uint8_t blockAddress, uint8_t kind) const {
    const sUDZNode* node = BlockHolding(blockAddress);
    if (!node)
        return {};
    const int position = NamesPerAddress * (blockAddress - node->BlockAddress);
    const bool input = kind == FirstInputKind || kind == LastInputKind;
    const int index = input ? kind - FirstInputKind + position : kind - FirstOutputKind + position;
    if (index < 0 || index >= MaxNames)
        return {};
    return input ? node->Inputs[index] : node->Outputs[index];
}

// Stable: events of equal time keep their record-area order, and skipped slots take part
// with whatever time they hold.
void TUdz::SortLog() {
    const int32_t count = std::clamp(Log.Count, 0, MaxLogRecords);
    std::stable_sort(
        Log.Records.begin(), Log.Records.begin() + count,
        [](const sLogRecord& a, const sLogRecord& b) { return CompareLogTime(a.Time, b.Time) < 0; });
}

int32_t TUdz::CompareLogTime(const sLogTime& a, const sLogTime& b) {
    const auto ka = static_cast<uint64_t>(LogTimeKey(a)), kb = static_cast<uint64_t>(LogTimeKey(b));
    return (ka > kb) - (ka < kb);
}

int64_t LogTimeKey(const sLogTime& t) {
    return int64_t{t.Year} << 56 | int64_t{t.Month} << 48 | int64_t{t.Day} << 40 | int64_t{t.Hour} << 32 |
           int64_t{t.Minute} << 24 | int64_t{t.Second} << 16 | int64_t{t.SubSecond};
}

sLogTime LogTimeFromKey(int64_t key) {
    const auto byte = [key](int shift) { return static_cast<uint8_t>(static_cast<uint64_t>(key) >> shift); };
    sLogTime time;
    time.Year = byte(56);
    time.Month = byte(48);
    time.Day = byte(40);
    time.Hour = byte(32);
    time.Minute = byte(24);
    time.Second = byte(16);
    time.SubSecond = static_cast<uint16_t>(key);
    return time;
}
