#pragma once

// Finding a device on the bus when its address or line settings are not known: the connect
// probe at every address and line setting asked for. Each probe waits only as long as the
// line needs (the probe and its answer at that speed, plus an allowance for adapters and
// gateways), not the fixed time-out of a connect, so the addresses 1..247 at one setting
// take seconds, not minutes; an answer that comes after that wait but before the next probe
// goes out (or takes up the next probe's wait) still finds its device. A gateway's exception answer (0x0A,
// 0x0B) is no device. Over a network entry the line settings are the gateway's own: the addresses are tried
// once.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "mbus.h"
#include "progress.h"

inline constexpr int32_t MinScanAddress = 1;
inline constexpr int32_t MaxScanAddress = 247; // the highest address a MODBUS device may have
// Beyond the line time of a probe and its answer: a USB adapter's default latency timer
// (16 ms) and a device's turn with room to spare.
inline constexpr std::chrono::milliseconds SerialScanAllowance{40};
// A gateway adds the network and its own serial line, whose speed is its business.
inline constexpr std::chrono::milliseconds NetworkScanAllowance{300};

struct sScanPlan {
    std::string PortName;
    std::vector<int32_t> Addresses;       // MinScanAddress..MaxScanAddress, in the order tried
    std::vector<int32_t> SpeedIndices;    // into SpeedTable
    std::vector<int32_t> ParityIndices;   // 0 none, 1 even, 2 odd
    std::vector<int32_t> StopBitsIndices; // 0 one, 1 two
    EchoMode Echo = EchoMode::Auto;
    // Waited per probe beyond the line time of the probe and its answer; zero: the port's
    // default (SerialScanAllowance, NetworkScanAllowance).
    std::chrono::milliseconds Allowance{0};
    // Ends the scan at the first device found (the connection panel fills itself with it).
    bool StopAtFirst = false;
};

// Every address and every speed, with no parity and two stop bits (the connection panel's
// presets); a caller changes what it wants to.
sScanPlan DefaultScanPlan(const std::string& portName);

struct sFoundDevice {
    int32_t Address = 0;
    int32_t SpeedIndex = 0;
    int32_t ParityIndex = 0;
    int32_t StopBitsIndex = 0;
    // Found through a network entry: the line settings above were not tried.
    bool OverNetwork = false;
    // The line echoes each request (noticed under EchoMode::Auto).
    bool EchoNoticed = false;
};

struct sScanOutcome {
    // 0 when every combination was tried, and after a cancel; 1 when the port would not open
    // at a setting, 7 when it went away (bus.LastPortFault() says why). The devices found
    // until then stay listed.
    int Result = ResultOk;
    bool Cancelled = false;
    std::vector<sFoundDevice> Found; // in the order found; an address once only
    int64_t Probes = 0;
};

// Probes every combination of the plan, line setting after line setting, each address
// once found not again. `progress` (may be null) is shown with `progressText`, its gauge follows
// the combinations tried and its cancel ends the scan between probes; the link's interrupt
// ends it within a probe. `found` (may be empty) hears of each device as it is found. The
// port is opened once for each line setting and closed after it.
sScanOutcome ScanBus(TMBus& bus, const sScanPlan& plan, IProgress* progress, std::u16string_view progressText,
                     const std::function<void(const sFoundDevice&)>& found = {});
