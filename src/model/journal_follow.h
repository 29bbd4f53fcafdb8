#pragma once

// Following the device's journal as it grows, reading only what can have changed since the
// last look. The device keeps its journal as a ring of MaxLogRecords records with two
// counters in one chunk (udz.h):
//
// - While the ring is not full, each event goes into the record the first counter names,
//   and the counter moves on. A poll reads the counters' chunk; when the count rose, it
//   reads the new records (from the old count to the new one) in one run, and only those.
// - Once the ring is full the counters stay (the second one at MaxLogRecords), and the
//   device writes each event into the slot after the newest one, wrapping at the end of
//   the area. A poll reads the counters' chunk and that slot: when the slot holds a newer
//   event than the newest known, it reads on slot by slot until one still holds the older
//   record it held.
//
// What these rules do not explain is not guessed at: a journal reset (the count went down),
// counters that move on a full ring, a slot at the write position that now holds an event
// older than the newest known (the device clock was set back, or the device wrote where the
// ring does not put it), and a ring overwritten all the way round between two polls. The
// poll then reads the whole journal area again (the counters' chunk and every record) and
// says so (JournalRereadText); of the journal it finds, the events not given out before
// are given out, in time order, so no event is given out twice and none is silently left
// out.
//
// A slot that a poll reads while the device writes it can hold half of either record: a
// slot that changed is read again until two reads agree on it.
//
// A write the device makes away from the write position is not seen by the polls, which
// read only there, until the journal is read whole again.

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string_view>
#include <vector>

#include "link/mbus.h"
#include "log_record.h"

class TUdz;

// What a poll reads through: the device's memory in chunk runs, the runs of one call in one
// exchange with the device.
class IJournalReads {
  public:
    virtual ~IJournalReads() = default;
    // Reads every run; false when the read broke off (the link says why).
    virtual bool Read(std::span<const sChunkRun> runs) = 0;
};

// One event a poll found: its slot in the record area and the record there (a name of its
// own: the analysis has a journal event of its own).
struct sFollowedEvent {
    int32_t Slot = 0;
    sRawLogRecord Record;
};

// What one poll found.
struct sJournalPoll {
    // The events not given out before, in the order the device logged them.
    std::vector<sFollowedEvent> Events;
    // The poll saw what the ring's rules do not explain and read the whole journal area.
    bool Reread = false;
    // A read broke off; the events found before it are in Events, and the next poll goes
    // on from there.
    bool Failed = false;
};

// The notice of a whole-area re-read, for the user.
inline constexpr std::u16string_view JournalRereadText =
    u"Журнал устройства изменился не по порядку записи (сброс журнала или перевод часов): "
    u"журнал перечитан целиком";

// The slot of the newest event of a full ring: the latest time; of a run of equal latest
// times, the last slot of the run in ring order.
int32_t NewestRingSlot(std::span<const uint8_t> recordArea);

class TJournalFollower {
  public:
    using Record = std::array<uint8_t, LogRecordSize>;

    // From what a read of the journal gave: the counters' chunk and the record area
    // (LogRecordArea onwards, MaxLogRecords records; only the records in use are looked at).
    // Those records count as given out already.
    TJournalFollower(std::span<const uint8_t> counters, std::span<const uint8_t> recordArea);

    sJournalPoll Poll(IJournalReads& reads);

    bool RingFull() const { return Full; }
    // The journal as the follower knows it, to be taken into the model's image: the
    // counters' chunk and the record area (MaxLogRecords records).
    std::span<const uint8_t, ChunkSize> CountersChunk() const { return Counters; }
    std::span<const uint8_t> RecordArea() const { return Area; }
    // The records in use as the follower knows them.
    int32_t RecordsInUse() const { return InUse; }

  private:
    enum class Step { Done, Unexplained, Failed };

    void Adopt(std::span<const uint8_t> counters, std::span<const uint8_t> recordArea);
    Step FollowCount(IJournalReads& reads, const std::array<uint8_t, ChunkSize>& counters,
                     sJournalPoll& poll);
    // Reads on from the slot after the newest, which holds `bytes`, while slots hold newer
    // events.
    Step ChaseRing(IJournalReads& reads, Record bytes, sJournalPoll& poll);
    std::optional<Record> SettleSlot(IJournalReads& reads, int32_t slot, Record earlier);
    void Accept(int32_t slot, const Record& bytes, sJournalPoll& poll);
    void Reread(IJournalReads& reads, sJournalPoll& poll);
    Record SlotRecord(int32_t slot) const;
    void NoteTime(const Record& bytes);
    // Earlier than the latest event known: no event the device logs next.
    bool Older(const Record& bytes) const;

    std::array<uint8_t, ChunkSize> Counters{};
    std::vector<uint8_t> Area;
    bool Full = false;
    int32_t InUse = 0;
    int32_t Newest = -1;           // none in an empty journal
    std::optional<int64_t> Latest; // the latest time key of the events in use
    std::set<Record> GivenOut;
};

// The follower of the journal the model decoded: the bytes of that read.
TJournalFollower FollowerOf(const TUdz& model);

// One poll and how its exchange with the device ended.
struct sJournalPollResult {
    sJournalPoll Poll;
    // The link's result code of the poll's port session (0 when it went through, or was
    // interrupted).
    int Result = ResultOk;
};

// One poll's reads in one port session of `bus`: the port is open only while the poll reads.
// The bus's progress display, if any, sees the session (the screens run polls without one).
sJournalPollResult PollJournal(TJournalFollower& follower, TMBus& bus);
