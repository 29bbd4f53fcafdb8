#pragma once

// The device memory image as the link reads it: a run of chunks, each what one memory-window
// transaction brings.

#include <cstdint>
#include <string_view>

#include "link/mbus.h"
#include "link/read_session.h"

constexpr int32_t ImageSize = 160768;
constexpr int32_t ChunkSize = 8;
constexpr int32_t ImageChunks = 20096;
static_assert(ImageChunks * ChunkSize == ImageSize, "the chunks cover the image exactly");
static_assert(ChunkSize == MemoryWindowBytes, "a chunk is what one window transaction reads");

// The progress texts of the whole image and of a range of chunks.
inline constexpr std::u16string_view ImageReadText = u"Загрузка образа памяти";
inline constexpr std::u16string_view RangeReadText = u"Загрузка данных из памяти";

// The whole image, ImageChunks chunks from address 0 into `dest`, shown as ImageReadText.
sReadOutcome ReadImage(TMBus& bus, uint8_t* dest);
