#include <algorithm>

#include "image_view.h"
#include "udz.h"

namespace {

constexpr int TableEntrySize = 4;
constexpr uint8_t LastFirstAddress = 126;

// Block record layout, relative to the record's offset.
constexpr int RecordAddress = 0;
constexpr int RecordType = 1;
constexpr int RecordDescription = 2;
constexpr int RecordInputCount = 6;
constexpr int RecordInputs = 7;

// How many addresses a block at `first` really owns: its span, cut at the last block
// address so that a block near the end cannot reach past the address map.
int OwnedSpan(uint8_t first, uint8_t type) {
    return std::min<int>(TUdz::AddressSpan(type), LastBlockAddress - first + 1);
}

// Fills `names` from a list of `count` string offsets at `listOffset`; entries past the
// model's twenty slots are not kept. `found` counts the entries that point to a string,
// each as its name is filled, so that no name is ever filled and not counted.
void DecodeNameList(const ImageView& image, uint64_t listOffset, uint8_t count,
                    std::array<std::u16string, MaxNames>& names, uint8_t& found) {
    for (int j = 0; j < std::min<int>(count, MaxNames); ++j) {
        const uint32_t offset = image.U32(listOffset + TableEntrySize * j).value_or(0);
        // A name counts when its string has a length, even if a zero byte empties its text.
        if (offset == 0 || image.U8(offset).value_or(0) == 0)
            continue;
        names[j] = image.String(offset);
        ++found;
    }
}

// A decode fills a name only where it counts one (DecodeNameList), so a list whose count
// is zero holds no text: only the lists a decode counted names in need clearing, which
// saves looking at the forty names of each of the many blocks an image leaves empty.
void ClearNames(std::array<std::u16string, MaxNames>& names, uint8_t& count) {
    if (count == 0)
        return;
    for (std::u16string& name : names)
        name.clear();
    count = 0;
}

void ClearBlock(sUDZNode& node) {
    node.Description.clear();
    ClearNames(node.Inputs, node.InputCount);
    ClearNames(node.Outputs, node.OutputCount);
}

} // namespace

void TUdz::DecodeConfig() {
    TImageInMemory image(DecodedImage());
    DecodeConfigFrom(image);
}

void TUdz::DecodeConfigFrom(IImageSource& bytes) {
    BlockMap.fill(NoBlock);
    std::for_each(Blocks.begin(), Blocks.end(), ClearBlock);
    const ImageView image(bytes, ImageSize);
    DecodeBlockHeaders(image);
    AttachSignalNames(image);
}

// First pass: each block's address, type and description, and the address map, in table
// order.
void TUdz::DecodeBlockHeaders(const ImageView& image) {
    const int count = std::min<int>(image.U8(BlockCountOffset).value_or(0), MaxBlocks);
    uint64_t cursor = image.U32(BlockTableOffset).value_or(0);
    for (int i = 0; i < count; ++i, cursor += TableEntrySize) {
        const std::optional<uint32_t> record = image.U32(cursor);
        if (!record)
            break; // the table runs past the image: no further blocks
        sUDZNode& node = Blocks[i];
        node.BlockAddress = image.U8(uint64_t{*record} + RecordAddress).value_or(0);
        node.BlockType = image.U8(uint64_t{*record} + RecordType).value_or(0);
        const uint32_t description = image.U32(uint64_t{*record} + RecordDescription).value_or(0);
        node.Description = image.String(description);

        const uint8_t first = node.BlockAddress;
        if (first < 1 || first > LastFirstAddress)
            continue;
        BlockMap[first - 1] = static_cast<uint8_t>(i);
        node.AddressBytes[0] = image.U8(AddressByteTable + first).value_or(0);
        for (int j = 1; j < OwnedSpan(first, node.BlockType); ++j) {
            BlockMap[first + j - 1] = static_cast<uint8_t>(FurtherAddress + i);
            node.AddressBytes[j] = image.U8(AddressByteTable + first + j).value_or(0);
            cursor += TableEntrySize; // that address's entry is never read
        }
    }
}

// Second pass: the signal names. A block's record is found by counting the occupied
// addresses below its first address, as the device lays out its table.
void TUdz::AttachSignalNames(const ImageView& image) {
    const uint64_t table = image.U32(BlockTableOffset).value_or(0);
    uint64_t entry = 0;
    for (int a = 1; a <= LastBlockAddress; ++a) {
        const uint8_t v = BlockMap[a - 1];
        if (v == NoBlock)
            continue;
        if (v >= FurtherAddress) {
            ++entry;
            continue;
        }
        const std::optional<uint32_t> record = image.U32(table + TableEntrySize * entry++);
        if (!record)
            continue;
        sUDZNode& node = Blocks[v];
        const uint64_t inputs = uint64_t{*record} + RecordInputs;
        const uint8_t inputCount = image.U8(uint64_t{*record} + RecordInputCount).value_or(0);
        DecodeNameList(image, inputs, inputCount, node.Inputs, node.InputCount);
        const uint64_t outputCountAt = inputs + TableEntrySize * uint64_t{inputCount};
        const uint8_t outputCount = image.U8(outputCountAt).value_or(0);
        DecodeNameList(image, outputCountAt + 1, outputCount, node.Outputs, node.OutputCount);
    }
}
