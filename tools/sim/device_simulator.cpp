#include "device_simulator.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <mutex>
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

#include "link/line_settings.h"
#include "link/rtu_frames.h"
#include "link/serial_port.h"
#include "sim_network.h"
#include "simulated_device.h"

namespace {

using Clock = std::chrono::steady_clock;
using Frame = SimulatedDevice::Frame;

// A frame of a function whose length we cannot tell ends when the line goes quiet.
constexpr auto UnknownFrameGap = std::chrono::milliseconds(5);
constexpr auto LateAnswerDelay = std::chrono::milliseconds(800);
constexpr int32_t BitsPerCharacter = 11;
constexpr auto PacingSpinMargin = std::chrono::microseconds(200);
constexpr size_t ReadBlock = 512;
constexpr int DelayProbes = 16;
constexpr int DelayProbeTimeoutMs = 1000;
// An answer under another transaction id than the request's, and no earlier one either.
constexpr uint16_t OtherTransaction = 0x8000;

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
    Impl(std::vector<uint8_t> memory, uint8_t address) {
        Devices.push_back(std::make_unique<SimulatedDevice>(std::move(memory), address));
    }

    std::vector<std::unique_ptr<SimulatedDevice>> Devices;
    int Master = -1;
    // The listening socket and the client served, when serving over TCP.
    int Listener = -1;
    int Client = -1;
    bool Network = false;
    Framing NetworkFraming = Framing::Rtu;
    // Where requests come from and answers go: the terminal's master side or the client.
    int Line = -1;
    std::atomic<int> LineBitsPerSecond = 0;
    std::atomic<int> LineStopBits = 0;
    std::atomic<uint8_t> GatewayException = 0;
    // Held so that clients may open and close the port at will; read by other threads.
    std::atomic<int> Slave = -1;
    int Wake = -1;
    std::string Path;
    std::thread Server;
    // The device logging events by itself (SetLiveEvents), on a thread of its own.
    std::thread Live;
    std::mutex LiveLock;
    std::condition_variable LiveWake;
    bool LiveEnding = false;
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
    // The client closes the port soon after its last request, and its settings go with it.
    mutable std::mutex ClientLineLock;
    std::optional<ClientLine> LastClientLine;

