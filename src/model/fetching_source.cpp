/*
 * Serves image bytes to the decoders, reading absent chunks over the session first. A byte range
 * is widened to whole chunks, the missing runs are read straight into the partial image, and the
 * chunk map records what arrived, so later requests for them need no link traffic.
 */
#include "fetching_source.h"

#include "image_read.h"
#include "link/read_session.h"
#include "partial_image.h"

void TStoredChunksNotice::Stored() {
    const Clock::time_point now = Clock::now();
    if (Observer == nullptr || now - Last < KeepReadInterval)
        return;
    Last = now;
    Observer->ChunksStoredSoFar(Partial);
}

const uint8_t* TFetchingImageSource::Bytes(uint32_t offset, uint32_t size) {
    if (Broken)
        return nullptr;
    // An empty request must skip this, as size - 1 would wrap at offset 0. The 64-bit sum keeps
    // offset + size from overflowing.
    if (size > 0 && !FetchMissing(static_cast<int32_t>(offset / ChunkSize),
                                  static_cast<int32_t>((uint64_t{offset} + size - 1) / ChunkSize))) {
        Broken = true;
        return nullptr;
    }
    return Partial.Image.data() + offset;
}

void TFetchingImageSource::WillRead(uint32_t offset, uint32_t size) {
    if (!SizesGauge || size == 0)
        return;
    const auto first = static_cast<int32_t>(offset / ChunkSize);
    const auto last = static_cast<int32_t>((uint64_t{offset} + size - 1) / ChunkSize);
    int64_t missing = 0;
    for (const TChunkMap::sRun& run : Partial.Map.MissingRuns(first, last - first + 1))
        missing += run.Count;
    // Only chunks not yet held are announced, so those already stored do not inflate the expected
    // length.
    Session.ExpectMore(missing);
}

bool TFetchingImageSource::FetchMissing(int32_t firstChunk, int32_t lastChunk) {
    bool present = true;
    for (int32_t chunk = firstChunk; chunk <= lastChunk && present; ++chunk)
        present = Partial.Map.Has(chunk);
    if (present)
        return true;
    for (const TChunkMap::sRun& missing : Partial.Map.MissingRuns(firstChunk, lastChunk - firstChunk + 1)) {
        const size_t offset = static_cast<size_t>(missing.First) * ChunkSize;
        const sChunkRun run{static_cast<int32_t>(offset), Partial.Image.data() + offset, missing.Count};
        const int32_t stored = Session.Read(run);
        // Marked before the shortfall check, so that chunks stored ahead of a failure still count
        // as present.
        MarkStoredChunks(Partial.Map, {&run, 1}, stored);
        if (Notice != nullptr)
            Notice->Stored();
        if (stored < run.Count)
            return false;
    }
    return true;
}
