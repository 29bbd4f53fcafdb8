#pragma once

// The fuzz target's input: a journal size and a list of patches over an all-zero image,
// each aimed at one region of it, so that a few bytes of input reach the block table, the
// blocks and their strings, and the journal's records, and a mutation lands where the
// decodings look. Shared by the target and the program that writes its seeds.
//
//   byte 0          the journal's counters (JournalOf)
//   then, repeated: region (1 byte), offset (u16, little-endian), length (1 byte), bytes
//
// The offset counts from the region's start, modulo its size (Region). A small journal
// keeps a run short (decoding, sorting and formatting 1520 records is what made runs
// slow); the full journal and a first counter past the record area stay reachable.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "model/udz.h"

namespace fuzz_input {

constexpr size_t HeaderSize = 1;
constexpr size_t PatchHeaderSize = 4;
// The largest journal of an ordinary run.
constexpr uint16_t SmallJournalLimit = 40;
constexpr uint8_t FullJournal = 0xFF;     // counter B says every record is in use
constexpr uint8_t CounterPastArea = 0xFE; // counter A beyond the record area
constexpr uint16_t CounterPastAreaValue = 0xFFFF;
// How much of the image the block table's region spans from where its offset points.
constexpr int32_t BlockTableSpan = 0x2000;

enum class Region : uint8_t {
    AddressBytes, // the block address of each address, AddressByteTable on
    TableHeader,  // the block table's offset and the block count
    BlockTable,   // the blocks and their strings, where the table's offset points
    Records,      // the journal records in use
    Anywhere,     // the whole image; the region byte's upper bits extend the offset
    Count
};

struct sCounters {
    uint16_t First = 0;
    uint16_t Second = 0;
};

inline sCounters JournalOf(uint8_t header) {
    if (header == FullJournal)
        return {MaxLogRecords, MaxLogRecords};
    if (header == CounterPastArea)
        return {CounterPastAreaValue, 0};
    return {static_cast<uint16_t>(header % (SmallJournalLimit + 1)), 0};
}

// The inverse for the seeds: the header byte of a journal with these counters.
inline uint8_t HeaderOf(sCounters counters) {
    if (counters.Second == MaxLogRecords)
        return FullJournal;
    if (counters.First > SmallJournalLimit)
        return CounterPastArea;
    return static_cast<uint8_t>(counters.First);
}

inline uint16_t U16At(const uint8_t* image, int32_t offset) {
    return static_cast<uint16_t>(image[offset] | image[offset + 1] << 8);
}

inline uint32_t U32At(const uint8_t* image, int32_t offset) {
    return U16At(image, offset) | uint32_t{U16At(image, offset + 2)} << 16;
}

struct sSpan {
    int32_t Start = 0;
    int32_t Size = 0;
};

// Where a region lies in `image` as it stands (the block table follows its offset).
inline sSpan SpanOf(Region region, const uint8_t* image, int32_t recordsInUse) {
    switch (region) {
    case Region::AddressBytes:
        return {AddressByteTable, LastBlockAddress + 1};
    case Region::TableHeader:
        return {BlockTableOffset, BlockCountOffset + 1 - BlockTableOffset};
    case Region::BlockTable: {
        const auto start = static_cast<int32_t>(U32At(image, BlockTableOffset) % ImageSize);
        return {start, std::min(BlockTableSpan, ImageSize - start)};
    }
    case Region::Records:
        return {LogRecordArea, std::max(1, recordsInUse) * LogRecordSize};
    case Region::Anywhere:
    case Region::Count:
        break;
    }
    return {0, ImageSize};
}

// One patch as it lands: image offset and bytes. `offset` is the patch's u16; `extension`
// the region byte's bits above the region number, which reach the whole image.
inline sSpan Landing(Region region, uint16_t offset, uint32_t extension, const uint8_t* image,
                     int32_t recordsInUse) {
    const sSpan span = SpanOf(region, image, recordsInUse);
    const uint32_t wide = region == Region::Anywhere ? (extension << 16 | offset) : offset;
    return {span.Start + static_cast<int32_t>(wide % static_cast<uint32_t>(span.Size)), span.Size};
}

} // namespace fuzz_input
