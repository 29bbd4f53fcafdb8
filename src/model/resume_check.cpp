/*
 * Decides whether a kept partial image still matches the device before its read goes on. The
 * decoding is replayed over the kept chunks to learn which ones it depends on; these and the
 * journal counters are read again in one session and compared. The journal records follow in the
 * same session only if the counters moved or the ring is full. Fresh data stays in a separate
 * buffer until all reads have succeeded, so a failed or cancelled check leaves the partial image
 * unchanged.
 */
#include "resume_check.h"

#include <algorithm>
#include <array>
#include <memory>

#include "image_source.h"
#include "link/read_session.h"
#include "partial_image.h"
#include "udz.h"

namespace {

constexpr int32_t CounterChunk = LogCounterA / ChunkSize;
constexpr int32_t FirstRecordChunk = LogRecordArea / ChunkSize;

// Journal chunks are kept out of the device comparison, since a device that went on logging is
// still the same one.
bool InJournal(int32_t chunk) {
    return chunk == CounterChunk ||
           (chunk >= FirstRecordChunk && chunk < FirstRecordChunk + LogRecordAreaChunks);
}

// The decodings run on what a partial image holds, noting each kept chunk they reach; a
// chunk it lacks ends them, as it ended the read that left the partial image.
class TKeptChunksSource final : public IImageSource {
  public:
    explicit TKeptChunksSource(const sPartialImage& partial) : Partial(partial), Seen(ImageChunks, false) {}

    const uint8_t* Bytes(uint32_t offset, uint32_t size) override {
        // Once a gap is met, later requests fail too, even those for chunks that are present.
        if (Broken)
            return nullptr;
        // The sum is made in 64 bits so that it cannot wrap, and a size of 0 counts as 1. Offset 6
        // with size 4 ends at byte 9, so chunks 0 and 1 are needed.
        const auto last =
            static_cast<int32_t>((uint64_t{offset} + std::max<uint32_t>(size, 1) - 1) / ChunkSize);
        for (auto chunk = static_cast<int32_t>(offset / ChunkSize); chunk <= last; ++chunk) {
            if (!Partial.Map.Has(chunk))
                Broken = true;
            else
                Seen[static_cast<size_t>(chunk)] = true;
        }
        return Broken ? nullptr : Partial.Image.data() + offset;
    }

    // Going by index gives ascending order, which ReadChunks needs to join neighbours.
    std::vector<int32_t> Reached() const {
        std::vector<int32_t> chunks;
        for (int32_t chunk = 0; chunk < ImageChunks; ++chunk)
            if (Seen[static_cast<size_t>(chunk)])
                chunks.push_back(chunk);
        return chunks;
    }

  private:
    const sPartialImage& Partial;
    std::vector<bool> Seen;
    bool Broken = false;
};

// Reads `chunks` (in address order) into `into`, in runs of neighbours; false once the
// session ended on the way.
sReadOutcome Ended(TReadSession& session) {
    // Each return after the session is opened comes through here, so it is ended before its
    // outcome is taken.
    session.End();
    return session.Outcome();
}

// `into` is a buffer for the whole image, and each chunk lands at its own offset: chunks 4, 5, 6
// and 9 make a run of 3 at byte 32 and a run of 1 at byte 72. An empty list succeeds without a
// read.
bool ReadChunks(TReadSession& session, const std::vector<int32_t>& chunks, uint8_t* into) {
    for (size_t i = 0; i < chunks.size();) {
        size_t end = i + 1;
        while (end < chunks.size() && chunks[end] == chunks[end - 1] + 1)
            ++end;
        const int32_t start = chunks[i] * ChunkSize;
        const sChunkRun run{start, into + start, static_cast<int32_t>(end - i)};
        if (session.Read(run) < run.Count)
            return false;
        i = end;
    }
    return true;
}

bool SameChunk(const uint8_t* a, const uint8_t* b, int32_t chunk) {
    const size_t at = static_cast<size_t>(chunk) * ChunkSize;
    return std::equal(a + at, a + at + ChunkSize, b + at);
}

std::vector<int32_t> KeptRecordChunks(const sPartialImage& partial) {
    std::vector<int32_t> chunks;
    for (int32_t chunk = FirstRecordChunk; chunk < FirstRecordChunk + LogRecordAreaChunks; ++chunk)
        if (partial.Map.Has(chunk))
            chunks.push_back(chunk);
    return chunks;
}

// The journal read again goes into the partial image in place of the one kept.
void TakeJournal(sPartialImage& partial, const std::vector<int32_t>& chunks, const uint8_t* now,
                 sResumeCheck& check) {
    for (int32_t chunk : chunks) {
        // Equal chunks are skipped so that the count covers only those that differ.
        if (SameChunk(partial.Image.data(), now, chunk))
            continue;
        const size_t at = static_cast<size_t>(chunk) * ChunkSize;
        std::copy(now + at, now + at + ChunkSize, partial.Image.begin() + static_cast<std::ptrdiff_t>(at));
        ++check.JournalChunksChanged;
    }
}

} // namespace

