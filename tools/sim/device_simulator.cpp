#include "device_simulator.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <termios.h>
#include <thread>
#include <time.h>
#include <unistd.h>

#include "link/rtu_frames.h"
#include "simulated_device.h"

namespace {

using Clock = std::chrono::steady_clock;
using Frame = SimulatedDevice::Frame;

// A frame of a function whose length we cannot tell ends when the line goes quiet.
constexpr auto UnknownFrameGap = std::chrono::milliseconds(5);
constexpr auto LateAnswerDelay = std::chrono::milliseconds(800);
constexpr int64_t BitsPerCharacter = 11;
constexpr auto PacingSpinMargin = std::chrono::microseconds(200);
constexpr size_t ReadBlock = 512;
constexpr int DelayProbes = 16;
constexpr int DelayProbeTimeoutMs = 1000;

int Milliseconds(Clock::duration duration) {
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(duration).count());
}

timespec ToTimespec(Clock::duration duration) {
    const auto nanos =
        std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(duration).count());
    return timespec{static_cast<time_t>(nanos / 1'000'000'000), static_cast<long>(nanos % 1'000'000'000)};
}

} // namespace

struct DeviceSimulator::Impl {
    Impl(std::vector<uint8_t> memory, uint8_t address) : Device(std::move(memory), address) {}

    SimulatedDevice Device;
    int Master = -1;
    // Held so that clients may open and close the port at will; read by other threads.
    std::atomic<int> Slave = -1;
    int Wake = -1;
    std::string Path;
    std::thread Server;
    std::atomic<int> PaceBitsPerSecond = 0;
    std::atomic<size_t> PieceBytes = 0;
    std::atomic<int64_t> PiecePauseMicros = 0;
    std::atomic<int64_t> LatencyTimerMillis = 0;
    std::atomic<bool> Echo = false;
    Clock::time_point Started = Clock::now(); // the latency timer ticks from here
    bool RealTime = false;
    // The shortest time the terminal took to carry a byte from the client's side to ours.
    Clock::duration TerminalDelay{};
    Frame Pending; // bytes received that do not make a whole frame yet

    bool Open(std::string& error);
    void MeasureTerminalDelay();
    void Serve();
    bool ReceiveIntoPending();
    void HandlePending(Clock::time_point arrival);
    void HandleFrame(const Frame& request, Clock::time_point arrival);
    void SendEcho(Frame echo, bool garbled);
    // False when the simulator was stopped meanwhile.
    bool Deliver(const Frame& answer);
    bool WaitForLatencyTick();
    void KeepAdapterTime();
    void HangUp(const Frame& answer);
    void WaitForLine(size_t characters, Clock::time_point arrival) const;
    bool WaitForStop(Clock::duration duration) const;
    void CloseAll();
};

DeviceSimulator::DeviceSimulator(std::vector<uint8_t> memory, int address)
    : impl(std::make_unique<Impl>(std::move(memory), static_cast<uint8_t>(address))) {}

DeviceSimulator::~DeviceSimulator() {
    Stop();
}

bool DeviceSimulator::Start(std::string* error) {
    if (impl->Server.joinable())
        return true;
    std::string failure;
    if (!impl->Open(failure)) {
        if (error != nullptr)
            *error = "pseudo-terminal: " + failure;
        impl->CloseAll();
        return false;
    }
    impl->Server = std::thread([this] { impl->Serve(); });
    return true;
}

void DeviceSimulator::Stop() {
    if (impl->Server.joinable()) {
        const uint64_t one = 1;
        (void)!write(impl->Wake, &one, sizeof one);
        impl->Server.join();
    }
    impl->CloseAll();
}

const std::string& DeviceSimulator::PortPath() const {
    return impl->Path;
}

void DeviceSimulator::SetFault(Fault fault, int times) {
    impl->Device.SetFault(fault, times);
}

void DeviceSimulator::FailWindowAt(uint32_t chunkAddress, int times, Fault fault) {
    impl->Device.FailWindowAt(chunkAddress, times, fault);
}

void DeviceSimulator::SetPacing(int bitsPerSecond) {
    impl->PaceBitsPerSecond = std::max(bitsPerSecond, 0);
}

void DeviceSimulator::SetPieces(size_t bytes, std::chrono::microseconds pause) {
    impl->PieceBytes = bytes;
    impl->PiecePauseMicros = pause.count();
}

void DeviceSimulator::SetLatencyTimer(std::chrono::milliseconds period) {
    impl->LatencyTimerMillis = period.count();
}

void DeviceSimulator::SetEcho(bool on) {
    impl->Echo = on;
}

