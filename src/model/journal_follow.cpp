/*
 * Keeps a byte copy of the device's journal and, at each poll, turns the differences from it into
 * events not yet handed out. PollJournal wraps one Poll in a port session; Poll takes the counting
 * path while the ring is filling and the slot-by-slot path once it is full, and either can fall
 * back to a whole re-read. Both paths take records in through Accept, which moves the copy, the
 * newest slot, the latest time and the set of records given out together. Each poll compares
 * against the state the last one left, so one follower has to live across polls.
 */
#include "journal_follow.h"

#include <algorithm>
#include <cstring>

#include "image_geometry.h"
#include "link/read_session.h"
#include "udz.h"

namespace {

using Record = TJournalFollower::Record;

constexpr uint16_t FullRingCounter = MaxLogRecords; // the second counter once every record is in use
constexpr int32_t AreaBytes = MaxLogRecords * LogRecordSize;
// Both counters are taken from a single chunk read at LogCounterA, so this offset has to stay
// inside that chunk.
constexpr int32_t CounterBOffset = LogCounterB - LogCounterA;
// How often a slot that the device may be writing is read before the last read is taken.
constexpr int SettleReads = 4;

// Low byte first: the bytes 0x34, 0x12 give 0x1234.
uint16_t U16(std::span<const uint8_t> bytes, size_t at) {
    return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

// The slot after the last is 0. An empty journal's Newest of -1 also gives 0, the first slot to be
// written.
int32_t NextSlot(int32_t slot) {
    return (slot + 1) % MaxLogRecords;
}

// The chunks that hold `count` records from `first`: the first chunk may start inside the
// record before, the last may end inside the one after.
struct sRecordChunks {
    int32_t Start = 0;
    int32_t Count = 0;
    int32_t Skip = 0; // bytes before the first record
};

// Start is rounded down and the end rounded up to whole chunks. A record that begins 10 bytes into
// a chunk gives Skip 10, and an end that reaches one byte into a chunk still counts that chunk.
sRecordChunks ChunksOf(int32_t first, int32_t count) {
    const int32_t begin = LogRecordArea + LogRecordSize * first;
    const int32_t end = begin + LogRecordSize * count;
    sRecordChunks chunks;
    chunks.Start = begin - begin % ChunkSize;
    chunks.Count = (end - chunks.Start + ChunkSize - 1) / ChunkSize;
    chunks.Skip = begin - chunks.Start;
    return chunks;
}

Record RecordAt(std::span<const uint8_t> bytes, size_t offset) {
    Record record{};
    std::memcpy(record.data(), bytes.data() + offset, LogRecordSize);
    return record;
}

// The order a full read's journal gives: time, and a record not decoded as a fresh slot.
int64_t SortKey(const Record& bytes) {
    const sRawLogRecord record = ParseLogRecord(bytes.data());
    return record.Skipped() ? 0 : LogTimeKey(record.Time);
}

// Reads `count` records from `first` in one run; none when the read broke off.
std::optional<std::vector<Record>> ReadRecords(IJournalReads& reads, int32_t first, int32_t count) {
    const sRecordChunks chunks = ChunksOf(first, count);
    std::vector<uint8_t> buffer(static_cast<size_t>(chunks.Count) * ChunkSize);
    const sChunkRun run{chunks.Start, buffer.data(), chunks.Count};
    if (!reads.Read({&run, 1}))
        return std::nullopt;
    std::vector<Record> records;
    for (int32_t i = 0; i < count; ++i)
        records.push_back(RecordAt(buffer, static_cast<size_t>(chunks.Skip + LogRecordSize * i)));
    return records;
}

} // namespace

int32_t NewestRingSlot(std::span<const uint8_t> recordArea) {
    std::vector<int64_t> keys(MaxLogRecords);
    for (int32_t slot = 0; slot < MaxLogRecords; ++slot) {
        const sRawLogRecord record = ParseLogRecord(recordArea.data() + LogRecordSize * slot);
        // An undecoded record gets -1 so that its time bytes, whatever they hold, are not taken
        // for the latest time.
        keys[static_cast<size_t>(slot)] = record.Skipped() ? -1 : LogTimeKey(record.Time);
    }
    const int64_t latest = *std::max_element(keys.begin(), keys.end());
    for (int32_t slot = 0; slot < MaxLogRecords; ++slot) {
        // If slots 4 and 5 share the latest time, slot 4 is passed over because its neighbour
        // matches, and 5 is returned. NextSlot lets such a run continue from the last slot into
        // slot 0.
        if (keys[static_cast<size_t>(slot)] == latest && keys[static_cast<size_t>(NextSlot(slot))] != latest)
            return slot;
    }
    // Reached when every slot has the same key, so no slot ends the run; the last slot of the area
    // is then taken.
    return MaxLogRecords - 1;
}

TJournalFollower::TJournalFollower(std::span<const uint8_t> counters, std::span<const uint8_t> recordArea) {
    Adopt(counters, recordArea);
    for (int32_t slot = 0; slot < InUse; ++slot)
        GivenOut.insert(SlotRecord(slot));
}

// Replaces what is known of the journal but leaves GivenOut alone: Reread still needs the old set
// after this call to tell which records are new.
void TJournalFollower::Adopt(std::span<const uint8_t> counters, std::span<const uint8_t> recordArea) {
    std::copy_n(counters.begin(), ChunkSize, Counters.begin());
    Area.assign(recordArea.begin(), recordArea.begin() + AreaBytes);
    const uint16_t first = U16(Counters, 0);
    Full = U16(Counters, CounterBOffset) == FullRingCounter;
    InUse = Full ? MaxLogRecords : std::min<int32_t>(first, MaxLogRecords);
    // Before the ring is full the count alone gives the newest slot: a count of 12 gives slot 11,
    // a count of 0 gives -1. A full ring's counters no longer tell, so the times decide.
    Newest = Full ? NewestRingSlot(Area) : InUse - 1;
    Latest.reset();
    for (int32_t slot = 0; slot < InUse; ++slot)
        NoteTime(SlotRecord(slot));
}

Record TJournalFollower::SlotRecord(int32_t slot) const {
    return RecordAt(Area, static_cast<size_t>(LogRecordSize * slot));
}

void TJournalFollower::NoteTime(const Record& bytes) {
    const sRawLogRecord record = ParseLogRecord(bytes.data());
    if (!record.Skipped())
        Latest = std::max(Latest.value_or(LogTimeKey(record.Time)), LogTimeKey(record.Time));
}

// Only a strictly earlier time counts as older, so several events logged at the same time are
// accepted. An undecoded record has no usable time and is never called older.
bool TJournalFollower::Older(const Record& bytes) const {
    const sRawLogRecord record = ParseLogRecord(bytes.data());
    return !record.Skipped() && Latest && LogTimeKey(record.Time) < *Latest;
}

sJournalPoll TJournalFollower::Poll(IJournalReads& reads) {
    sJournalPoll poll;
    std::array<uint8_t, ChunkSize> counters{};
    std::vector<sChunkRun> runs = {{LogCounterA, counters.data(), 1}};
    const sRecordChunks slot = ChunksOf(NextSlot(Newest), 1);
    std::vector<uint8_t> slotBuffer(static_cast<size_t>(slot.Count) * ChunkSize);
    // The slot at the write position goes into the same exchange as the counters, so a poll of a
    // quiet full ring needs no second read.
    if (Full)
        runs.push_back({slot.Start, slotBuffer.data(), slot.Count});
    // Nothing has been changed yet, so after a failure here the next poll starts from the same
    // state.
    if (!reads.Read(runs)) {
        poll.Failed = true;
        return poll;
    }
    Step step = Step::Unexplained;
    // On a full ring whose counters moved, neither branch runs and step stays Unexplained, which
    // leads to the re-read.
    if (!Full)
        step = FollowCount(reads, counters, poll);
    else if (counters == Counters)
        step = ChaseRing(reads, RecordAt(slotBuffer, static_cast<size_t>(slot.Skip)), poll);
    if (step == Step::Unexplained)
        Reread(reads, poll);
    poll.Failed = poll.Failed || step == Step::Failed;
    return poll;
}

TJournalFollower::Step TJournalFollower::FollowCount(IJournalReads& reads,
                                                     const std::array<uint8_t, ChunkSize>& counters,
                                                     sJournalPoll& poll) {
    const bool full = U16(counters, CounterBOffset) == FullRingCounter;
    const int32_t inUse = full ? MaxLogRecords : std::min<int32_t>(U16(counters, 0), MaxLogRecords);
    if (inUse < InUse)
        return Step::Unexplained;
    if (inUse == InUse && full == Full) {
        Counters = counters;
        return Step::Done;
    }
    // The newest record known is read again with the new ones: a journal reset and filled
    // up past the old count between two polls changed it.
    const int32_t first = std::max(Newest, 0);
    // With 5 records known and a count of 8, slots 4 to 7 are read: slot 4 is compared with the
    // copy and 5 to 7 are new. An empty journal reads from slot 0 and has nothing to compare.
    const std::optional<std::vector<Record>> records = ReadRecords(reads, first, inUse - first);
    if (!records)
        return Step::Failed;
    if (Newest >= 0 && records->front() != SlotRecord(Newest))
        return Step::Unexplained;
    for (int32_t slot = InUse; slot < inUse; ++slot) {
        const Record& bytes = (*records)[static_cast<size_t>(slot - first)];
        if (Older(bytes))
            return Step::Unexplained;
        Accept(slot, bytes, poll);
    }
    Counters = counters;
    InUse = inUse;
    Full = full;
    if (!Full)
        return Step::Done;
    // The ring has just filled, so Newest is the last slot and the next one is slot 0. The device
    // may have wrapped already, and the chase picks up those events in the same poll.
    const std::optional<std::vector<Record>> next = ReadRecords(reads, NextSlot(Newest), 1);
    return next ? ChaseRing(reads, next->front(), poll) : Step::Failed;
}

// The copy in Area still holds each slot's older record, so the first slot that equals its copy
// marks the end of the new events. Accept advances Newest slot by slot; if a later read breaks
// off, the next poll resumes after the last accepted one.
TJournalFollower::Step TJournalFollower::ChaseRing(IJournalReads& reads, Record bytes, sJournalPoll& poll) {
    int32_t slot = NextSlot(Newest);
    for (int32_t read = 0; read < MaxLogRecords; ++read) {
        if (bytes == SlotRecord(slot))
            return Step::Done;
        const std::optional<Record> settled = SettleSlot(reads, slot, bytes);
        if (!settled)
            return Step::Failed;
        if (*settled == SlotRecord(slot))
            return Step::Done;
        // Tested on the settled bytes, because a half-written record could show a false time and
        // force a needless re-read.
        if (Older(*settled))
            return Step::Unexplained;
        Accept(slot, *settled, poll);
        slot = NextSlot(slot);
        const std::optional<std::vector<Record>> next = ReadRecords(reads, slot, 1);
        if (!next)
            return Step::Failed;
        bytes = next->front();
    }
    return Step::Unexplained; // the ring went all the way round between two polls
}

// A slot found changed is read again until two reads agree: the device may have been
// writing it between the reads of its chunks.
std::optional<Record> TJournalFollower::SettleSlot(IJournalReads& reads, int32_t slot, Record earlier) {
    for (int attempt = 0; attempt < SettleReads; ++attempt) {
        const std::optional<std::vector<Record>> again = ReadRecords(reads, slot, 1);
        if (!again)
            return std::nullopt;
        if (again->front() == earlier)
            break;
        // If the first read gave A and the repeats give B and B, B replaces A here and the second
        // B ends the loop.
        earlier = again->front();
    }
    return earlier;
}

void TJournalFollower::Accept(int32_t slot, const Record& bytes, sJournalPoll& poll) {
    std::copy(bytes.begin(), bytes.end(), Area.begin() + LogRecordSize * slot);
    Newest = slot;
    NoteTime(bytes);
    // The set compares whole records byte for byte. A record already given out still updates the
    // copy and Newest, but is not reported again.
    if (GivenOut.insert(bytes).second)
        poll.Events.push_back({slot, ParseLogRecord(bytes.data())});
}

void TJournalFollower::Reread(IJournalReads& reads, sJournalPoll& poll) {
    std::array<uint8_t, ChunkSize> counters{};
    std::vector<uint8_t> area(static_cast<size_t>(LogRecordAreaChunks) * ChunkSize);
    const sChunkRun runs[] = {{LogCounterA, counters.data(), 1},
                              {LogRecordArea, area.data(), LogRecordAreaChunks}};
    // A failed read leaves the follower as it was, since the data goes into local buffers until
    // Adopt.
    if (!reads.Read(runs)) {
        poll.Failed = true;
        return;
    }
    poll.Reread = true;
    Adopt(counters, area);
    std::vector<std::pair<int64_t, int32_t>> fresh;
    std::set<Record> inUse;
    for (int32_t slot = 0; slot < InUse; ++slot) {
        const Record bytes = SlotRecord(slot);
        inUse.insert(bytes);
        if (!GivenOut.contains(bytes))
            fresh.emplace_back(SortKey(bytes), slot);
    }
    // Slots are in ring order, not time order, once the ring has wrapped. The stable sort keeps
    // equal times in slot order, and undecoded records sort with key 0.
    std::stable_sort(fresh.begin(), fresh.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [key, slot] : fresh)
        poll.Events.push_back({slot, ParseLogRecord(SlotRecord(slot).data())});
    // What the device no longer holds cannot come back but as a new event.
    GivenOut = std::move(inUse);
}

namespace {

// One poll's reads, in one port session: the port is open only while the poll reads.
class TPollReads : public IJournalReads {
  public:
    explicit TPollReads(TMBus& bus) : Session(bus, RangeReadText, 1) {}

    bool Read(std::span<const sChunkRun> runs) override {
        for (const sChunkRun& run : runs) {
            // A run that returns fewer chunks than asked ends the call, and the runs after it are
            // not tried.
            if (Session.Read(run) < run.Count)
                return false;
        }
        return true;
    }
    int End() { return Session.End(); }

  private:
    TReadSession Session;
};

} // namespace

// The spans point into the model's image, but Adopt copies the bytes, so the follower does not
// depend on the model afterwards.
TJournalFollower FollowerOf(const TUdz& model) {
    const uint8_t* image = model.DecodedImage();
    return TJournalFollower({image + LogCounterA, ChunkSize},
                            {image + LogRecordArea, static_cast<size_t>(MaxLogRecords * LogRecordSize)});
}

sJournalPollResult PollJournal(TJournalFollower& follower, TMBus& bus) {
    TPollReads reads(bus);
    sJournalPollResult result;
    result.Poll = follower.Poll(reads);
    // The session is ended after the poll whether or not it failed, and its code is kept beside
    // the events found before any break.
    result.Result = reads.End();
    return result;
}
