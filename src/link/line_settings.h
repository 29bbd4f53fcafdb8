#pragma once

// The line settings a connect probe takes, the positions the connection panel offers them
// at, and the time-outs that go with each speed.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>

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

// The longest quiet gap allowed inside one answer. A USB adapter hands an answer over in
// USB packets on its latency timer: 16 ms by default on FTDI chips, 1 ms USB frames at
// least on any chip; the host then hands each packet on to the terminal from a kernel
// worker, which a busy machine may run tens of milliseconds late (with 40 ms, answers in
// pieces 1 ms apart were now and then cut short on a loaded 2-core machine). 100 ms rides
// out both with room. A device that falls silent
// mid-answer is still given up that long after its last byte (and never after the answer's
// own time-out), a small cost beside the 500 ms pause before a retry. The per-byte figure
// applies where it is longer.
inline constexpr std::chrono::milliseconds AdapterGapAllowance{100};

// A line as a transport opens it.
struct sLineSettings {
    enum class Parity { None, Even, Odd };

    int32_t BitsPerSecond = 19200;
    Parity LineParity = Parity::None;
    bool TwoStopBits = false;

    friend constexpr bool operator==(const sLineSettings&, const sLineSettings&) = default;
};

// What the connection panel offers first and what a command takes unless told: 19200
// bit/s, no parity, two stop bits, address 1.
inline constexpr sLineSettings PresetLine{19200, sLineSettings::Parity::None, true};

// The connection panel's positions: speed 0..6 as in SpeedTable, parity 0 none, 1 even,
// 2 odd, stop bits 0 one, 1 two.
inline constexpr int32_t ParityCount = 3;
inline constexpr int32_t StopBitsCount = 2;
inline constexpr int32_t PresetSpeedIndex = 3;
inline constexpr int32_t PresetParityIndex = 0;
inline constexpr int32_t PresetStopBitsIndex = 1;
inline constexpr int32_t PresetAddress = 1;
// The addresses the panel and the commands take: those a MODBUS device may have (0 is
// the broadcast, 248..255 are reserved).
inline constexpr int32_t AddressMin = 1;
inline constexpr int32_t AddressMax = 247;

// 2-wire RS-485 adapters may hear their own transmission: each request comes back before
// its answer.
enum class EchoMode : int32_t {
    Off,  // no echo on the line
    On,   // every request comes back first: read it back and compare
    Auto, // the connect probe notices its own request coming back and turns echo on
};
inline constexpr EchoMode PresetEchoMode = EchoMode::Auto;

// Start bit, 8 data bits, the parity bit, the stop bits.
constexpr int32_t BitsPerCharacterOf(const sLineSettings& line) {
    return 1 + 8 + (line.LineParity != sLineSettings::Parity::None ? 1 : 0) + (line.TwoStopBits ? 2 : 1);
}

// How long `characters` take on the line: the port's send time and the simulator's pacing.
constexpr std::chrono::nanoseconds LineTime(size_t characters, int32_t bitsPerSecond,
                                            int32_t bitsPerCharacter) {
    return std::chrono::nanoseconds(static_cast<int64_t>(characters) * bitsPerCharacter * 1'000'000'000 /
                                    bitsPerSecond);
}

// The index of `bitsPerSecond` in SpeedTable, or -1.
constexpr int32_t SpeedIndexOf(int32_t bitsPerSecond) {
    for (size_t i = 0; i < SpeedTable.size(); ++i) {
        if (SpeedTable[i].BitsPerSecond == bitsPerSecond)
            return static_cast<int32_t>(i);
    }
    return -1;
}

// The line at the panel's positions; none for a position the panel does not have.
constexpr std::optional<sLineSettings> LineAtPanelPositions(int32_t speed, int32_t parity, int32_t stopBits) {
    if (speed < 0 || static_cast<size_t>(speed) >= SpeedTable.size() || parity < 0 || parity >= ParityCount ||
        stopBits < 0 || stopBits >= StopBitsCount)
        return std::nullopt;
    return sLineSettings{SpeedTable[static_cast<size_t>(speed)].BitsPerSecond,
                         static_cast<sLineSettings::Parity>(parity), stopBits == 1};
}

static_assert(LineAtPanelPositions(PresetSpeedIndex, PresetParityIndex, PresetStopBitsIndex) == PresetLine);
