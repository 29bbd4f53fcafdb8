#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "link/line_settings.h"

// The line settings of a command and how the link is watched. The defaults are the connection panel's
// presets: 19200 bit/s, no parity, two stop bits, address 1, line echo noticed by the probe.
struct LineOptions {
    std::string Port;
    sLineSettings Line = PresetLine;
    int32_t Address = PresetAddress;
    EchoMode Echo = EchoMode::Auto;
    std::string Trace; // a file for the frame trace; none when empty
};

// The words the options take for the line settings, in the order of sLineSettings::Parity
// and of one and two stop bits; the scan prints them so.
inline constexpr const char* ParityNames[ParityCount] = {"none", "even", "odd"};
inline constexpr const char* StopBitsNames[StopBitsCount] = {"1", "2"};
inline constexpr const char* EchoNames[] = {"off", "on", "auto"}; // in the order of EchoMode

// The index of `text` among `names`; false when it is none of them.
template <size_t N> bool IndexOfName(const char* const (&names)[N], const std::string& text, int32_t& index) {
    for (size_t i = 0; i < N; ++i) {
        if (text == names[i]) {
            index = static_cast<int32_t>(i);
            return true;
        }
    }
    return false;
}

// "2400, 4800, ..., 115200".
std::string SpeedList();

// Usage text of the options ParseLineOptions takes.
inline constexpr const char* LineOptionsUsage =
    "--port NAME [--speed BPS] [--parity none|even|odd] [--stop-bits 1|2] "
    "[--address N] [--echo off|on|auto] [--trace FILE]";

// Takes --port NAME, --speed BPS (2400..115200 from the speed table), --parity none|even|odd,
// --stop-bits 1|2, --address N (1..256), --echo off|on|auto and --trace FILE out of `args`;
// puts every other argument into `rest` in order. False with `error` set on a bad or missing
// value. (--port is required: error if absent.)
bool ParseLineOptions(const std::vector<std::string>& args, LineOptions& options,
                      std::vector<std::string>& rest, std::string& error);
