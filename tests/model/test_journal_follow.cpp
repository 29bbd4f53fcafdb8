// Following a device's journal, on byte buffers: the device's memory as the test writes
// it, read through a reader that counts what the polls ask for.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "image_builder.h"
#include "model/journal_follow.h"
#include "model/udz.h"

namespace {

constexpr int32_t Ring = MaxLogRecords;

// The n-th event of a run: one second after the one before.
std::array<uint8_t, LogRecordSize> EventBytes(int n) {
    const int seconds = 3600 + n; // from 01:00:00 on
    const sLogTime time = MakeLogTime(24, 3, 1, seconds / 3600, seconds / 60 % 60, seconds % 60);
    return EncodeLogRecord({static_cast<uint8_t>(1 + n % 5), 2, n % 2 == 0, time});
}

class Memory {
  public:
    Memory() : Bytes(ImageSize) {}

    void Put(int32_t slot, int n) {
        const auto record = EventBytes(n);
        std::copy(record.begin(), record.end(), Bytes.begin() + LogRecordArea + LogRecordSize * slot);
    }
    void Counters(uint16_t a, uint16_t b) {
        Bytes[LogCounterA] = static_cast<uint8_t>(a);
        Bytes[LogCounterA + 1] = static_cast<uint8_t>(a >> 8);
        Bytes[LogCounterB] = static_cast<uint8_t>(b);
        Bytes[LogCounterB + 1] = static_cast<uint8_t>(b >> 8);
    }
    // Events 0..count-1 in slots 0..count-1, the counters as the device keeps them.
    void Filling(int count) {
        for (int n = 0; n < count; ++n)
            Put(n, n);
        Counters(static_cast<uint16_t>(count), count == Ring ? Ring : 0);
    }
    // A full ring whose newest event, number 10000, is in slot `newest`.
    void FullRing(int32_t newest) {
        for (int32_t back = 0; back < Ring; ++back)
            Put((newest - back + Ring) % Ring, 10000 - back);
        Counters(Ring, Ring);
    }

    std::span<const uint8_t> CounterChunk() const { return {Bytes.data() + LogCounterA, ChunkSize}; }
    std::span<const uint8_t> Area() const {
        return {Bytes.data() + LogRecordArea, static_cast<size_t>(Ring * LogRecordSize)};
    }

    std::vector<uint8_t> Bytes;
};

// The device's memory read chunk by chunk, as the link does; `AfterChunk` runs after each
// chunk (the device writing between two of them), `FailAtChunk` ends a read there.
class MemoryReads : public IJournalReads {
  public:
    explicit MemoryReads(Memory& memory) : Device(memory) {}

    bool Read(std::span<const sChunkRun> runs) override {
        ++Calls;
        for (const sChunkRun& run : runs) {
            for (int32_t i = 0; i < run.Count; ++i) {
                if (Chunks == FailAtChunk)
                    return false;
                const size_t at = static_cast<size_t>(run.Start + ChunkSize * i);
                std::copy_n(Device.Bytes.begin() + static_cast<std::ptrdiff_t>(at), ChunkSize,
                            run.Dest + ChunkSize * i);
                ++Chunks;
                if (AfterChunk)
                    AfterChunk(Chunks);
            }
        }
        return true;
    }

