// tavrenix-sim: the device simulator as a program, for the start command, manual tests
// and benchmarks. Prints the port's path (or the network entry a client uses), serves until
// SIGINT or SIGTERM, then reports how many transactions it served. Each SIGUSR1 makes the
// (first) device log one event, as a device in the field goes on logging between reads;
// --live-events makes it log them by itself; SIGUSR2 resets its journal.

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "device_simulator.h"

namespace {

constexpr const char* Usage =
    "usage: tavrenix-sim --image FILE [--address N] [--pace BPS] [--echo]\n"
    "                    [--listen [HOST:]PORT [--mbtcp]] [--gateway 0x0A|0x0B]\n"
    "                    [--speed BPS] [--stop-bits 1|2]\n"
    "                    [--pieces BYTES:MS] [--latency-timer MS]\n"
    "                    [--fault FAULT[:TIMES]] [--fail-window ADDR:TIMES[:FAULT]]\n"
    "                    [--live-events EVERY_S [--live-count N]]\n"
    "  several devices: --address more than once; the i-th --image goes with the i-th\n"
    "  --address, or a single --image serves every address\n"
    "  kill -USR1 PID: the (first) device logs one more event in its journal\n"
    "  --live-events 0.2: it logs one every 0.2 s by itself (N of them with --live-count)\n"
    "  kill -USR2 PID: its journal is reset (both counters back to zero)\n"
    "  FAULT: no-answer, bad-crc, wrong-address, exception, short, short-count, late,\n"
    "         collision (with --echo), hang-up, wrong-transaction (with --mbtcp)\n";

// Everything the command line can set. The zeros and the -1 values mean that an option was not
// given; main hands them to the simulator as they are, apart from Fault, FailWindow and
// LiveEverySeconds, which it passes on only when set.
struct Options {
    std::vector<std::string> Images;
    std::vector<int> Addresses;
    // Optional rather than 0 by default, because port 0 is a valid request (the system chooses
    // one). Having a value at all is what selects TCP instead of a terminal.
    std::optional<long> ListenPort;
    std::string ListenHost = "127.0.0.1";
    bool ModbusTcp = false;
    uint8_t GatewayException = 0;
    long LineSpeed = 0;
    long LineStopBits = 0;
    int Pace = 0;
    bool Echo = false;
    long PieceBytes = 0;
    long PiecePauseMs = 0;
    long LatencyTimerMs = 0;
    DeviceSimulator::Fault Fault = DeviceSimulator::Fault::None;
    // Stays -1 when --fault names no count. SimulatedDevice::FaultFor never counts a negative
    // number down, so such a fault does not wear off.
    int FaultTimes = -1;
    struct WindowFailure {
        uint32_t Address;
        int Times;
        DeviceSimulator::Fault With;
    };
    // Holds one window only: a second --fail-window replaces the first.
    std::optional<WindowFailure> FailWindow;
    double LiveEverySeconds = 0;
    long LiveCount = -1;
};

// A decimal number of seconds, more than 0 and at most an hour.
bool ParseSeconds(const std::string& text, double& seconds) {
    // Has to be refused here: on empty text strtod consumes nothing and leaves end on the
    // terminator, which the check below would take for a complete number.
    if (text.empty())
        return false;
    char* end = nullptr;
    // strtod sets errno on a range error but never clears it, so a value left by an earlier call
    // would look like a failure.
    errno = 0;
    seconds = std::strtod(text.c_str(), &end);
    // The terminator check refuses trailing text such as "0.2s". The range check also refuses
    // "nan", which compares false with everything, and "inf".
    return errno == 0 && *end == '\0' && seconds > 0 && seconds <= 3600;
}

// Reads a whole number between min and max, both included. Base 0 lets the prefix choose the
// notation: "0x0A" is 10, "10" is 10 and "010" is octal 8. `value` is overwritten even when the
// result is false, so a caller must not use it then.
bool ParseNumber(const std::string& text, long min, long max, long& value) {
    if (text.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtol(text.c_str(), &end, 0);
    return errno == 0 && *end == '\0' && value >= min && value <= max;
}

// Matches the whole name, case included, and gives nothing for an unknown one. StrayBytes has no
// entry, so the command line cannot choose it.
std::optional<DeviceSimulator::Fault> FaultNamed(const std::string& name) {
    using F = DeviceSimulator::Fault;
    static const std::pair<const char*, F> names[] = {
        {"no-answer", F::NoAnswer},
        {"bad-crc", F::BadCrc},
        {"wrong-address", F::WrongAddress},
        {"exception", F::Exception},
        {"short", F::ShortAnswer},
        {"short-count", F::ShortByteCount},
        {"late", F::LateAnswer},
        {"collision", F::Collision},
        {"hang-up", F::HangUp},
        {"wrong-transaction", F::WrongTransaction},
    };
    for (const auto& [text, fault] : names) {
        if (name == text)
            return fault;
    }
    return std::nullopt;
}

// "NAME" or "NAME:TIMES".
bool ParseFault(const std::string& text, Options& options) {
    // Without a colon this is npos, and substr(0, npos) takes the whole text as the name. "late:3"
    // gives LateAnswer three times, "late" gives it with -1.
    const size_t colon = text.find(':');
    const auto fault = FaultNamed(text.substr(0, colon));
    long times = -1;
    if (!fault ||
        (colon != std::string::npos && !ParseNumber(text.substr(colon + 1), 1, 1'000'000'000, times)))
        return false;
    // Reached only when both parts are valid, so a refused option leaves the earlier fault
    // settings alone.
    options.Fault = *fault;
    options.FaultTimes = static_cast<int>(times);
    return true;
}

// "A:B" as two numbers within their ranges.
bool ParsePair(const std::string& text, long firstMax, long secondMin, long secondMax, long& first,
               long& second) {
    // Splits at the first colon. A third part is refused, since in "1:2:3" the second number would
    // be "2:3", which ParseNumber does not accept.
    const size_t colon = text.find(':');
    return colon != std::string::npos && ParseNumber(text.substr(0, colon), 0, firstMax, first) &&
           ParseNumber(text.substr(colon + 1), secondMin, secondMax, second);
}

// "ADDR:TIMES" or "ADDR:TIMES:FAULT".
bool ParseFailWindow(const std::string& text, Options& options) {
    // In "0x1000:2:late" this is the colon at 8: "0x1000:2" goes to ParsePair and "late" to
    // FaultNamed. With no colon at all, npos + 1 wraps to 0 and the second search finds nothing
    // either.
    const size_t second = text.find(':', text.find(':') + 1);
    long address = 0;
    long times = 0;
    // The fault used when the third part is left out.
    auto fault = std::optional(DeviceSimulator::Fault::NoAnswer);
    if (second != std::string::npos)
        fault = FaultNamed(text.substr(second + 1));
    if (!fault || !ParsePair(text.substr(0, second), 0xFFFFFF, 1, 1'000'000'000, address, times))
        return false;
    options.FailWindow = {static_cast<uint32_t>(address), static_cast<int>(times), *fault};
    return true;
}

// "PORT", "HOST:PORT" or "[V6]:PORT".
bool ParseListen(const std::string& text, Options& options) {
    // The last colon, so that the colons inside "[::1]:5020" stay with the host. An IPv6 address
    // therefore needs a port behind it: "::1" alone would be read as host ":" and port 1.
    const size_t colon = text.rfind(':');
    long port = 0;
    if (!ParseNumber(colon == std::string::npos ? text : text.substr(colon + 1), 0, 65535, port))
        return false;
    options.ListenPort = port;
    if (colon != std::string::npos) {
        std::string host = text.substr(0, colon);
        // The brackets only separate the address from the port; inet_pton does not accept them,
        // and simnet::ListenOn puts them back in the text for clients.
        if (host.size() > 2 && host.front() == '[' && host.back() == ']')
            host = host.substr(1, host.size() - 2);
        options.ListenHost = host;
    }
    // Refuses ":5020", whose host part is empty. A plain "5020" keeps the loopback default.
    return !options.ListenHost.empty();
}

// Each option with its value, or alone (the flags).
bool ParseOption(const std::string& name, const char* value, Options& options, bool& tookValue) {
    // tookValue tells ParseArguments whether to step over one argument or two. An unknown name, a
    // missing value and a value out of range all end in false. A number that fails its check falls
    // through the remaining names, none of which match, to the last return.
    tookValue = true;
    long number = 0;
    if (name == "--echo" || name == "--mbtcp") {
        tookValue = false;
        (name == "--echo" ? options.Echo : options.ModbusTcp) = true;
        return true;
    }
    // `value` is null when the option is the last argument. The flags are dealt with above, so
    // every option from here on needs one, and the std::string parameters below cannot be made
    // from null.
    if (value == nullptr)
        return false;
    if (name == "--image") {
        options.Images.push_back(value);
        return true;
    }
    if (name == "--address" && ParseNumber(value, 0, 255, number)) {
        options.Addresses.push_back(static_cast<int>(number));
        return true;
    }
    if (name == "--listen")
        return ParseListen(value, options);
    if (name == "--gateway" && ParseNumber(value, 0x0A, 0x0B, number)) {
        options.GatewayException = static_cast<uint8_t>(number);
        return true;
    }
    if (name == "--speed")
        return ParseNumber(value, 1, 4'000'000, options.LineSpeed);
    if (name == "--stop-bits")
        return ParseNumber(value, 1, 2, options.LineStopBits);
    if (name == "--pace" && ParseNumber(value, 1, 4'000'000, number)) {
        options.Pace = static_cast<int>(number);
        return true;
    }
    // ParsePair lets its first number be 0, so a piece of no bytes is refused separately.
    if (name == "--pieces")
        return ParsePair(value, 4096, 0, 60'000, options.PieceBytes, options.PiecePauseMs) &&
               options.PieceBytes > 0;
    if (name == "--latency-timer")
        return ParseNumber(value, 1, 1000, options.LatencyTimerMs);
    if (name == "--fault")
        return ParseFault(value, options);
    if (name == "--live-events")
        return ParseSeconds(value, options.LiveEverySeconds);
    if (name == "--live-count")
        return ParseNumber(value, 1, 1'000'000'000, options.LiveCount);
    if (name == "--fail-window")
        return ParseFailWindow(value, options);
    return false;
}

// The devices and the line or port they are served on make sense together.
bool Consistent(Options& options) {
    // Added before the counts are compared, so that one image without any --address is served as
    // device 1. main relies on Addresses not being empty from here on.
    if (options.Addresses.empty())
        options.Addresses.push_back(1);
    // Sorted in a copy, because the order of Addresses decides which image goes with which device.
    std::vector<int> sorted = options.Addresses;
    std::sort(sorted.begin(), sorted.end());
    const bool distinct = std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end();
    // Two images for three addresses are refused, since it would not be clear which devices share
    // one.
    const bool imagesMatch = options.Images.size() == 1 || options.Images.size() == options.Addresses.size();
    // Speed and stop bits describe a serial line, so they are refused together with --listen.
    const bool lineOnTerminal = !options.ListenPort || (options.LineSpeed == 0 && options.LineStopBits == 0);
    const bool liveCounted = options.LiveCount < 0 || options.LiveEverySeconds > 0;
    return distinct && imagesMatch && lineOnTerminal && liveCounted &&
           (!options.ModbusTcp || options.ListenPort);
}

bool ParseArguments(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc;) {
        bool tookValue = false;
        if (!ParseOption(argv[i], i + 1 < argc ? argv[i + 1] : nullptr, options, tookValue))
            return false;
        i += tookValue ? 2 : 1;
    }
    // Images are required, and checked first; Consistent then fills in the default address and
    // judges the combination.
    return !options.Images.empty() && Consistent(options);
}

bool LoadImage(const std::string& path, std::vector<uint8_t>& memory) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        std::fprintf(stderr, "tavrenix-sim: %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    // Stream buffer iterators take every byte as it is, where formatted reading would skip white
    // space. An empty file is accepted and gives an empty memory.
    memory.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    if (file.bad()) {
        std::fprintf(stderr, "tavrenix-sim: %s: read failed: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    return true;
}

} // namespace

// Exit status: 2 for a bad command line, 1 when an image cannot be loaded or the port cannot be
// opened, 0 after a stop signal.
int main(int argc, char** argv) {
    Options options;
    if (!ParseArguments(argc, argv, options)) {
        std::fputs(Usage, stderr);
        return 2;
    }
    std::vector<std::vector<uint8_t>> memories(options.Addresses.size());
    for (size_t i = 0; i < memories.size(); ++i) {
        // With a single image the index is always 0; with one per address it is i. A shared file
        // is loaded again for each device, so that each has a memory of its own and a journal that
        // grows separately.
        if (!LoadImage(options.Images[std::min(i, options.Images.size() - 1)], memories[i]))
            return 1;
    }

    // Blocked before the serving thread starts, so that only sigwait below receives them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGUSR1);
    sigaddset(&stopSignals, SIGUSR2);
    // Threads started later inherit this mask. Without it SIGUSR1 and SIGUSR2 would by default end
    // the process instead of reaching sigwait.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    // The constructor takes the first device, which is why the loop below starts at 1. The
    // memories are moved out and must not be used again.
    DeviceSimulator simulator(std::move(memories[0]), options.Addresses[0]);
    for (size_t i = 1; i < memories.size(); ++i)
        simulator.AddDevice(options.Addresses[i], std::move(memories[i]));
    simulator.SetLineSettings(static_cast<int>(options.LineSpeed), static_cast<int>(options.LineStopBits));
    simulator.SetGatewayException(options.GatewayException);
    if (options.Fault != DeviceSimulator::Fault::None)
        simulator.SetFault(options.Fault, options.FaultTimes);
    if (options.FailWindow)
        simulator.FailWindowAt(options.FailWindow->Address, options.FailWindow->Times,
                               options.FailWindow->With);
    simulator.SetPacing(options.Pace);
    simulator.SetEcho(options.Echo);
    simulator.SetPieces(static_cast<size_t>(options.PieceBytes),
                        std::chrono::milliseconds(options.PiecePauseMs));
    simulator.SetLatencyTimer(std::chrono::milliseconds(options.LatencyTimerMs));
    std::string error;
    const auto framing =
        options.ModbusTcp ? DeviceSimulator::Framing::ModbusTcp : DeviceSimulator::Framing::Rtu;
    // The port fits uint16_t because ParseListen limits it to 65535.
    const bool started = options.ListenPort ? simulator.Listen(static_cast<uint16_t>(*options.ListenPort),
                                                               framing, &error, options.ListenHost)
                                            : simulator.Start(&error);
    if (!started) {
        std::fprintf(stderr, "tavrenix-sim: %s\n", error.c_str());
        return 1;
    }
    std::printf("%s\n", simulator.PortPath().c_str());
    // Output to a pipe is buffered in full, so without the flush a script waiting for the path
    // would not see it while the simulator serves.
    std::fflush(stdout);
    if (options.LiveEverySeconds > 0)
        simulator.SetLiveEvents(std::chrono::microseconds(std::lround(options.LiveEverySeconds * 1e6)),
                                static_cast<int>(options.LiveCount));

    // SIGUSR1 is only a start value that lets the loop begin; sigwait replaces it before anything
    // is logged. SIGINT or SIGTERM matches neither branch and ends the loop.
    for (int signal = SIGUSR1; signal == SIGUSR1 || signal == SIGUSR2;) {
        sigwait(&stopSignals, &signal);
        if (signal == SIGUSR1)
            simulator.LogEvents(1);
        else if (signal == SIGUSR2)
            simulator.ResetJournal();
    }
    simulator.Stop();
    // Goes to stderr, so that stdout carries nothing but the path.
    std::fprintf(stderr, "tavrenix-sim: %llu transactions\n",
                 static_cast<unsigned long long>(simulator.GetStats().Transactions));
    return 0;
}
