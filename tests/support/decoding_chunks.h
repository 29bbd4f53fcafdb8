#pragma once

// Which chunks of an image the configuration and journal decodings touch: the decodings run
// on the whole image in memory through a source that notes each chunk the first time it is
// asked for. A journal-first read must ask the device for exactly these, each once.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "link/mbus.h"
#include "model/image_source.h"
#include "model/partial_image.h"
#include "model/udz.h"

class NotingImageSource final : public IImageSource {
  public:
    explicit NotingImageSource(const uint8_t* image) : Image(image), Seen(ImageChunks, false) {}

    const uint8_t* Bytes(uint32_t offset, uint32_t size) override {
        for (uint32_t chunk = offset / ChunkSize; size > 0 && chunk <= (offset + size - 1) / ChunkSize;
             ++chunk) {
            if (!Seen[chunk]) {
                Seen[chunk] = true;
                Order.push_back(static_cast<int32_t>(chunk));
            }
        }
        return Image + offset;
    }

    std::vector<int32_t> Order; // chunk indexes, as the decodings first reached them

  private:
    const uint8_t* Image;
    std::vector<bool> Seen;
};

// The chunks the decodings of `image` touch, in the order they first reach them.
inline std::vector<int32_t> ChunksTheDecodingsTouch(const std::vector<uint8_t>& image) {
    auto model = std::make_unique<TUdz>();
    NotingImageSource source(image.data());
    model->DecodeConfigAndLog(source);
    return source.Order;
}

// The memory addresses of `chunks`, as the simulator sees them selected.
inline std::vector<uint32_t> AddressesOf(const std::vector<int32_t>& chunks) {
    std::vector<uint32_t> addresses;
    for (int32_t chunk : chunks)
        addresses.push_back(static_cast<uint32_t>(chunk) * ChunkSize);
    return addresses;
}

// The memory addresses a whole-image read journal first asks for when it holds `kept`
// already (none: a fresh read): the chunks the decodings touch, in the order they reach
// them, then the rest by address; each missing chunk once.
inline std::vector<uint32_t> JournalFirstOrder(const std::vector<uint8_t>& image,
                                               const TChunkMap* kept = nullptr) {
    std::vector<bool> taken(ImageChunks, false);
    std::vector<int32_t> order;
    const auto take = [&](int32_t chunk) {
        if (!taken[chunk] && (kept == nullptr || !kept->Has(chunk)))
            order.push_back(chunk);
        taken[chunk] = true;
    };
    for (int32_t chunk : ChunksTheDecodingsTouch(image))
        take(chunk);
    for (int32_t chunk = 0; chunk < ImageChunks; ++chunk)
        take(chunk);
    return AddressesOf(order);
}

// What continuing a read that kept `kept` of `image` reads again first, to compare with the
// device, in address order: the configuration chunks the decodings reach that are kept, and
// the journal counters' chunk when kept (the journal records only when the counters moved,
// or when the ring is full: its counters stay while the device writes over its records).
// Nothing for a read kept whole.
inline std::vector<uint32_t> CheckedOnResume(const std::vector<uint8_t>& image, const TChunkMap& kept) {
    if (kept.Complete() || kept.Count() == 0)
        return {};
    constexpr int32_t counters = LogCounterA / ChunkSize;
    constexpr int32_t records = LogRecordArea / ChunkSize;
    const bool ringFull =
        kept.Has(counters) && (image[LogCounterB] | image[LogCounterB + 1] << 8) == MaxLogRecords;
    std::vector<int32_t> chunks;
    for (int32_t chunk : ChunksTheDecodingsTouch(image)) {
        const bool journal = chunk == counters || (chunk >= records && chunk < records + LogRecordAreaChunks);
        if (kept.Has(chunk) && (!journal || chunk == counters || ringFull))
            chunks.push_back(chunk);
    }
    std::sort(chunks.begin(), chunks.end());
    return AddressesOf(chunks);
}

// All that continuing a read that kept `kept` asks for while the device holds `image` as
// it did: the check, then each missing chunk once, journal first.
inline std::vector<uint32_t> ResumeOrder(const std::vector<uint8_t>& image, const TChunkMap& kept) {
    std::vector<uint32_t> order = CheckedOnResume(image, kept);
    const std::vector<uint32_t> missing = JournalFirstOrder(image, &kept);
    order.insert(order.end(), missing.begin(), missing.end());
    return order;
}

inline std::vector<uint32_t> Sorted(std::vector<uint32_t> values) {
    std::sort(values.begin(), values.end());
    return values;
}