    Memory& Device;
    int Calls = 0;
    int64_t Chunks = 0;
    int64_t FailAtChunk = -1;
    std::function<void(int64_t)> AfterChunk;
};

TJournalFollower FollowerOf(const Memory& memory) {
    return TJournalFollower(memory.CounterChunk(), memory.Area());
}

std::vector<int32_t> Slots(const sJournalPoll& poll) {
    std::vector<int32_t> slots;
    for (const sFollowedEvent& event : poll.Events)
        slots.push_back(event.Slot);
    return slots;
}

// Each event given out holds the bytes the device wrote in its slot.
void ExpectEventsAsWritten(const sJournalPoll& poll, const Memory& memory) {
    for (const sFollowedEvent& event : poll.Events) {
        const auto written = ParseLogRecord(memory.Bytes.data() + LogRecordArea + LogRecordSize * event.Slot);
        EXPECT_EQ(EncodeLogRecord(event.Record), EncodeLogRecord(written)) << "slot " << event.Slot;
    }
}

struct FollowCase {
    const char* Name;
    std::function<void(Memory&)> Before;
    std::function<void(Memory&)> Device; // what the device does between two polls
    std::vector<int32_t> Events;         // the slots given out, in order
    bool Reread;
};

const std::vector<FollowCase>& FollowCases() {
    static const std::vector<FollowCase> cases = {
        {"nothing new on a ring far from full", [](Memory& m) { m.Filling(5); }, [](Memory&) {}, {}, false},
        {"two events on a ring far from full",
         [](Memory& m) { m.Filling(5); },
         [](Memory& m) {
             m.Put(5, 5);
             m.Put(6, 6);
             m.Counters(7, 0);
         },
         {5, 6},
         false},
        {"the first events of an empty journal",
         [](Memory& m) { m.Filling(0); },
         [](Memory& m) {
             m.Put(0, 0);
             m.Counters(1, 0);
         },
         {0},
         false},
        {"the ring fills",
         [](Memory& m) { m.Filling(1518); },
         [](Memory& m) {
             m.Put(1518, 1518);
             m.Put(1519, 1519);
             m.Counters(Ring, Ring);
         },
         {1518, 1519},
         false},
        {"the ring fills and wraps between two polls",
         [](Memory& m) { m.Filling(1519); },
         [](Memory& m) {
             m.Put(1519, 1519);
             m.Counters(Ring, Ring);
             m.Put(0, 1520);
             m.Put(1, 1521);
         },
         {1519, 0, 1},
         false},
        {"nothing new on a full ring", [](Memory& m) { m.FullRing(700); }, [](Memory&) {}, {}, false},
        {"a full ring wraps at its end",
         [](Memory& m) { m.FullRing(1518); },
         [](Memory& m) {
             m.Put(1519, 10001);
             m.Put(0, 10002);
             m.Put(1, 10003);
         },
         {1519, 0, 1},
         false},
        {"a journal reset",
         [](Memory& m) { m.Filling(5); },
         [](Memory& m) {
             m.Counters(0, 0);
             m.Put(0, 100);
             m.Put(1, 101);
             m.Counters(2, 0);
         },
         {0, 1},
         true},
        {"a journal reset and filled past its old count",
         [](Memory& m) { m.Filling(3); },
         [](Memory& m) {
             for (int n = 0; n < 5; ++n)
                 m.Put(n, 100 + n);
             m.Counters(5, 0);
         },
         {0, 1, 2, 3, 4},
         true},
        {"a full ring reset",
         [](Memory& m) { m.FullRing(700); },
         [](Memory& m) {
             m.Put(0, 20000);
             m.Counters(1, 0);
         },
         {0},
         true},
        {"counters that move on a full ring",
         [](Memory& m) { m.FullRing(700); },
         [](Memory& m) { m.Counters(12, Ring); },
         {},
         true},
        {"the clock set back while the ring fills",
         [](Memory& m) { m.Filling(5); },
         [](Memory& m) {
             m.Put(5, -50);
             m.Counters(6, 0);
         },
         {5},
         true},
        {"the clock set back on a full ring",
         [](Memory& m) { m.FullRing(700); },
         [](Memory& m) { m.Put(701, 5000); },
         {701},
         true},
        // Slot 702 was written out of place before 701: the poll meets it when it reads on.
        {"a slot newer than expected past the write position",
         [](Memory& m) { m.FullRing(700); },
         [](Memory& m) {
             m.Put(702, 10001);
             m.Put(701, 10002);
         },
         {701, 702},
         true},
    };
    return cases;
}

TEST(JournalFollow, GivesOutEachNewEventOnceAsTheRingRulesSay) {
    for (const FollowCase& c : FollowCases()) {
        SCOPED_TRACE(c.Name);
        Memory memory;
        c.Before(memory);
        TJournalFollower follower = FollowerOf(memory);
        c.Device(memory);
        MemoryReads reads(memory);
        const sJournalPoll poll = follower.Poll(reads);
        EXPECT_FALSE(poll.Failed);
        EXPECT_EQ(poll.Reread, c.Reread);
        EXPECT_EQ(Slots(poll), c.Events);
        ExpectEventsAsWritten(poll, memory);
        // The next poll, with nothing new, finds nothing and reads only where the device
        // writes next.
        MemoryReads quiet(memory);
        const sJournalPoll next = follower.Poll(quiet);
        EXPECT_TRUE(next.Events.empty());
        EXPECT_FALSE(next.Reread);
        EXPECT_EQ(quiet.Calls, 1);
        EXPECT_EQ(quiet.Chunks, follower.RingFull() ? 3 : 1);
    }
}

// A poll reads the counters' chunk (and on a full ring the slot after the newest) in one
// call; the new records of a filling ring in one run, and only those.
TEST(JournalFollow, ReadsOnlyWhatCanHaveChanged) {
    struct Case {
        const char* Name;
        int Filled;
        int NewEvents;
        int Calls;
        int64_t Chunks;
    };
    const Case cases[] = {
        // slot 4 (known) to 6: bytes 48..83 of the area, chunks 6..10
        {"two new records after four", 5, 2, 2, 1 + 5},
        {"one new record in an empty journal", 0, 1, 2, 1 + 2},
        {"nothing new", 5, 0, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Memory memory;
        memory.Filling(c.Filled);
        TJournalFollower follower = FollowerOf(memory);
        for (int n = c.Filled; n < c.Filled + c.NewEvents; ++n)
            memory.Put(n, n);
        memory.Counters(static_cast<uint16_t>(c.Filled + c.NewEvents), 0);
        MemoryReads reads(memory);
        EXPECT_EQ(static_cast<int>(follower.Poll(reads).Events.size()), c.NewEvents);
        EXPECT_EQ(reads.Calls, c.Calls);
        EXPECT_EQ(reads.Chunks, c.Chunks);
    }
}

// The whole journal read again is the counters' chunk and every record chunk.
TEST(JournalFollow, ARereadReadsTheWholeJournalArea) {
    Memory memory;
    memory.Filling(5);
    TJournalFollower follower = FollowerOf(memory);
    memory.Counters(0, 0);
    MemoryReads reads(memory);
    const sJournalPoll poll = follower.Poll(reads);
    EXPECT_TRUE(poll.Reread);
    EXPECT_EQ(reads.Chunks, 1 + 1 + LogRecordAreaChunks);
    EXPECT_EQ(follower.RecordsInUse(), 0);
}

// The device writes the slot a poll is reading between its two chunks: the event given out
// is the record as written, not half of the old one.
TEST(JournalFollow, ASlotWrittenWhileReadIsReadAgain) {
    for (int32_t newest : {700, 701}) { // the next record starts a chunk, or inside one
        SCOPED_TRACE(newest);
        Memory memory;
        memory.FullRing(newest);
        TJournalFollower follower = FollowerOf(memory);
        MemoryReads reads(memory);
        reads.AfterChunk = [&memory, newest](int64_t chunks) {
            if (chunks == 2) // the counters and the slot's first chunk; another hour
                memory.Put(newest + 1, 19000);
        };
        const sJournalPoll poll = follower.Poll(reads);
        EXPECT_EQ(Slots(poll), (std::vector<int32_t>{newest + 1}));
        ExpectEventsAsWritten(poll, memory);
        EXPECT_FALSE(poll.Reread);
    }
}

// A read that breaks off gives out what was found before it; the next poll goes on from
// there, each event once.
TEST(JournalFollow, AFailedReadLosesNothing) {
    struct Case {
        const char* Name;
        bool Full;
        int64_t FailAtChunk;
        std::vector<int32_t> First, Then;
    };
    const Case cases[] = {
        {"the counters of a filling ring", false, 0, {}, {5, 6}},
        {"the records of a filling ring", false, 2, {}, {5, 6}},
        {"the slot after the newest of a full ring", true, 1, {}, {701, 702}},
        {"the second new slot of a full ring", true, 5, {701}, {702}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Memory memory;
        c.Full ? memory.FullRing(700) : memory.Filling(5);
        TJournalFollower follower = FollowerOf(memory);
        if (c.Full) {
            memory.Put(701, 10001);
            memory.Put(702, 10002);
        } else {
            memory.Put(5, 5);
            memory.Put(6, 6);
            memory.Counters(7, 0);
        }
        MemoryReads failing(memory);
        failing.FailAtChunk = c.FailAtChunk;
        const sJournalPoll first = follower.Poll(failing);
        EXPECT_TRUE(first.Failed);
        EXPECT_EQ(Slots(first), c.First);
        MemoryReads reads(memory);
        const sJournalPoll then = follower.Poll(reads);
        EXPECT_FALSE(then.Failed);
        EXPECT_FALSE(then.Reread);
        EXPECT_EQ(Slots(then), c.Then);
    }
}

// A re-read gives out, in time order, only the events not given out before.
TEST(JournalFollow, ARereadGivesOutOnlyWhatIsNew) {
    Memory memory;
    memory.FullRing(700);
    TJournalFollower follower = FollowerOf(memory);
    memory.Put(701, 10001);
    memory.Put(702, 3); // the clock set back, twice
    memory.Put(703, 2);
    MemoryReads reads(memory);
    const sJournalPoll poll = follower.Poll(reads);
    EXPECT_TRUE(poll.Reread);
    EXPECT_EQ(Slots(poll), (std::vector<int32_t>{701, 703, 702}));
    MemoryReads again(memory);
    EXPECT_TRUE(follower.Poll(again).Events.empty());
}

TEST(JournalFollow, TheNewestSlotOfAFullRing) {
    struct Case {
        const char* Name;
        std::function<void(Memory&)> Ring;
        int32_t Newest;
    };
    const Case cases[] = {
        {"wrapped in the middle", [](Memory& m) { m.FullRing(700); }, 700},
        {"at the end of the area", [](Memory& m) { m.FullRing(Ring - 1); }, Ring - 1},
        {"at the start of the area", [](Memory& m) { m.FullRing(0); }, 0},
        {"equal latest times across the end",
         [](Memory& m) {
             m.FullRing(0);
             m.Put(Ring - 1, 10000);
         },
         0},
        {"equal latest times in the middle",
         [](Memory& m) {
             m.FullRing(700);
             m.Put(701, 10000);
         },
         701},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Memory memory;
        c.Ring(memory);
        EXPECT_EQ(NewestRingSlot(memory.Area()), c.Newest);
    }
}

// The model takes a poll's journal into the connected device's image only: its counters
// and record area become the follower's, the journal is decoded again, the image stays the
// device's; any other image is left as it was.
TEST(JournalFollow, TheModelTakesTheFollowedJournalOfTheDevicesImageOnly) {
    const std::pair<ImageOrigin, bool> cases[] = {
        {ImageOrigin::Device, true}, {ImageOrigin::File, false}, {ImageOrigin::OtherDevice, false}};
    for (const auto& [origin, taken] : cases) {
        SCOPED_TRACE(static_cast<int>(origin));
        Memory device;
        device.Filling(5);
        auto model = std::make_unique<TUdz>();
        model->HoldImage(device.Bytes, ImageOrigin::Device);
        model->DecodeLog();
        TJournalFollower follower = FollowerOf(*model);
        if (origin == ImageOrigin::OtherDevice)
            model->ConnectedDeviceChanged();
        else if (origin == ImageOrigin::File)
            model->HoldImage(device.Bytes, ImageOrigin::File);
        for (int n = 5; n < 8; ++n)
            device.Put(n, n);
        device.Counters(8, 0);
        MemoryReads reads(device);
        ASSERT_EQ(follower.Poll(reads).Events.size(), 3u);
        const std::vector<uint8_t> before(model->ImageBytes().begin(), model->ImageBytes().end());
        const uint32_t changes = model->ImageChanges();

        EXPECT_EQ(model->TakeFollowedJournal(follower), taken);
        const std::vector<uint8_t> after(model->ImageBytes().begin(), model->ImageBytes().end());
        EXPECT_EQ(after == device.Bytes, taken);
        EXPECT_EQ(after == before, !taken);
        EXPECT_EQ(model->ImageChanges() != changes, taken);
        EXPECT_EQ(model->Log().Count, taken ? 8 : 5);
        EXPECT_EQ(model->Origin(), origin);
    }
}

} // namespace
