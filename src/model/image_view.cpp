/*
 * Reads numbers and texts at offsets within the image. Each read passes through Bytes, which
 * checks the range before asking the source, so null means either a range outside the image or
 * bytes the source could not give. The number readers turn that null into an empty optional,
 * String into a shorter text.
 */
#include "image_view.h"

#include <algorithm>
#include <string_view>

#include "cp1251.h"
#include "image_geometry.h"

const uint8_t* ImageView::Bytes(uint64_t offset, uint64_t size) const {
    if (!Holds(offset, size))
        return nullptr;
    // Narrowed only after the check, so a 64-bit offset past the image is refused, not wrapped to
    // a small one.
    return Source.Bytes(static_cast<uint32_t>(offset), static_cast<uint32_t>(size));
}

std::optional<uint8_t> ImageView::U8(uint64_t offset) const {
    const uint8_t* bytes = Bytes(offset, 1);
    if (bytes == nullptr)
        return std::nullopt;
    return bytes[0];
}

std::optional<uint16_t> ImageView::U16(uint64_t offset) const {
    const uint8_t* bytes = Bytes(offset, 2);
    if (bytes == nullptr)
        return std::nullopt;
    return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
}

std::optional<uint32_t> ImageView::U32(uint64_t offset) const {
    const uint8_t* bytes = Bytes(offset, 4);
    if (bytes == nullptr)
        return std::nullopt;
    // Widened before shifting: as int, a byte of 0x80 or more shifted by 24 would reach the sign
    // bit.
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// The characters are taken in pieces that end at the device's chunk borders, so that a text
// cut short by a zero byte asks for no chunk past it.
std::u16string ImageView::String(uint32_t offset) const {
    const std::optional<uint8_t> length = U8(offset);
    if (offset == 0 || !length)
        return {};
    const uint64_t first = uint64_t{offset} + 1;
    const uint64_t end = std::min<uint64_t>(first + *length, Size);
    std::string text;
    for (uint64_t at = first; at < end;) {
        // With 8-byte chunks, 13 gives 16: bytes 13 to 15 first, then whole chunks.
        const uint64_t pieceEnd = std::min<uint64_t>(end, (at / ChunkSize + 1) * ChunkSize);
        const uint8_t* piece = Bytes(at, pieceEnd - at);
        if (piece == nullptr)
            break;
        const uint8_t* pieceStop = piece + (pieceEnd - at);
        const uint8_t* zero = std::find(piece, pieceStop, uint8_t{0});
        text.append(reinterpret_cast<const char*>(piece), static_cast<size_t>(zero - piece));
        if (zero != pieceStop)
            break;
        at = pieceEnd;
    }
    return Cp1251ToUtf16(text);
}
