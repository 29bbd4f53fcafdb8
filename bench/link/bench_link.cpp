// How fast the link reads device memory through a pseudo-terminal and the simulator:
//   1. the whole image (20,096 chunks) by ReadImage;
//   2. the same 20,096 write/read pairs by a libmodbus client, against the same simulator;
//   3. the journal record area (2,280 chunks) at 115,200 bit/s with the simulator pacing
//      its answers at the real line rate, against the time the characters need on the line;
//   4. our read again with the frame trace written to a file, against it without, and on a
//      line that echoes every request (echo handling on, as the probe notices it).
// The clients compared take turns in each round, so a busy machine slows both alike; the
// median over the rounds is reported. The link's statistics are always on.
//
// Each exchange wakes an idle CPU twice (the simulator for the request, the client for the
// answer). In a virtual machine an idle CPU halts and a wake-up costs tens of microseconds,
// more than the link's own work; a real serial line hides it behind the line time. While it
// runs, the benchmark holds the system's CPU latency request at zero (/dev/cpu_dma_latency,
// as latency benchmarks such as cyclictest do) so that idle CPUs poll instead of halting.
// It needs root; without it (or with --cpu-latency-hold off) the run goes on and says so.
//
// The simulator stands in for a device that costs the host nothing. By default the whole
// process (the simulator's thread and both clients) runs on one CPU, so that handing an
// exchange from client to simulator and back is not a wake-up across the virtual machine's
// CPUs, a cost no real device adds; --cpus all lets the threads spread.

#include <modbus/modbus.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench_support.h"
#include "device_simulator.h"
#include "link/frame_trace.h"
#include "link/line_settings.h"
#include "link/mbus.h"

namespace {

using bench::Bytes;
using bench::Clock;
using bench::Median;
using bench::PatternImage;
using bench::SecondsSince;

constexpr sLineSettings Line115200{115200, PresetLine.LineParity, PresetLine.TwoStopBits};
constexpr int SlaveAddress = 1;
constexpr int32_t LogRecordArea = 130048;
constexpr int32_t LogRecordChunks = 2280;
// Characters on the line per chunk: 13 + 8 for the selection, 8 + 13 for the read.
constexpr int CharactersPerChunk = 42;
constexpr int BitsPerCharacter = 11; // start, 8 data, 2 stop
constexpr int WindowRegister = 0x1000;

sLinkStats LastStats;

struct Options {
    int Rounds = 5;
    int Chunks = ImageChunks;
    bool HoldCpuLatency = true;
    bool OneCpu = true;
};

// Keeps the process on the CPU it runs on; threads started later inherit it.
void StayOnOneCpu(bool wanted) {
    if (!wanted) {
        std::printf("threads may run on every CPU (--cpus all)\n");
        return;
    }
    const int cpu = sched_getcpu();
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu < 0 ? 0 : cpu, &set);
    if (sched_setaffinity(0, sizeof set, &set) == 0)
        std::printf("simulator and clients share CPU %d\n", cpu < 0 ? 0 : cpu);
    else
        std::printf("could not keep to one CPU: %s\n", std::strerror(errno));
}

// The processor time of the calling thread: the client's own work and its system calls,
// without the waits for the simulator or for a CPU, which a busy machine makes noisy.
double ThreadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// A read's wall time and the client's processor time.
struct Timing {
    double Wall = 0;
    double Cpu = 0;
};

Timing Measure(Clock::time_point start, double cpuStart) {
    return {SecondsSince(start), ThreadCpuSeconds() - cpuStart};
}

[[noreturn]] void Fail(const std::string& what) {
    bench::Fail("bench_link", what);
}

// Keeps idle CPUs out of deep sleep while the object lives: the kernel holds a latency
// request only as long as the file that made it stays open.
class CpuLatencyHold {
  public:
    explicit CpuLatencyHold(bool wanted) {
        if (!wanted) {
            Error = "--cpu-latency-hold off";
            return;
        }
        Fd = ::open(RequestFile, O_WRONLY | O_CLOEXEC);
        if (Fd < 0) {
            Error = std::strerror(errno);
            return;
        }
        const int32_t noLatency = 0;
        if (::write(Fd, &noLatency, sizeof noLatency) != static_cast<ssize_t>(sizeof noLatency)) {
            Error = std::strerror(errno);
            ::close(Fd);
            Fd = -1;
        }
    }
    CpuLatencyHold(const CpuLatencyHold&) = delete;
    CpuLatencyHold& operator=(const CpuLatencyHold&) = delete;
    ~CpuLatencyHold() {
        if (Fd >= 0)
            ::close(Fd);
    }

    void Report() const {
        if (Fd >= 0)
            std::printf("%s: 0 us held for the run (idle CPUs poll, they do not halt)\n", RequestFile);
        else
            std::printf("%s: not held (%s); idle-CPU wake-ups weigh on both clients\n", RequestFile,
                        Error.c_str());
    }

