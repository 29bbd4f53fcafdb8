// tavrenix-sim: the device simulator as a program, for the start command, manual tests
// and benchmarks. Prints the port's path, serves until SIGINT or SIGTERM, then reports
// how many transactions it served.

#include <cerrno>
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
    "usage: tavrenix-sim --image FILE [--address N] [--pace BPS]\n"
    "                    [--fault no-answer|bad-crc|wrong-address|exception|short|late[:TIMES]]\n"
    "                    [--fail-window ADDR:TIMES]\n";

struct Options {
    std::string Image;
    int Address = 1;
    int Pace = 0;
    DeviceSimulator::Fault Fault = DeviceSimulator::Fault::None;
    int FaultTimes = -1;
    std::optional<std::pair<uint32_t, int>> FailWindow;
};

bool ParseNumber(const std::string& text, long min, long max, long& value) {
    if (text.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtol(text.c_str(), &end, 0);
    return errno == 0 && *end == '\0' && value >= min && value <= max;
}

std::optional<DeviceSimulator::Fault> FaultNamed(const std::string& name) {
    using F = DeviceSimulator::Fault;
    static const std::pair<const char*, F> names[] = {
        {"no-answer", F::NoAnswer},  {"bad-crc", F::BadCrc},    {"wrong-address", F::WrongAddress},
        {"exception", F::Exception}, {"short", F::ShortAnswer}, {"late", F::LateAnswer},
    };
    for (const auto& [text, fault] : names) {
        if (name == text)
            return fault;
    }
    return std::nullopt;
}

// "NAME" or "NAME:TIMES".
bool ParseFault(const std::string& text, Options& options) {
    const size_t colon = text.find(':');
    const auto fault = FaultNamed(text.substr(0, colon));
    long times = -1;
    if (!fault ||
        (colon != std::string::npos && !ParseNumber(text.substr(colon + 1), 1, 1'000'000'000, times)))
        return false;
    options.Fault = *fault;
    options.FaultTimes = static_cast<int>(times);
    return true;
}

bool ParseFailWindow(const std::string& text, Options& options) {
    const size_t colon = text.find(':');
    long address = 0;
    long times = 0;
    if (colon == std::string::npos || !ParseNumber(text.substr(0, colon), 0, 0xFFFFFF, address) ||
        !ParseNumber(text.substr(colon + 1), 1, 1'000'000'000, times))
        return false;
    options.FailWindow = {{static_cast<uint32_t>(address), static_cast<int>(times)}};
    return true;
}

bool ParseArguments(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; i += 2) {
        const std::string name = argv[i];
        if (i + 1 >= argc)
            return false;
        const std::string value = argv[i + 1];
        long number = 0;
        bool good = true;
        if (name == "--image")
            options.Image = value;
        else if (name == "--address" && (good = ParseNumber(value, 0, 255, number)))
            options.Address = static_cast<int>(number);
        else if (name == "--pace" && (good = ParseNumber(value, 1, 4'000'000, number)))
            options.Pace = static_cast<int>(number);
        else if (name == "--fault")
            good = ParseFault(value, options);
        else if (name == "--fail-window")
            good = ParseFailWindow(value, options);
        else
            return false;
        if (!good)
            return false;
    }
    return !options.Image.empty();
}

bool LoadImage(const std::string& path, std::vector<uint8_t>& memory) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        std::fprintf(stderr, "tavrenix-sim: %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    memory.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    if (file.bad()) {
        std::fprintf(stderr, "tavrenix-sim: %s: read failed: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseArguments(argc, argv, options)) {
        std::fputs(Usage, stderr);
        return 2;
    }
    std::vector<uint8_t> memory;
    if (!LoadImage(options.Image, memory))
        return 1;

    // Blocked before the serving thread starts, so that only sigwait below receives them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    DeviceSimulator simulator(std::move(memory), options.Address);
    if (options.Fault != DeviceSimulator::Fault::None)
        simulator.SetFault(options.Fault, options.FaultTimes);
    if (options.FailWindow)
        simulator.FailWindowAt(options.FailWindow->first, options.FailWindow->second);
    simulator.SetPacing(options.Pace);
    std::string error;
    if (!simulator.Start(&error)) {
        std::fprintf(stderr, "tavrenix-sim: %s\n", error.c_str());
        return 1;
    }
    std::printf("%s\n", simulator.PortPath().c_str());
    std::fflush(stdout);

    int signal = 0;
    sigwait(&stopSignals, &signal);
    simulator.Stop();
    std::fprintf(stderr, "tavrenix-sim: %llu transactions\n",
                 static_cast<unsigned long long>(simulator.GetStats().Transactions));
    return 0;
}
