#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

// Bounded reads of the device memory image. The image comes from a device or a file we
// do not control, so every offset found in it is checked before it is followed.
class ImageView {
  public:
    explicit ImageView(std::span<const uint8_t> bytes) : Bytes(bytes) {}

    // Nothing when `offset` .. `offset` + `size` - 1 is not inside the image.
    std::optional<uint8_t> U8(uint64_t offset) const;
    std::optional<uint16_t> U16(uint64_t offset) const;
    std::optional<uint32_t> U32(uint64_t offset) const;

    // The image string at `offset`: a length byte and that many Windows-1251 bytes, cut at
    // the first zero byte and at the end of the image. Offset 0 means no text.
    std::u16string String(uint32_t offset) const;

  private:
    bool Holds(uint64_t offset, uint64_t size) const {
        return offset <= Bytes.size() && size <= Bytes.size() - offset;
    }

    std::span<const uint8_t> Bytes;
};
