#pragma once

// Where the configuration and journal decodings get the bytes they read: the image in
// memory, or a read from the device that fetches each chunk as the decodings reach it
// (TFetchingImageSource). ImageView checks every offset against the image before it asks.

#include <cstdint>

class IImageSource {
  public:
    virtual ~IImageSource() = default;
    // Bytes [offset, offset + size) of the image, which the caller has checked lie inside
    // it; null when they cannot be had (a read from the device that failed or was cancelled).
    virtual const uint8_t* Bytes(uint32_t offset, uint32_t size) = 0;
    // The decodings are about to read [offset, offset + size) through (the journal records
    // in use, the bulk of what they read): a source that reads from the device may size its
    // progress display by it.
    virtual void WillRead(uint32_t offset, uint32_t size) {
        (void)offset;
        (void)size;
    }
};

// An image already in memory, all of it present.
class TImageInMemory final : public IImageSource {
  public:
    explicit TImageInMemory(const uint8_t* image) : Image(image) {}
    const uint8_t* Bytes(uint32_t offset, uint32_t /*size*/) override { return Image + offset; }

  private:
    const uint8_t* Image;
};