    bool Open(std::string& error);
    bool OpenListener(uint16_t port, const std::string& host, std::string& error);
    void MeasureTerminalDelay();
    void Serve();
    void ServeNetwork();
    void DropClient();
    bool ReceiveIntoPending();
    size_t RequestLength() const;
    void HandlePending(Clock::time_point arrival);
    void HandleFrame(const Frame& frame, Clock::time_point arrival);
    SimulatedDevice* DeviceAt(const Frame& request) const;
    std::optional<SimulatedDevice::Reply> GatewayReply(const Frame& request) const;
    bool LineMatches() const;
    void NoteClientLine();
    bool IsModbusTcp() const { return Network && NetworkFraming == Framing::ModbusTcp; }
    void SendEcho(Frame echo, bool garbled);
    // False when the simulator was stopped meanwhile.
    bool Deliver(const Frame& answer);
    bool WaitForLatencyTick();
    void KeepAdapterTime();
    void HangUp(const Frame& answer);
    void WaitForLine(size_t characters, Clock::time_point arrival) const;
    bool WaitForStop(Clock::duration duration) const;
    void LogLive(Clock::duration every, int count);
    void StopLive();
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

bool DeviceSimulator::Listen(uint16_t port, Framing framing, std::string* error, const std::string& host) {
    if (impl->Server.joinable())
        return true;
    impl->Network = true;
    impl->NetworkFraming = framing;
    std::string failure;
    if (!impl->OpenListener(port, host, failure)) {
        if (error != nullptr)
            *error = "listen: " + failure;
        impl->CloseAll();
        return false;
    }
    impl->Server = std::thread([this] { impl->ServeNetwork(); });
    return true;
}

void DeviceSimulator::AddDevice(int address, std::vector<uint8_t> memory) {
    impl->Devices.push_back(
        std::make_unique<SimulatedDevice>(std::move(memory), static_cast<uint8_t>(address)));
}

void DeviceSimulator::SetLineSettings(int bitsPerSecond, int stopBits) {
    impl->LineBitsPerSecond = bitsPerSecond;
    impl->LineStopBits = stopBits;
}

void DeviceSimulator::SetGatewayException(uint8_t code) {
    impl->GatewayException = code;
}

void DeviceSimulator::Stop() {
    impl->StopLive();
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
    for (const auto& device : impl->Devices)
        device->SetFault(fault, times);
}

void DeviceSimulator::FailWindowAt(uint32_t chunkAddress, int times, Fault fault) {
    for (const auto& device : impl->Devices)
        device->FailWindowAt(chunkAddress, times, fault);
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
    impl->Devices.front()->WriteMemory(offset, bytes);
}

void DeviceSimulator::LogEvents(int count) {
    impl->Devices.front()->LogEvents(count);
}

void DeviceSimulator::ResetJournal() {
    impl->Devices.front()->ResetJournal();
}

void DeviceSimulator::SetLiveEvents(std::chrono::microseconds every, int count) {
    impl->StopLive();
    if (every.count() <= 0 || count == 0)
        return;
    impl->LiveEnding = false;
    impl->Live = std::thread([this, every, count] { impl->LogLive(every, count); });
}

void DeviceSimulator::Impl::LogLive(Clock::duration every, int count) {
    std::unique_lock lock(LiveLock);
    Clock::time_point next = Clock::now() + every;
    for (int logged = 0; count < 0 || logged < count; ++logged) {
        if (LiveWake.wait_until(lock, next, [this] { return LiveEnding; }))
            return;
        Devices.front()->LogEvents(1);
        next += every;
    }
}

void DeviceSimulator::Impl::StopLive() {
    if (!Live.joinable())
        return;
    {
        const std::lock_guard lock(LiveLock);
        LiveEnding = true;
    }
    LiveWake.notify_all();
    Live.join();
}

std::vector<uint8_t> DeviceSimulator::Memory() const {
    return impl->Devices.front()->MemoryNow();
}

std::optional<DeviceSimulator::ClientLine> DeviceSimulator::LastClientLine() const {
    const std::lock_guard lock(impl->ClientLineLock);
    return impl->LastClientLine;
}

DeviceSimulator::Stats DeviceSimulator::GetStats() const {
    Stats total;
    for (const auto& device : impl->Devices) {
        const Stats stats = device->GetStats();
        total.Probes += stats.Probes;
        total.WindowWrites += stats.WindowWrites;
        total.WindowReads += stats.WindowReads;
        total.Transactions += stats.Transactions;
        total.SelectedAddresses.insert(total.SelectedAddresses.end(), stats.SelectedAddresses.begin(),
                                       stats.SelectedAddresses.end());
    }
    return total;
}

void DeviceSimulator::ResetStats() {
    for (const auto& device : impl->Devices)
        device->ResetStats();
}

void DeviceSimulator::SetRecording(bool on) {
    for (const auto& device : impl->Devices)
        device->SetRecording(on);
}

std::vector<std::vector<uint8_t>> DeviceSimulator::RecordedRequests() const {
    std::vector<std::vector<uint8_t>> requests;
    for (const auto& device : impl->Devices) {
        const auto more = device->RecordedRequests();
        requests.insert(requests.end(), more.begin(), more.end());
    }
    return requests;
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
    Line = Master;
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

bool DeviceSimulator::Impl::OpenListener(uint16_t port, const std::string& host, std::string& error) {
    std::string hostAndPort;
    Listener = simnet::ListenOn(host, port, hostAndPort, error);
    if (Listener < 0)
        return false;
    Path = (NetworkFraming == Framing::ModbusTcp ? "mbtcp://" : "tcp://") + hostAndPort;
    Wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (Wake < 0) {
        error = std::string("eventfd: ") + std::strerror(errno);
        return false;
    }
    return true;
}

void DeviceSimulator::Impl::CloseAll() {
    for (int fd : {Master, Slave.exchange(-1), Wake, Listener, Client}) {
        if (fd >= 0)
            close(fd);
    }
    Master = Wake = Listener = Client = Line = -1;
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

// One client at a time; the next waits in the listening queue until this one closes.
void DeviceSimulator::Impl::ServeNetwork() {
    while (Listener >= 0) {
        const bool serving = Client >= 0;
        pollfd fds[2] = {{serving ? Client : Listener, POLLIN, 0}, {Wake, POLLIN, 0}};
        const bool awaitingGap =
            serving && !Pending.empty() && RequestLength() == SimulatedDevice::LengthByGap;
        const int ready = poll(fds, 2, awaitingGap ? Milliseconds(UnknownFrameGap) : -1);
        if ((ready < 0 && errno != EINTR) || fds[1].revents != 0)
            return;
        if (!serving) {
            if ((fds[0].revents & POLLIN) != 0)
                Client = Line = simnet::Accept(Listener);
            Pending.clear();
        } else if (ready == 0 && awaitingGap) {
            HandleFrame(Pending, Clock::now());
            Pending.clear();
        } else if (fds[0].revents != 0) {
            if (ReceiveIntoPending())
                HandlePending(Clock::now());
            else
                DropClient();
        }
    }
}

void DeviceSimulator::Impl::DropClient() {
    if (Client >= 0)
        close(Client);
    Client = Line = -1;
    Pending.clear();
}

bool DeviceSimulator::Impl::ReceiveIntoPending() {
    uint8_t block[ReadBlock];
    const ssize_t n = read(Line, block, sizeof block);
    if (n <= 0)
        return false;
    Pending.insert(Pending.end(), block, block + n);
    return true;
}

size_t DeviceSimulator::Impl::RequestLength() const {
    return IsModbusTcp() ? simnet::FrameLength(Pending) : SimulatedDevice::RequestLength(Pending);
}

void DeviceSimulator::Impl::HandlePending(Clock::time_point arrival) {
    for (;;) {
        const size_t length = RequestLength();
        if (length == SimulatedDevice::NoLengthYet || length == SimulatedDevice::LengthByGap ||
            Pending.size() < length)
            return;
        const Frame request(Pending.begin(), Pending.begin() + static_cast<ptrdiff_t>(length));
        Pending.erase(Pending.begin(), Pending.begin() + static_cast<ptrdiff_t>(length));
        HandleFrame(request, arrival);
    }
}

void DeviceSimulator::Impl::HandleFrame(const Frame& frame, Clock::time_point arrival) {
    uint16_t transaction = 0;
    const Frame request = IsModbusTcp() ? simnet::RtuRequestOf(frame, transaction) : frame;
    SimulatedDevice* device = DeviceAt(request);
    NoteClientLine();
    // A frame with a bad CRC gets no answer, as on a real line; the client tries again. A
    // device that does not understand the line hears noise, and says nothing to it either;
    // the adapter still hears its own request.
    auto reply = !rtu::HasValidCrc(request) || !LineMatches() ? std::nullopt
                 : device != nullptr                          ? device->Receive(request)
                                                              : GatewayReply(request);
    using Delivery = SimulatedDevice::Delivery;
    if (Echo && !IsModbusTcp())
        SendEcho(request, reply && reply->How == Delivery::Collision);
    if (!reply || reply->How == Delivery::Collision ||
        (reply->How == Delivery::Late && WaitForStop(LateAnswerDelay)))
        return;
    const size_t onLine = request.size() + reply->Answer.size();
    if (IsModbusTcp()) {
        const bool other = reply->How == Delivery::OtherTransaction;
        reply->Answer =
            simnet::ModbusTcpAnswerOf(reply->Answer, other ? transaction ^ OtherTransaction : transaction);
    }
    if (reply->How == Delivery::HangUp) {
        HangUp(reply->Answer);
        return;
    }
    WaitForLine(onLine, arrival);
    // Counted before the answer goes out: a client that has its answer sees it counted.
    if (device != nullptr)
        device->Count(request);
    Deliver(reply->Answer);
}

SimulatedDevice* DeviceSimulator::Impl::DeviceAt(const Frame& request) const {
    for (const auto& device : Devices) {
        if (request.size() >= 2 && request[0] == device->Unit())
            return device.get();
    }
    return nullptr;
}

// A gateway answers for a unit it has no path to, or that never answered it; a broadcast
// gets no answer from anyone.
std::optional<SimulatedDevice::Reply> DeviceSimulator::Impl::GatewayReply(const Frame& request) const {
    const uint8_t code = GatewayException;
    if (code == 0 || request.size() < 2 || request[0] == 0)
        return std::nullopt;
    Frame answer{request[0], static_cast<uint8_t>(request[1] | rtu::ExceptionFlag), code, 0, 0};
    rtu::AppendCrc(answer.data(), 3);
    return SimulatedDevice::Reply{std::move(answer)};
}

// The client's line settings, read from the terminal the two sides share.
bool DeviceSimulator::Impl::LineMatches() const {
    const int speed = LineBitsPerSecond;
    const int stopBits = LineStopBits;
    termios tio{};
    if (Network || (speed == 0 && stopBits == 0) || tcgetattr(Slave, &tio) != 0)
        return true;
    const bool speedMatches = speed == 0 || BitsPerSecondOfCode(cfgetospeed(&tio)) == speed;
    const bool stopBitsMatch = stopBits == 0 || ((tio.c_cflag & CSTOPB) != 0) == (stopBits == 2);
    return speedMatches && stopBitsMatch;
}

void DeviceSimulator::Impl::NoteClientLine() {
    termios tio{};
    if (Network || tcgetattr(Slave, &tio) != 0)
        return;
    const ClientLine line{BitsPerSecondOfCode(cfgetospeed(&tio)), (tio.c_iflag & INPCK) != 0,
                          (tio.c_cflag & PARODD) != 0, (tio.c_cflag & CSTOPB) != 0};
    const std::lock_guard lock(ClientLineLock);
    LastClientLine = line;
}

// The adapter hears the request as it goes out; a collision changes what it hears.
void DeviceSimulator::Impl::SendEcho(Frame echo, bool garbled) {
    if (garbled)
        echo[echo.size() / 2] ^= 0x5A;
    (void)!write(Line, echo.data(), echo.size());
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
        (void)!write(Line, answer.data() + at, size);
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

// What a pulled USB adapter looks like from the host: the line goes away mid-answer. Over TCP,
// the gateway's connection is reset; the next client is served.
void DeviceSimulator::Impl::HangUp(const Frame& answer) {
    (void)!write(Line, answer.data(), answer.size() / 2);
    if (Network) {
        simnet::Reset(Client);
        Client = Line = -1;
        Pending.clear();
        return;
    }
    Line = -1;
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
    const auto lineTime = LineTime(characters, pace, BitsPerCharacter);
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
