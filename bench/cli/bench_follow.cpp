// tavrenix-cli journal --follow at 19,200 bit/s (the simulator paced at the line's real
// time) with the default 1 s interval: the time from the simulator writing an event to the
// event's line on the tool's output, over events logged at moments unrelated to the polls;
// then, on the same line, what one poll with nothing new costs: its transactions and the
// time it takes on the line.
//
//   build/bench/cli/bench_follow [--events N]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <random>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "device_simulator.h"
#include "image_builder.h"
#include "link/read_session.h"
#include "model/journal_follow.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int LineSpeed = 19200;
constexpr int BitsPerCharacter = 11;
// Bytes on the line of one memory-window transaction pair: select (request 13, answer 8)
// and read (request 8, answer 13).
constexpr int WindowPairBytes = 13 + 8 + 8 + 13;

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "bench_follow: %s\n", what.c_str());
    std::exit(1);
}

std::vector<uint8_t> SmallJournal() {
    ImageBuilder builder;
    builder.AddBlock({3, 18, "Насос", {"пуск", "стоп"}, {"работа"}});
    for (int n = 0; n < 5; ++n)
        builder.AddEvent({3, 2, n % 2 == 0, MakeLogTime(25, 6, 1, 8, 0, n)});
    return builder.Build();
}

// The tool with its output on a pipe, read line by line.
class Tool {
  public:
    explicit Tool(const std::string& port) {
        int fds[2];
        if (pipe(fds) != 0)
            Fail(std::string("pipe: ") + std::strerror(errno));
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        std::vector<std::string> args = {TAVRENIX_CLI, "journal", "--port",  port,
                                         "--speed",    "19200",   "--follow"};
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        if (posix_spawn(&Pid, TAVRENIX_CLI, &actions, nullptr, argv.data(), environ) != 0)
            Fail("cannot start tavrenix-cli");
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        Out = fds[0];
    }
    ~Tool() {
        kill(Pid, SIGINT);
        waitpid(Pid, nullptr, 0);
        close(Out);
    }

    // Waits for the next line; false after `limit` without one.
    bool NextLine(std::chrono::seconds limit) {
        const auto giveUp = Clock::now() + limit;
        while (Pending.find('\n') == std::string::npos) {
            if (Clock::now() > giveUp)
                return false;
            pollfd ready{Out, POLLIN, 0};
            if (::poll(&ready, 1, 20) <= 0)
                continue;
            char block[512];
            const ssize_t n = read(Out, block, sizeof block);
            if (n <= 0)
                return false;
            Pending.append(block, static_cast<size_t>(n));
        }
        Pending.erase(0, Pending.find('\n') + 1);
        return true;
    }

  private:
    pid_t Pid = -1;
    int Out = -1;
    std::string Pending;
};

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

void MeasureLatency(DeviceSimulator& device, int events) {
    Tool tool(device.PortPath());
    for (int line = 0; line < 5; ++line)
        if (!tool.NextLine(std::chrono::seconds(60)))
            Fail("the journal did not come");
    std::mt19937 random(7);
    std::uniform_int_distribution<int> pause(0, 1000);
    std::vector<double> latencies;
    for (int i = 0; i < events; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
        const auto logged = Clock::now();
        device.LogEvents(1);
        if (!tool.NextLine(std::chrono::seconds(10)))
            Fail("an event did not come");
        latencies.push_back(std::chrono::duration<double>(Clock::now() - logged).count());
    }
    std::printf("event to its line: median %.3f s, slowest %.3f s, fastest %.3f s over %d events\n",
                Median(latencies), *std::max_element(latencies.begin(), latencies.end()),
                *std::min_element(latencies.begin(), latencies.end()), events);
}

// Polls of a full ring (the most a quiet poll reads) and of a filling one.
class TSessionReads : public IJournalReads {
  public:
    explicit TSessionReads(TMBus& bus) : Session(bus, RangeReadText, 1) {}
    bool Read(std::span<const sChunkRun> runs) override {
        for (const sChunkRun& run : runs)
            if (Session.Read(run) < run.Count)
                return false;
        return true;
    }

  private:
    TReadSession Session;
};

void MeasureQuietPoll(const char* name, DeviceSimulator& device, TMBus& bus,
                      const std::vector<uint8_t>& image) {
    TJournalFollower follower(
        {image.data() + LogCounterA, ChunkSize},
        {image.data() + LogRecordArea, static_cast<size_t>(MaxLogRecords * LogRecordSize)});
    constexpr int Polls = 10;
    device.ResetStats();
    std::vector<double> times;
    for (int i = 0; i < Polls; ++i) {
        const auto start = Clock::now();
        TSessionReads reads(bus);
        if (follower.Poll(reads).Failed)
            Fail("a poll failed");
        times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    const DeviceSimulator::Stats stats = device.GetStats();
    const double pairs = static_cast<double>(stats.WindowReads) / Polls;
    const double lineSeconds = pairs * WindowPairBytes * BitsPerCharacter / LineSpeed;
    std::printf("quiet poll, %s: %.0f MODBUS transactions (%.0f chunks), %.0f ms on the line, %.0f ms in all "
                "(median, port opened and closed)\n",
                name, static_cast<double>(stats.Transactions) / Polls, pairs, lineSeconds * 1000,
                Median(times) * 1000);
}

} // namespace

int main(int argc, char** argv) {
    int events = 20;
    if (argc == 3 && std::strcmp(argv[1], "--events") == 0)
        events = std::max(1, std::atoi(argv[2]));
    else if (argc != 1)
        Fail("usage: bench_follow [--events N]");
    const std::vector<uint8_t> filling = SmallJournal();
    DeviceSimulator device(filling);
    device.SetPacing(LineSpeed);
    std::string error;
    if (!device.Start(&error))
        Fail(error);
    std::printf("19200 bit/s, 1 s interval\n");
    MeasureLatency(device, events);

    const std::vector<uint8_t> full = MakeSampleImage();
    DeviceSimulator ring(full);
    ring.SetPacing(LineSpeed);
    if (!ring.Start(&error))
        Fail(error);
    TMBus bus;
    if (bus.Connect(ring.PortPath(), PresetLine, 1) != ResultOk)
        Fail("no answer from the simulator");
    MeasureQuietPoll("full ring", ring, bus, full);
    const std::vector<uint8_t> now = device.Memory();
    TMBus filled;
    if (filled.Connect(device.PortPath(), PresetLine, 1) != ResultOk)
        Fail("no answer from the simulator");
    MeasureQuietPoll("filling ring", device, filled, now);
    return 0;
}
