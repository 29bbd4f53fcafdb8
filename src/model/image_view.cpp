#include "image_view.h"

#include <algorithm>
#include <string_view>

#include "cp1251.h"

std::optional<uint8_t> ImageView::U8(uint64_t offset) const {
    if (!Holds(offset, 1))
        return std::nullopt;
    return Bytes[offset];
}

std::optional<uint16_t> ImageView::U16(uint64_t offset) const {
    if (!Holds(offset, 2))
        return std::nullopt;
    return static_cast<uint16_t>(Bytes[offset] | Bytes[offset + 1] << 8);
}

std::optional<uint32_t> ImageView::U32(uint64_t offset) const {
    if (!Holds(offset, 4))
        return std::nullopt;
    return static_cast<uint32_t>(Bytes[offset]) | static_cast<uint32_t>(Bytes[offset + 1]) << 8 |
           static_cast<uint32_t>(Bytes[offset + 2]) << 16 | static_cast<uint32_t>(Bytes[offset + 3]) << 24;
}

std::u16string ImageView::String(uint32_t offset) const {
    const std::optional<uint8_t> length = U8(offset);
    if (offset == 0 || !length)
        return {};
    const uint64_t first = uint64_t{offset} + 1;
    const uint64_t available = Bytes.size() - std::min<uint64_t>(first, Bytes.size());
    const auto characters = Bytes.subspan(first, std::min<uint64_t>(*length, available));
    const auto end = std::find(characters.begin(), characters.end(), uint8_t{0});
    return Cp1251ToUtf16(
        std::string_view(reinterpret_cast<const char*>(characters.data()), end - characters.begin()));
}