bool DeviceSimulator::ExclusiveModeOn() const {
    int exclusive = 0;
    const int slave = impl->Slave;
    return slave >= 0 && ioctl(slave, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
}

void DeviceSimulator::WriteMemory(uint32_t offset, const std::vector<uint8_t>& bytes) {
    impl->Device.WriteMemory(offset, bytes);
}

DeviceSimulator::Stats DeviceSimulator::GetStats() const {
    return impl->Device.GetStats();
}

void DeviceSimulator::ResetStats() {
    impl->Device.ResetStats();
}

void DeviceSimulator::SetRecording(bool on) {
    impl->Device.SetRecording(on);
}

std::vector<std::vector<uint8_t>> DeviceSimulator::RecordedRequests() const {
    return impl->Device.RecordedRequests();
}

bool DeviceSimulator::Impl::Open(std::string& error) {
    auto fail = [&](const std::string& step) {
        error = step + ": " + std::strerror(errno);
        return false;
    };
    Master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (Master < 0)
        return fail("open");
    char name[128] = {};
    if (grantpt(Master) != 0 || unlockpt(Master) != 0 || ptsname_r(Master, name, sizeof name) != 0)
        return fail("unlock");
    Path = name;
    Slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (Slave < 0)
        return fail(Path);
    // Raw from the start, so a client that opens the port sees no echo and no line editing.
    termios tio{};
    if (tcgetattr(Slave, &tio) != 0)
        return fail(Path + ": settings");
    cfmakeraw(&tio);
    tio.c_iflag &= ~(IXON | IXOFF);
    if (tcsetattr(Slave, TCSANOW, &tio) != 0)
        return fail(Path + ": settings");
    if (fcntl(Master, F_SETFL, O_NONBLOCK) != 0)
        return fail("non-blocking mode");
    MeasureTerminalDelay();
    Wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (Wake < 0)
        return fail("eventfd");
    return true;
}

// On a real line a request's characters start on the wire when the client writes them;
// here they only reach us a terminal hop later. Paced answers count from the write, taking
// the shortest hop seen so that no answer ever comes sooner than the line allows.
void DeviceSimulator::Impl::MeasureTerminalDelay() {
    Clock::duration shortest = Clock::duration::max();
    for (int i = 0; i < DelayProbes; ++i) {
        const uint8_t byte = 0;
        const auto sent = Clock::now();
        if (write(Slave, &byte, 1) != 1)
            break;
        pollfd master{Master, POLLIN, 0};
        uint8_t received = 0;
        if (poll(&master, 1, DelayProbeTimeoutMs) != 1 || read(Master, &received, 1) != 1)
            break;
        shortest = std::min(shortest, Clock::now() - sent);
    }
    TerminalDelay = shortest == Clock::duration::max() ? Clock::duration{} : shortest;
}

void DeviceSimulator::Impl::CloseAll() {
    for (int fd : {Master, Slave.exchange(-1), Wake}) {
        if (fd >= 0)
            close(fd);
    }
    Master = Wake = -1;
}

void DeviceSimulator::Impl::Serve() {
    // Paced answers sleep to the microsecond; the default slack would add 50 us each.
    prctl(PR_SET_TIMERSLACK, 1UL);
    while (Master >= 0) {
        pollfd fds[2] = {{Master, POLLIN, 0}, {Wake, POLLIN, 0}};
        const bool awaitingGap =
            !Pending.empty() && SimulatedDevice::RequestLength(Pending) == SimulatedDevice::LengthByGap;
        const int ready = poll(fds, 2, awaitingGap ? Milliseconds(UnknownFrameGap) : -1);
        if ((ready < 0 && errno != EINTR) || fds[1].revents != 0)
            return;
        if (ready == 0 && awaitingGap) {
            HandleFrame(Pending, Clock::now());
            Pending.clear();
        } else if ((fds[0].revents & POLLIN) != 0 && ReceiveIntoPending()) {
            HandlePending(Clock::now());
        } else if (fds[0].revents != 0 && WaitForStop(UnknownFrameGap)) {
            return; // no client side open for now: do not spin
        }
    }
}

bool DeviceSimulator::Impl::ReceiveIntoPending() {
    uint8_t block[ReadBlock];
    const ssize_t n = read(Master, block, sizeof block);
    if (n <= 0)
        return false;
    Pending.insert(Pending.end(), block, block + n);
    return true;
}

void DeviceSimulator::Impl::HandlePending(Clock::time_point arrival) {
    for (;;) {
        const size_t length = SimulatedDevice::RequestLength(Pending);
        if (length == SimulatedDevice::NoLengthYet || length == SimulatedDevice::LengthByGap ||
            Pending.size() < length)
            return;
        const Frame request(Pending.begin(), Pending.begin() + static_cast<ptrdiff_t>(length));
        Pending.erase(Pending.begin(), Pending.begin() + static_cast<ptrdiff_t>(length));
        HandleFrame(request, arrival);
    }
}

void DeviceSimulator::Impl::HandleFrame(const Frame& request, Clock::time_point arrival) {
    // A frame with a bad CRC gets no answer, as on a real line; the client tries again.
    const auto reply = rtu::HasValidCrc(request) ? Device.Receive(request) : std::nullopt;
    using Delivery = SimulatedDevice::Delivery;
    if (Echo)
        SendEcho(request, reply && reply->How == Delivery::Collision);
    if (!reply || reply->How == Delivery::Collision ||
        (reply->How == Delivery::Late && WaitForStop(LateAnswerDelay)))
        return;
    if (reply->How == Delivery::HangUp) {
        HangUp(reply->Answer);
        return;
    }
    WaitForLine(request.size() + reply->Answer.size(), arrival);
    // Counted before the answer goes out: a client that has its answer sees it counted.
    Device.Count(request);
    Deliver(reply->Answer);
}

// The adapter hears the request as it goes out; a collision changes what it hears.
void DeviceSimulator::Impl::SendEcho(Frame echo, bool garbled) {
    if (garbled)
        echo[echo.size() / 2] ^= 0x5A;
    (void)!write(Master, echo.data(), echo.size());
}

bool DeviceSimulator::Impl::Deliver(const Frame& answer) {
    const size_t piece = PieceBytes;
    if (piece > 0 || LatencyTimerMillis > 0)
        KeepAdapterTime();
    if (LatencyTimerMillis > 0 && !WaitForLatencyTick())
        return false;
    const auto pause = std::chrono::microseconds(PiecePauseMicros.load());
    for (size_t at = 0; at < answer.size();) {
        if (at > 0 && WaitForStop(pause))
            return false;
        const size_t size = piece == 0 ? answer.size() : std::min(piece, answer.size() - at);
        // A client that does not read loses what does not fit, as on a real line.
        (void)!write(Master, answer.data() + at, size);
        at += size;
    }
    return true;
}

// An adapter's pauses inside an answer are its hardware's: a few milliseconds, never more.
// On a busy host a sleeping thread may wake tens of milliseconds late and pause for longer
// than any adapter does; real-time scheduling (where allowed, as for root) keeps the pauses
// what they are asked to be. The thread only sleeps and writes; it never spins long.
void DeviceSimulator::Impl::KeepAdapterTime() {
    if (RealTime)
        return;
    RealTime = true;
    const sched_param lowest{sched_get_priority_min(SCHED_FIFO)};
    (void)pthread_setschedparam(pthread_self(), SCHED_FIFO, &lowest);
}

bool DeviceSimulator::Impl::WaitForLatencyTick() {
    const auto period = std::chrono::milliseconds(LatencyTimerMillis.load());
    const auto ticks = (Clock::now() - Started) / period + 1;
    return !WaitForStop(Started + ticks * period - Clock::now());
}

// What a pulled USB adapter looks like from the host: the line goes away mid-answer.
void DeviceSimulator::Impl::HangUp(const Frame& answer) {
    (void)!write(Master, answer.data(), answer.size() / 2);
    close(Master);
    Master = -1;
    close(Slave.exchange(-1));
}

// With pacing on, the answer is complete when the request and the answer would have
// taken their time on the line.
void DeviceSimulator::Impl::WaitForLine(size_t characters, Clock::time_point arrival) const {
    const int pace = PaceBitsPerSecond;
    if (pace <= 0)
        return;
    const auto lineTime =
        std::chrono::nanoseconds(static_cast<int64_t>(characters) * BitsPerCharacter * 1'000'000'000 / pace);
    const auto due = arrival - TerminalDelay + lineTime;
    // A timer wakes us tens of microseconds late (more in a virtual machine): sleep to
    // just before the moment and wait out the rest awake.
    const auto wake =
        std::chrono::duration_cast<std::chrono::nanoseconds>((due - PacingSpinMargin).time_since_epoch());
    const timespec at{static_cast<time_t>(wake.count() / 1'000'000'000),
                      static_cast<long>(wake.count() % 1'000'000'000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
    }
    while (Clock::now() < due) {
    }
}

bool DeviceSimulator::Impl::WaitForStop(Clock::duration duration) const {
    pollfd wake{Wake, POLLIN, 0};
    const timespec timeout = ToTimespec(duration);
    return ppoll(&wake, 1, &timeout, nullptr) > 0;
}
