#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/udz.h"

// Builds device memory images for tests, fixtures and the sample: a block table with
// records and image strings, and journal records with their counters. Texts are given
// in UTF-8 and stored as the device stores them (Windows-1251).
class ImageBuilder {
  public:
    struct Block {
        uint8_t Address = 1;
        uint8_t Type = 1;
        std::string Description;         // empty: offset 0
        std::vector<std::string> Inputs; // an empty name: offset 0
        std::vector<std::string> Outputs;
    };
    struct Event {
        uint8_t Address = 1; // block address of the signal
        uint8_t Kind = 2;    // 2, 3: input names; 6, 7: output names
        bool Start = true;   // "ПУСК" or "СТОП"
        sLogTime Time;
    };

    // Where Build() lays out the configuration: the block table first, then each block's
    // record followed by its strings.
    static constexpr uint32_t BlockTableAt = 0x1000;
    static constexpr uint32_t RecordsAt = 0x3000;

    ImageBuilder();

    // Blocks are laid out in the order added, with as many table entries as their span.
    ImageBuilder& AddBlock(const Block& block);
    // Appends a record at the next index and sets the first counter to the record count.
    ImageBuilder& AddEvent(const Event& event);
    // Writes a record at `index` (0..1519) and leaves the counters alone.
    ImageBuilder& SetEvent(int index, const Event& event);
    ImageBuilder& SetCounters(uint16_t first, uint16_t second);
    ImageBuilder& SetRecordBytes(int index, const std::vector<uint8_t>& twelveBytes);
    // Raw bytes anywhere, for the cases the helpers above cannot express.
    ImageBuilder& Poke(uint32_t offset, const std::vector<uint8_t>& bytes);

    std::vector<uint8_t> Build() const;

  private:
    struct PokedBytes {
        uint32_t Offset;
        std::vector<uint8_t> Bytes;
    };

    std::vector<uint8_t> Image;
    std::vector<Block> Blocks;
    std::vector<PokedBytes> Pokes; // applied last, over the laid-out configuration
    int EventCount = 0;
};

// An event time from its fields as the device stores them (year within the century).
sLogTime MakeLogTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                     int subSecond = 0);

// A realistic image: over a dozen blocks of several types with Russian descriptions and
// signal names, a few hundred events over several months, both event types, some equal
// times. The same every time.
std::vector<uint8_t> MakeSampleImage();