  private:
    static constexpr const char* RequestFile = "/dev/cpu_dma_latency";
    int Fd = -1;
    std::string Error;
};

// Our whole read; with `tracePath`, every frame also goes to that file.
Timing OurRead(DeviceSimulator& sim, int chunks, const Bytes& image, const std::string& tracePath = {}) {
    TMBus bus;
    TFrameTrace trace;
    std::string error;
    if (!tracePath.empty()) {
        const int fd = ::open(tracePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0)
            Fail(tracePath + ": " + std::strerror(errno));
        trace.Open(fd, tracePath);
    }
    if (!tracePath.empty())
        bus.SetTrace(&trace);
    if (bus.Connect(sim.PortPath(), PresetLine, SlaveAddress) != ResultOk)
        Fail("probe failed");
    Bytes buffer(ImageSize);
    const double cpuStart = ThreadCpuSeconds();
    const auto start = Clock::now();
    const sReadOutcome read =
        chunks == ImageChunks ? ReadImage(bus, buffer.data()) : ReadRange(bus, 0, buffer.data(), chunks);
    const Timing timing = Measure(start, cpuStart);
    if (read.Result != ResultOk ||
        !std::equal(buffer.begin(), buffer.begin() + chunks * ChunkSize, image.begin()))
        Fail("our read did not return the image");
    if (!trace.Close(error))
        Fail(error);
    LastStats = read.Stats;
    return timing;
}

Timing LibmodbusRead(DeviceSimulator& sim, int chunks, const Bytes& image) {
    modbus_t* ctx = modbus_new_rtu(sim.PortPath().c_str(), 19200, 'N', 8, 2);
    if (ctx == nullptr || modbus_set_slave(ctx, SlaveAddress) != 0 || modbus_connect(ctx) != 0)
        Fail(std::string("libmodbus: ") + modbus_strerror(errno));
    Bytes buffer(ImageSize);
    const double cpuStart = ThreadCpuSeconds();
    const auto start = Clock::now();
    for (int i = 0; i < chunks; ++i) {
        const uint32_t address = static_cast<uint32_t>(i) * ChunkSize;
        const uint16_t select[2] = {static_cast<uint16_t>((address & 0xFF) << 8 | (address >> 8 & 0xFF)),
                                    static_cast<uint16_t>((address >> 16 & 0xFF) << 8)};
        uint16_t window[4];
        if (modbus_write_registers(ctx, WindowRegister, 2, select) != 2 ||
            modbus_read_registers(ctx, WindowRegister, 4, window) != 4)
            Fail(std::string("libmodbus: ") + modbus_strerror(errno));
        for (int r = 0; r < 4; ++r) {
            buffer[address + 2 * r] = static_cast<uint8_t>(window[r] >> 8);
            buffer[address + 2 * r + 1] = static_cast<uint8_t>(window[r] & 0xFF);
        }
    }
    const Timing timing = Measure(start, cpuStart);
    modbus_close(ctx);
    modbus_free(ctx);
    if (!std::equal(buffer.begin(), buffer.begin() + chunks * ChunkSize, image.begin()))
        Fail("libmodbus read did not return the image");
    return timing;
}

double PacedRead(DeviceSimulator& sim, const Bytes& image) {
    TMBus bus;
    if (bus.Connect(sim.PortPath(), Line115200, SlaveAddress) != ResultOk)
        Fail("paced probe failed");
    Bytes buffer(size_t{LogRecordChunks} * ChunkSize);
    const auto start = Clock::now();
    if (ReadRange(bus, LogRecordArea, buffer.data(), LogRecordChunks).Result != ResultOk)
        Fail("paced read failed");
    const double seconds = SecondsSince(start);
    if (!std::equal(buffer.begin(), buffer.end(), image.begin() + LogRecordArea))
        Fail("paced read did not return the record area");
    return seconds;
}

// Our read without and with the frame trace, in turns; prints both and their ratio.
void TraceRounds(DeviceSimulator& sim, const Options& options, const Bytes& image) {
    char path[] = "/tmp/tavrenix-bench-trace-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0)
        Fail(std::string("trace file: ") + std::strerror(errno));
    close(fd);
    std::vector<double> plain, traced, ratios, plainCpu, tracedCpu;
    for (int round = 1; round <= options.Rounds; ++round) {
        const Timing without = OurRead(sim, options.Chunks, image);
        const Timing with = OurRead(sim, options.Chunks, image, path);
        plain.push_back(without.Wall);
        traced.push_back(with.Wall);
        ratios.push_back(with.Wall / without.Wall);
        plainCpu.push_back(without.Cpu);
        tracedCpu.push_back(with.Cpu);
    }
    unlink(path);
    const double perChunk = 1e6 / options.Chunks;
    std::printf(
        "frame trace, median of rounds: %.1f us per chunk without, %.1f with; ratio %.3f (target 1.10 or "
        "less); client CPU %.1f and %.1f us per chunk\n",
        Median(plain) * perChunk, Median(traced) * perChunk, Median(ratios), Median(plainCpu) * perChunk,
        Median(tracedCpu) * perChunk);
}

