// How soon the journal is in with the whole-image read journal first, against the whole image,
// on a line paced as a real one: the simulator on a pseudo-terminal answers at the line time
// of 19,200 bit/s (8N2, 11 bits a character) unless --bps says otherwise.
//   1. for the sample image and a full device (40 blocks, 1520 events): the chunks phase 1
//      reads and the time until the journal and configuration are decoded (TUdz::FetchDecodings);
//   2. one whole-image read journal first (TUdz::FetchImage) of the sample: the time to the
//      journal within it and the time to the whole image, which is what the screen waited for
//      before, when it decoded only after the last chunk.
// Each figure is given beside the line time its characters need (42 a chunk). It is a
// measurement, not a test; the whole-image read alone takes some 8 minutes at 19,200 bit/s.
//   Run: build/bench/model/bench_journal_first [--bps N] [--no-whole]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "device_simulator.h"
#include "image_builder.h"
#include "link/line_settings.h"
#include "model/image_read.h"
#include "model/udz.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int CharactersPerChunk = 42; // 13 + 8 for the selection, 8 + 13 for the read
constexpr int BitsPerCharacter = 11;

struct Speed {
    int Bps;
    int32_t Index; // in the link's speed table
};

// `bps` with its place in the link's speed table (-1 when the link has no such speed); unless
// told, the speed the connection panel offers first.
Speed SpeedOf(int bps = PresetLine.BitsPerSecond) {
    return {bps, SpeedIndexOf(bps)};
}

double LineSeconds(size_t chunks, int bps) {
    return static_cast<double>(chunks) * CharactersPerChunk * BitsPerCharacter / bps;
}

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A device as full as the tool meets: 40 blocks of every span with all their signals named,
// and a journal ring of 1520 events that has wrapped.
std::vector<uint8_t> FullDevice() {
    ImageBuilder builder;
    const uint8_t types[] = {2, 18, 22, 24, 3};
    uint8_t address = 1;
    for (int b = 0; b < 40; ++b) {
        const uint8_t type = types[b % 5];
        ImageBuilder::Block block{address, type, "Блок управления № " + std::to_string(b + 1), {}, {}};
        for (int i = 0; i < 2 * TUdz::AddressSpan(type); ++i) {
            block.Inputs.push_back("Блок " + std::to_string(b + 1) + ": вход " + std::to_string(i + 1));
            block.Outputs.push_back("Блок " + std::to_string(b + 1) + ": выход " + std::to_string(i + 1));
        }
        builder.AddBlock(block);
        address = static_cast<uint8_t>(address + TUdz::AddressSpan(type));
    }
    uint32_t state = 7;
    for (int n = 0; n < MaxLogRecords; ++n) {
        state = state * 1664525u + 1013904223u;
        builder.SetEvent(n, {static_cast<uint8_t>(1 + (state >> 8) % (address - 1)),
                             static_cast<uint8_t>(2 + (state >> 4) % 2), (state & 1) != 0,
                             MakeLogTime(25, 1 + n / 130, 1 + n % 28, n % 24)});
    }
    builder.SetCounters(17, MaxLogRecords);
    return builder.Build();
}

struct Device {
    explicit Device(const std::vector<uint8_t>& image, const Speed& speed) : Simulator(image) {
        std::string error;
        if (!Simulator.Start(&error)) {
            std::fprintf(stderr, "simulator: %s\n", error.c_str());
            std::exit(1);
        }
        Simulator.SetPacing(speed.Bps);
        if (Bus.Connect(Simulator.PortPath(), {speed.Bps, PresetLine.LineParity, PresetLine.TwoStopBits},
                        1) != ResultOk) {
            std::fprintf(stderr, "the probe failed\n");
            std::exit(1);
        }
        Model->SetBus(&Bus);
        Simulator.ResetStats();
    }
    size_t ChunksRead() const { return Simulator.GetStats().SelectedAddresses.size(); }

    DeviceSimulator Simulator;
    TMBus Bus;
    std::unique_ptr<TUdz> Model = std::make_unique<TUdz>();
};

// Notes when a whole-image read tells that the journal is in, and how many chunks it took.
class JournalClock : public IImageReadObserver {
  public:
    explicit JournalClock(const Device& device) : Counted(device) {}
    void DecodingsIn() override {
        At = Clock::now();
        Chunks = Counted.ChunksRead();
    }
    Clock::time_point At;
    size_t Chunks = 0;

  private:
    const Device& Counted;
};

void Report(const char* what, size_t chunks, double seconds, int bps) {
    std::printf("  %-38s %6zu chunks %8.1f s   (line time %7.1f s)\n", what, chunks, seconds,
                LineSeconds(chunks, bps));
}

void TimeToTheJournal(const char* name, const std::vector<uint8_t>& image, const Speed& speed) {
    Device device(image, speed);
    const Clock::time_point start = Clock::now();
    if (!device.Model->FetchDecodings()) {
        std::fprintf(stderr, "%s: the read failed\n", name);
        std::exit(1);
    }
    Report((std::string(name) + ": journal and configuration").c_str(), device.ChunksRead(),
           SecondsSince(start), speed.Bps);
    std::printf("  %-38s %6d events, %zu chunks of %d (%.1f %%)\n", "", device.Model->Log().Count,
                device.ChunksRead(), ImageChunks, 100.0 * device.ChunksRead() / ImageChunks);
}

void WholeImage(const char* name, const std::vector<uint8_t>& image, const Speed& speed) {
    Device device(image, speed);
    JournalClock journal(device);
    device.Model->SetObserver(&journal);
    const Clock::time_point start = Clock::now();
    if (!device.Model->FetchImage()) {
        std::fprintf(stderr, "%s: the whole read failed\n", name);
        std::exit(1);
    }
    const double whole = SecondsSince(start);
    const double toJournal = std::chrono::duration<double>(journal.At - start).count();
    Report((std::string(name) + ", whole read: journal in").c_str(), journal.Chunks, toJournal, speed.Bps);
    Report((std::string(name) + ", whole read: whole image").c_str(), device.ChunksRead(), whole, speed.Bps);
}

} // namespace

int main(int argc, char** argv) {
    Speed speed = SpeedOf();
    bool whole = true;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--no-whole") == 0) {
            whole = false;
        } else if (std::strcmp(argv[i], "--bps") == 0 && i + 1 < argc) {
            speed = SpeedOf(std::atoi(argv[++i]));
            if (speed.Index < 0) {
                std::fprintf(stderr, "--bps takes 2400, 4800, 9600, 19200, 38400, 57600 or 115200\n");
                return 2;
            }
        } else {
            std::fprintf(stderr, "usage: bench_journal_first [--bps N] [--no-whole]\n");
            return 2;
        }
    }
    std::printf("line paced at %d bit/s, 8N2\n", speed.Bps);
    const std::vector<uint8_t> sample = MakeSampleImage();
    TimeToTheJournal("sample image", sample, speed);
    TimeToTheJournal("full device", FullDevice(), speed);
    if (whole)
        WholeImage("sample image", sample, speed);
    return 0;
}
