// How the link does through network gateways, against the same read on a serial line, in
// one run:
//   1. the journal record area (2,280 chunks) read through a pseudo-terminal, over tcp://
//      (RTU frames over TCP) and over mbtcp:// (MODBUS TCP), each against the simulator on
//      the loopback, in turns, median over the rounds;
//   2. a scan of the addresses 1..247 at one line setting, 19,200 bit/s, with the simulator
//      pacing its answers at the line rate and one device on the bus.
// A measurement, not a test: run build/bench/link/bench_network [--rounds N].

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_support.h"
#include "device_simulator.h"
#include "link/bus_scan.h"
#include "link/line_settings.h"
#include "link/mbus.h"

namespace {

using bench::Bytes;
using bench::Clock;
using bench::Median;
using bench::PatternImage;
using bench::SecondsSince;

constexpr int32_t LogRecordArea = 130048;
constexpr int32_t LogRecordChunks = 2280;
constexpr int ScanDeviceAddress = 100;

[[noreturn]] void Fail(const std::string& what) {
    bench::Fail("bench_network", what);
}

// The journal record area through `port`, checked against the image; seconds.
double JournalRead(const std::string& port, const Bytes& image) {
    TMBus bus;
    if (bus.Connect(port, PresetLine, 1) != ResultOk)
        Fail(port + ": probe failed: " + bus.LastPortError());
    Bytes buffer(size_t{LogRecordChunks} * ChunkSize);
    const auto start = Clock::now();
    if (ReadRange(bus, LogRecordArea, buffer.data(), LogRecordChunks).Result != ResultOk)
        Fail(port + ": read failed: " + bus.LastPortError());
    const double seconds = SecondsSince(start);
    if (!std::equal(buffer.begin(), buffer.end(), image.begin() + LogRecordArea))
        Fail(port + ": the read did not return the record area");
    return seconds;
}

struct Transport {
    const char* Name;
    DeviceSimulator* Sim;
    std::vector<double> Seconds;
};

void JournalRounds(int rounds, const Bytes& image) {
    DeviceSimulator terminal(image, 1), rtuOverTcp(image, 1), modbusTcp(image, 1);
    std::string error;
    if (!terminal.Start(&error) || !rtuOverTcp.Listen(0, DeviceSimulator::Framing::Rtu, &error) ||
        !modbusTcp.Listen(0, DeviceSimulator::Framing::ModbusTcp, &error))
        Fail(error);
    std::vector<Transport> transports = {
        {"pseudo-terminal", &terminal, {}},
        {"tcp:// (RTU over TCP)", &rtuOverTcp, {}},
        {"mbtcp:// (MODBUS TCP)", &modbusTcp, {}},
    };
    for (int round = 0; round < rounds; ++round) {
        for (Transport& transport : transports)
            transport.Seconds.push_back(JournalRead(transport.Sim->PortPath(), image));
    }
    const double terminalMedian = Median(transports.front().Seconds);
    std::printf("journal record area, %d chunks, median of %d rounds in turns:\n", LogRecordChunks, rounds);
    std::printf("  %-24s %8s %14s %10s\n", "transport", "s", "us per chunk", "ratio");
    for (const Transport& transport : transports) {
        const double median = Median(transport.Seconds);
        std::printf("  %-24s %8.3f %14.1f %10.2f\n", transport.Name, median, median * 1e6 / LogRecordChunks,
                    median / terminalMedian);
    }
}

// A scan of 1..247 at 19,200 bit/s, no parity, two stop bits, against one device paced at
// the line rate (11 bits a character).
void ScanRound(const Bytes& image) {
    DeviceSimulator bus(image, ScanDeviceAddress);
    bus.SetPacing(19200);
    std::string error;
    if (!bus.Start(&error))
        Fail(error);
    sScanPlan plan = DefaultScanPlan(bus.PortPath());
    plan.SpeedIndices = {PresetSpeedIndex};
    TMBus link;
    const auto start = Clock::now();
    const sScanOutcome outcome = ScanBus(link, plan, nullptr, {});
    const double seconds = SecondsSince(start);
    if (outcome.Result != ResultOk || outcome.Found.size() != 1 ||
        outcome.Found[0].Address != ScanDeviceAddress)
        Fail("the scan did not find exactly the device at " + std::to_string(ScanDeviceAddress));
    const double probeLine = (8 + 7) * 11 / 19200.0;
    std::printf(
        "scan of addresses 1..247 at 19200 bit/s, paced, one device: %.2f s (target 15 s or less), %.1f ms a "
        "probe; line time of a probe and its answer %.1f ms, allowance %lld ms\n",
        seconds, seconds * 1e3 / static_cast<double>(outcome.Probes), probeLine * 1e3,
        static_cast<long long>(SerialScanAllowance.count()));
}

} // namespace

int main(int argc, char** argv) {
    int rounds = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--rounds") == 0)
            rounds = std::max(1, std::atoi(argv[i + 1]));
    }
    double load[1] = {0};
    if (getloadavg(load, 1) == 1)
        std::printf("load average at start: %.2f (figures compare well only on an idle machine)\n", load[0]);
    const Bytes image = PatternImage();
    JournalRounds(rounds, image);
    ScanRound(image);
    return 0;
}