// Our read on a line that hears every request back: the probe notices it and the reads
// take each request's echo off before its answer.
void EchoRounds(DeviceSimulator& sim, const Options& options, const Bytes& image) {
    sim.SetEcho(true);
    std::vector<double> wall, cpu;
    for (int round = 1; round <= options.Rounds; ++round) {
        const Timing timing = OurRead(sim, options.Chunks, image);
        wall.push_back(timing.Wall);
        cpu.push_back(timing.Cpu);
    }
    sim.SetEcho(false);
    std::printf(
        "echoing line, echo handling on, median of rounds: %.1f us per chunk, client CPU %.1f us per chunk\n",
        Median(wall) * 1e6 / options.Chunks, Median(cpu) * 1e6 / options.Chunks);
}

Options ParseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--rounds") == 0)
            options.Rounds = std::max(1, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--chunks") == 0)
            options.Chunks = std::clamp(std::atoi(argv[i + 1]), 1, int{ImageChunks});
        else if (std::strcmp(argv[i], "--cpu-latency-hold") == 0)
            options.HoldCpuLatency = std::strcmp(argv[i + 1], "off") != 0;
        else if (std::strcmp(argv[i], "--cpus") == 0)
            options.OneCpu = std::strcmp(argv[i + 1], "all") != 0;
    }
    return options;
}

} // namespace

int main(int argc, char** argv) {
    const Options options = ParseOptions(argc, argv);
    const CpuLatencyHold latencyHold(options.HoldCpuLatency);
    latencyHold.Report();
    StayOnOneCpu(options.OneCpu);
    double load[1] = {0};
    if (getloadavg(load, 1) == 1)
        std::printf("load average at start: %.2f (figures compare well only on an idle machine)\n", load[0]);
    const Bytes image = PatternImage();
    DeviceSimulator sim(image, SlaveAddress);
    std::string error;
    if (!sim.Start(&error))
        Fail(error);

    std::vector<double> ours, theirs, ratios, savings, ourCpu, theirCpu;
    for (int round = 1; round <= options.Rounds; ++round) {
        const Timing our = OurRead(sim, options.Chunks, image);
        const Timing their = LibmodbusRead(sim, options.Chunks, image);
        ours.push_back(our.Wall);
        theirs.push_back(their.Wall);
        ourCpu.push_back(our.Cpu);
        theirCpu.push_back(their.Cpu);
        ratios.push_back(ours.back() / theirs.back());
        savings.push_back(theirs.back() - ours.back());
        std::printf("round %d: tavrenix %.3f s, libmodbus %.3f s, ratio %.3f\n", round, ours.back(),
                    theirs.back(), ratios.back());
    }
    const double perChunk = 1e6 / options.Chunks;
    const std::string heading = "read of " + std::to_string(options.Chunks) + " chunks (median)";
    std::printf("\n%-34s %10s %14s %14s\n", heading.c_str(), "wall s", "us per chunk", "client CPU us");
    std::printf("%-34s %10.3f %14.1f %14.1f\n", "tavrenix ReadImage", Median(ours), Median(ours) * perChunk,
                Median(ourCpu) * perChunk);
    std::printf("%-34s %10.3f %14.1f %14.1f\n", "libmodbus write+read pairs", Median(theirs),
                Median(theirs) * perChunk, Median(theirCpu) * perChunk);
    std::printf("ratio tavrenix / libmodbus, median of rounds: %.3f (target 0.9 or less)\n", Median(ratios));
    // The ratio moves with the terminal's and the simulator's share of each exchange, which
    // both clients pay alike and which varies from machine to machine and run to run; the
    // time the link saves per chunk moves far less.
    std::printf("saved by tavrenix, median of rounds: %.1f us per chunk\n", Median(savings) * perChunk);
    std::printf("statistics of our last read: %s\n\n", FormatLinkStats(LastStats).c_str());
    TraceRounds(sim, options, image);
    EchoRounds(sim, options, image);
    std::printf("\n");

    sim.SetPacing(115200);
    const double paced = PacedRead(sim, image);
    const double lineTime = double{LogRecordChunks} * CharactersPerChunk * BitsPerCharacter / 115200.0;
    std::printf(
        "paced at 115200 bit/s, %d chunks: %.3f s, line time %.3f s, ratio %.4f (target 1.02 or less)\n",
        LogRecordChunks, paced, lineTime, paced / lineTime);
    return 0;
}
