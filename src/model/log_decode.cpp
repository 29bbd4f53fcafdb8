#include <algorithm>
#include <span>
#include <utility>
#include <vector>

#include "image_view.h"
#include "log_record.h"
#include "udz.h"

namespace {

constexpr uint16_t AllRecordsInUse = MaxLogRecords;

// Journal record layout.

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

// The name SignalName gives, where the configuration holds it; null for no name. The
// journal decode copies it into a slot's string, whose room is then used again.
const std::u16string* SignalNameIn(const TUdz& model, uint8_t blockAddress, uint8_t kind) {
    const sUDZNode* node = model.BlockHolding(blockAddress);
    if (!node)
        return nullptr;
    const int position = NamesPerAddress * (blockAddress - node->BlockAddress);
    const bool input = kind == FirstInputKind || kind == LastInputKind;
    const int index = input ? kind - FirstInputKind + position : kind - FirstOutputKind + position;
    if (index < 0 || index >= MaxNames)
        return nullptr;
    return input ? &node->Inputs[index] : &node->Outputs[index];
}

// Moves each record to the place `order` gives it (entry p names the record that goes to
// place p), following the permutation's cycles: a record already in its place is never
// touched, every other one is moved once, and one per cycle twice.
void ApplyOrder(std::span<sLogRecord> records, const std::vector<std::pair<uint64_t, int32_t>>& order) {
    std::vector<bool> placed(records.size(), false);
    for (size_t start = 0; start < records.size(); ++start) {
        if (placed[start] || order[start].second == static_cast<int32_t>(start))
            continue;
        sLogRecord first = std::move(records[start]);
        size_t place = start;
        for (auto from = static_cast<size_t>(order[place].second); from != start;
             from = static_cast<size_t>(order[place].second)) {
            records[place] = std::move(records[from]);
            placed[place] = true;
            place = from;
        }
        records[place] = std::move(first);
        placed[place] = true;
    }
}

// Whether the records are in time order already, looked at in place: the sort needs no
// keys then.
bool InTimeOrder(std::span<const sLogRecord> records) {
    const auto key = [](const sLogRecord& record) { return static_cast<uint64_t>(LogTimeKey(record.Time)); };
    for (size_t i = 1; i < records.size(); ++i) {
        if (key(records[i]) < key(records[i - 1]))
            return false;
    }
    return true;
}

} // namespace

bool TUdz::DecodeLog() {
    if (!Loaded && !UnfinishedReadDecoded)
        return false;
    TImageInMemory image(DecodedImage());
    DecodeLogFrom(image);
    return true;
}

void TUdz::DecodeLogFrom(IImageSource& bytes) {
    Journal.Capacity = MaxLogRecords;
    const ImageView image(bytes, ImageSize);
    const uint16_t first = image.U16(LogCounterA).value_or(0);
    const uint16_t second = image.U16(LogCounterB).value_or(0);
    if (first == 0 && second == 0) {
        Journal.Count = 0;
        return;
    }
    Journal.Count = RecordsInUse(first, second);
    bytes.WillRead(LogRecordArea, LogRecordSize * Journal.Count);
    for (int32_t n = 0; n < Journal.Count; ++n) {
        const uint8_t* bytes = image.Bytes(LogRecordArea + LogRecordSize * n, LogRecordSize);
        if (bytes == nullptr)
            return; // a read from the device broke off: what it decoded is not kept
        const sRawLogRecord record = ParseLogRecord(bytes);
        sLogRecord& slot = Journal.Records[n];
        // A record not decoded still counts, and shows as a fresh slot: whatever an earlier
        // decode or sort left there belongs to another event, perhaps of another image.
        if (record.Skipped()) {
            slot = sLogRecord{};
            continue;
        }
        slot.Number = n;
        slot.Time = record.Time;
        slot.EventType = record.Start ? EventStart : EventStop;
        const std::u16string* name = SignalNameIn(*this, record.Address, record.Kind);
        if (name)
            slot.Signal = *name;
        else if (!slot.Signal.empty()) // most slots of a long journal have no name to clear
            slot.Signal.clear();
    }
    Journal.Decoded = true;
}

void TUdz::DecodeConfigAndLog(IImageSource& bytes) {
    DecodeConfigFrom(bytes);
    DecodeLogFrom(bytes);
}

// Each address of a block carries two input and two output names: kinds 2 and 3 pick the
// address's input names, every other kind its output names counted from kind 6. A
// record that names no block or a slot outside the lists gets no name.
std::u16string TUdz::SignalName(uint8_t blockAddress, uint8_t kind) const {
    const std::u16string* name = SignalNameIn(*this, blockAddress, kind);
    return name ? *name : std::u16string();
}

// Stable: events of equal time keep their record-area order, and skipped slots take part
// with whatever time they hold.
// The records are ordered through their time keys: sorting the records themselves moves
// their three strings at every step, which made a full journal's sort cost more than its
// decoding. A journal that is in order already (a ring that has not wrapped) is left as it is.
void TUdz::SortLog() {
    const int32_t count = std::clamp(Journal.Count, 0, MaxLogRecords);
    if (InTimeOrder({Journal.Records.data(), static_cast<size_t>(count)}))
        return;
    std::vector<std::pair<uint64_t, int32_t>> order(count);
    for (int32_t i = 0; i < count; ++i)
        order[i] = {static_cast<uint64_t>(LogTimeKey(Journal.Records[i].Time)), i};
    // A merge sort: a journal comes in long runs already in order (a wrapped ring, a few
    // events among unused slots), which drove std::sort's partitioning to its worst case.
    const auto earlier = [](const std::pair<uint64_t, int32_t>& a, const std::pair<uint64_t, int32_t>& b) {
        return a.first < b.first;
    };
    std::stable_sort(order.begin(), order.end(), earlier);
    ApplyOrder({Journal.Records.data(), static_cast<size_t>(count)}, order);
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
