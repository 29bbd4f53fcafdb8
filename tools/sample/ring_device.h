#pragma once

// One simulated device whose journal ring runs on between visits, for the archive's
// tests and benchmark: it logs events one after another, later each time, into record
// (n mod 1520), overwriting the oldest once the ring is full, and remembers every event
// it ever logged, so that a test knows which ones an image holds and which were lost.

#include <cstdint>
#include <vector>

#include "image_builder.h"

class RingDevice {
  public:
    explicit RingDevice(std::vector<ImageBuilder::Block> blocks, uint32_t seed = 1,
                        int averageSecondsBetween = 600);

    // Logs `count` more events.
    void Run(int count);
    // The configuration from now on (a renamed signal, a new block).
    void SetBlocks(std::vector<ImageBuilder::Block> blocks) { Blocks = std::move(blocks); }

    // The image a visit reads now.
    std::vector<uint8_t> Read() const;

    // Every event logged so far, oldest first; event n went into record n mod 1520.
    const std::vector<ImageBuilder::Event>& History() const { return Logged; }
    // The first event of History the ring still holds.
    size_t OldestHeld() const;

  private:
    ImageBuilder::Event NextEvent();

    std::vector<ImageBuilder::Block> Blocks;
    std::vector<ImageBuilder::Event> Logged;
    uint32_t State;
    int AverageSecondsBetween;
    int64_t Clock; // seconds since 2000-01-01 of the last event
};

// A small configuration: four blocks of spans 1, 2, 3 and 1, every signal named.
std::vector<ImageBuilder::Block> RingDeviceBlocks();