std::vector<int32_t> KeptConfigurationChunks(const sPartialImage& partial) {
    // What is decoded here is thrown away; only the chunks that `source` saw requested matter.
    const auto scratch = std::make_unique<TUdz>();
    TKeptChunksSource source(partial);
    scratch->DecodeConfigAndLog(source);
    std::vector<int32_t> chunks = source.Reached();
    std::erase_if(chunks, InJournal);
    return chunks;
}

sReadOutcome CheckKeptChunks(TMBus& bus, sPartialImage& partial, sResumeCheck& check) {
    check = {};
    check.Ran = true;
    std::vector<int32_t> first = KeptConfigurationChunks(partial);
    // Inserted in its sorted place, so that it can share a run with its neighbours. It cannot be
    // there twice, as InJournal has removed it from the list.
    if (partial.Map.Has(CounterChunk))
        first.insert(std::upper_bound(first.begin(), first.end(), CounterChunk), CounterChunk);
    const std::vector<int32_t> records = KeptRecordChunks(partial);
    // Chunks not read stay zero here, so only those read may be compared.
    const auto now = std::make_unique<std::array<uint8_t, ImageSize>>();
    TReadSession session(bus, ResumeCheckText, static_cast<int64_t>(first.size()));
    if (session.Ended() || !ReadChunks(session, first, now->data()))
        return Ended(session);
    check.Checked = static_cast<int32_t>(first.size());
    for (int32_t chunk : first) {
        // Changed counters point to new journal entries, not to another device, so they are judged
        // separately below.
        if (chunk != CounterChunk && !SameChunk(partial.Image.data(), now->data(), chunk)) {
            check.OtherDevice = true;
            return Ended(session);
        }
    }
    const bool countersKept = partial.Map.Has(CounterChunk);
    const bool countersMoved = countersKept && !SameChunk(partial.Image.data(), now->data(), CounterChunk);
    // A full ring's counters stay while the device writes over its records.
    const bool ringFull =
        countersKept && (partial.Image[LogCounterB] | partial.Image[LogCounterB + 1] << 8) == MaxLogRecords;
    if (!countersMoved && !ringFull)
        return Ended(session);
    // The device may have logged (or been cleared) since, so every record kept may be
    // another now.
    session.ExpectMore(static_cast<int64_t>(records.size()));
    if (!ReadChunks(session, records, now->data()))
        return Ended(session);
    check.Checked += static_cast<int32_t>(records.size());
    // Moved counters are proof enough; with a full ring only a differing record shows a change.
    check.JournalChanged = countersMoved || std::any_of(records.begin(), records.end(), [&](int32_t chunk) {
                               return !SameChunk(partial.Image.data(), now->data(), chunk);
                           });
    if (!check.JournalChanged)
        return Ended(session);
    std::vector<int32_t> journal = records;
    // The counters are taken together with the records so that the two agree. This point is
    // reached only when the counter chunk was kept, so it has been read.
    journal.push_back(CounterChunk);
    TakeJournal(partial, journal, now->data(), check);
    return Ended(session);
}
