#pragma once

// The line settings a connect probe chooses from, by index, as the connection panel
// offers them, and the time-outs that go with each speed.

#include <array>
#include <cstdint>

struct sSpeedEntry {
    int32_t BitsPerSecond;
    // Quiet time after a byte that ends a read, and the allowance per byte on top of
    // ReadTimeoutConstantMs.
    int32_t PerByteMs;
};

inline constexpr std::array<sSpeedEntry, 7> SpeedTable = {{
    {2400, 12},
    {4800, 6},
    {9600, 3},
    {19200, 2},
    {38400, 1},
    {57600, 1},
    {115200, 1},
}};

inline constexpr int32_t ReadTimeoutConstantMs = 500;
inline constexpr int32_t WriteTimeoutConstantMs = 500;

inline constexpr int32_t ParityCount = 3;   // 0 none, 1 even, 2 odd
inline constexpr int32_t StopBitsCount = 2; // 0 one, 1 two

// The index of `bitsPerSecond` in SpeedTable, or -1.
constexpr int32_t SpeedIndexOf(int32_t bitsPerSecond) {
    for (size_t i = 0; i < SpeedTable.size(); ++i) {
        if (SpeedTable[i].BitsPerSecond == bitsPerSecond)
            return static_cast<int32_t>(i);
    }
    return -1;
}
