#include "device_simulator.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <termios.h>
#include <thread>
#include <time.h>
#include <unistd.h>

#include "link/rtu_frames.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t ShortRequestSize = 8;      // functions 0x01..0x06
constexpr size_t MultipleRequestHeader = 7; // functions 0x0F and 0x10, before the data
constexpr uint8_t FnWriteMultipleCoils = 0x0F;
constexpr uint8_t ExceptionIllegalFunction = 0x01;
constexpr uint8_t ExceptionIllegalAddress = 0x02;
constexpr uint8_t ExceptionDeviceFailure = 0x04;
constexpr uint16_t ProbeValue = 0x0001;
// A frame of a function whose length we cannot tell ends when the line goes quiet.
constexpr auto UnknownFrameGap = std::chrono::milliseconds(5);
constexpr auto LateAnswerDelay = std::chrono::milliseconds(800);
constexpr int64_t BitsPerCharacter = 11;
constexpr size_t ReadBlock = 512;
constexpr int DelayProbes = 16;
constexpr size_t NoLengthYet = 0;
constexpr size_t LengthByGap = static_cast<size_t>(-1);

using Frame = std::vector<uint8_t>;

size_t RequestLength(const Frame& pending) {
    if (pending.size() < 2)
        return NoLengthYet;
    const uint8_t function = pending[1];
    if (function >= 0x01 && function <= 0x06)
        return ShortRequestSize;
    if (function == FnWriteMultipleCoils || function == rtu::FnWriteMultipleRegisters)
        return pending.size() < MultipleRequestHeader ? NoLengthYet
                                                      : MultipleRequestHeader + pending[6] + rtu::CrcSize;
    return LengthByGap;
}

uint16_t RegisterAt(const Frame& frame, size_t offset) {
    return static_cast<uint16_t>(frame[offset] << 8 | frame[offset + 1]);
}

bool IsProbe(const Frame& f) {
    return f.size() == ShortRequestSize && f[1] == rtu::FnReadHoldingRegisters &&
           RegisterAt(f, 2) == rtu::ProbeRegister && RegisterAt(f, 4) == 1;
}

bool IsWindowSelect(const Frame& f) {
    return f.size() == rtu::SelectRequestSize && f[1] == rtu::FnWriteMultipleRegisters &&
           RegisterAt(f, 2) == rtu::WindowRegister && RegisterAt(f, 4) == rtu::WindowSelectRegisters &&
           f[6] == 2 * rtu::WindowSelectRegisters;
}

bool IsWindowRead(const Frame& f) {
    return f.size() == ShortRequestSize && f[1] == rtu::FnReadHoldingRegisters &&
           RegisterAt(f, 2) == rtu::WindowRegister && RegisterAt(f, 4) == rtu::WindowReadRegisters;
}

uint32_t SelectedAddress(const Frame& f) {
    return uint32_t{f[7]} | uint32_t{f[8]} << 8 | uint32_t{f[9]} << 16;
}

Frame Sealed(Frame frame) {
    frame.resize(frame.size() + rtu::CrcSize);
    rtu::AppendCrc(frame.data(), frame.size() - rtu::CrcSize);
    return frame;
}

Frame ExceptionAnswer(uint8_t address, uint8_t function, uint8_t code) {
    return Sealed({address, static_cast<uint8_t>(function | rtu::ExceptionFlag), code});
}

} // namespace

struct DeviceSimulator::Impl {
    struct WindowFailure {
        uint32_t ChunkAddress;
        int Times;
        Fault With;
    };

    std::vector<uint8_t> Memory;
    uint8_t Address;
    int Master = -1;
    int Slave = -1; // held so that clients may open and close the port at will
    int Wake = -1;
    std::string Path;
    std::thread Server;

    mutable std::mutex Lock; // everything below
    Fault CurrentFault = Fault::None;
    int FaultTimes = 0;
    std::vector<WindowFailure> WindowFailures;
    int PaceBitsPerSecond = 0;
    // The shortest time the terminal took to carry a byte from the client's side to ours.
    Clock::duration TerminalDelay{};
    uint32_t Selected = 0;
    Stats Counters;
    bool Recording = false;
    std::vector<Frame> Requests;

    Frame Pending; // bytes received that do not make a whole frame yet

    void Serve();
    bool ReceiveInto(Frame& pending);
    void HandlePending(Clock::time_point arrival);
    void HandleFrame(const Frame& request, Clock::time_point arrival);
    Frame Answer(const Frame& request);
    Fault FaultFor(const Frame& request);
    bool ApplyFault(Frame& answer, Fault fault);
    void WaitForLine(size_t characters, Clock::time_point arrival);
    void Count(const Frame& request);
    bool WaitForStop(Clock::duration duration) const;
    void MeasureTerminalDelay();
    void CloseAll();
};

DeviceSimulator::DeviceSimulator(std::vector<uint8_t> memory, int address) : impl(std::make_unique<Impl>()) {
    impl->Memory = std::move(memory);
    impl->Address = static_cast<uint8_t>(address);
}

DeviceSimulator::~DeviceSimulator() {
    Stop();
}

bool DeviceSimulator::Start(std::string* error) {
    auto fail = [&](const char* step) {
        if (error != nullptr)
            *error = std::string("pseudo-terminal: ") + step + ": " + std::strerror(errno);
        impl->CloseAll();
        return false;
    };
    if (impl->Server.joinable())
        return true;
    impl->Master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (impl->Master < 0)
        return fail("open");
    char name[128] = {};
    if (grantpt(impl->Master) != 0 || unlockpt(impl->Master) != 0 ||
        ptsname_r(impl->Master, name, sizeof name) != 0)
        return fail("unlock");
    impl->Path = name;
    impl->Slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (impl->Slave < 0)
        return fail(name);
    // Raw from the start, so a client that opens the port sees no echo and no line editing.
    termios tio{};
    if (tcgetattr(impl->Slave, &tio) != 0)
        return fail("settings");
    cfmakeraw(&tio);
    tio.c_iflag &= ~(IXON | IXOFF);
    if (tcsetattr(impl->Slave, TCSANOW, &tio) != 0)
        return fail("settings");
    if (fcntl(impl->Master, F_SETFL, O_NONBLOCK) != 0)
        return fail("non-blocking");
    impl->MeasureTerminalDelay();
    impl->Wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (impl->Wake < 0)
        return fail("eventfd");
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
    std::lock_guard guard(impl->Lock);
    impl->CurrentFault = fault;
    impl->FaultTimes = fault == Fault::None ? 0 : times;
}

void DeviceSimulator::FailWindowAt(uint32_t chunkAddress, int times, Fault fault) {
    std::lock_guard guard(impl->Lock);
    impl->WindowFailures.push_back({chunkAddress, times, fault});
}

void DeviceSimulator::SetPacing(int bitsPerSecond) {
    std::lock_guard guard(impl->Lock);
    impl->PaceBitsPerSecond = std::max(bitsPerSecond, 0);
}

void DeviceSimulator::WriteMemory(uint32_t offset, const std::vector<uint8_t>& bytes) {
    std::lock_guard guard(impl->Lock);
    if (impl->Memory.size() < offset + bytes.size())
        impl->Memory.resize(offset + bytes.size());
    std::copy(bytes.begin(), bytes.end(), impl->Memory.begin() + offset);
}

DeviceSimulator::Stats DeviceSimulator::GetStats() const {
    std::lock_guard guard(impl->Lock);
    return impl->Counters;
}

void DeviceSimulator::ResetStats() {
    std::lock_guard guard(impl->Lock);
    impl->Counters = Stats{};
    impl->Requests.clear();
}

void DeviceSimulator::SetRecording(bool on) {
    std::lock_guard guard(impl->Lock);
    impl->Recording = on;
}

std::vector<std::vector<uint8_t>> DeviceSimulator::RecordedRequests() const {
    std::lock_guard guard(impl->Lock);
    return impl->Requests;
}

void DeviceSimulator::Impl::CloseAll() {
    for (int* fd : {&Master, &Slave, &Wake}) {
        if (*fd >= 0)
            close(*fd);
        *fd = -1;
    }
}

void DeviceSimulator::Impl::Serve() {
    // Paced answers sleep to the microsecond; the default slack would add 50 us each.
    prctl(PR_SET_TIMERSLACK, 1UL);
    for (;;) {
        pollfd fds[2] = {{Master, POLLIN, 0}, {Wake, POLLIN, 0}};
        const bool awaitingGap = !Pending.empty() && RequestLength(Pending) == LengthByGap;
        const int timeoutMs = awaitingGap ? static_cast<int>(UnknownFrameGap.count()) : -1;
        const int ready = poll(fds, 2, timeoutMs);
        if (ready < 0 && errno != EINTR)
            return;
        if (fds[1].revents != 0)
            return;
        if (ready == 0 && awaitingGap) {
            HandleFrame(Pending, Clock::now());
            Pending.clear();
            continue;
        }
        if ((fds[0].revents & POLLIN) != 0 && ReceiveInto(Pending))
            HandlePending(Clock::now());
        else if (fds[0].revents != 0 && WaitForStop(UnknownFrameGap))
            return; // no client side open for now: do not spin
    }
}

bool DeviceSimulator::Impl::ReceiveInto(Frame& pending) {
    uint8_t block[ReadBlock];
    const ssize_t n = read(Master, block, sizeof block);
    if (n <= 0)
        return false;
    pending.insert(pending.end(), block, block + n);
    return true;
}

void DeviceSimulator::Impl::HandlePending(Clock::time_point arrival) {
    for (;;) {
        const size_t length = RequestLength(Pending);
        if (length == NoLengthYet || length == LengthByGap || Pending.size() < length)
            return;
        const Frame request(Pending.begin(), Pending.begin() + static_cast<ptrdiff_t>(length));
        Pending.erase(Pending.begin(), Pending.begin() + static_cast<ptrdiff_t>(length));
        HandleFrame(request, arrival);
    }
}

void DeviceSimulator::Impl::HandleFrame(const Frame& request, Clock::time_point arrival) {
    if (!rtu::HasValidCrc(request)) {
        Pending.clear(); // out of step with the client: start again at the next frame
        return;
    }
    if (request[0] != Address)
        return; // another device's, or a broadcast, which gets no answer
    Frame answer;
    Fault fault;
    {
        std::lock_guard guard(Lock);
        if (Recording)
            Requests.push_back(request);
        fault = FaultFor(request);
        answer = Answer(request);
    }
    if (!ApplyFault(answer, fault))
        return;
    WaitForLine(request.size() + answer.size(), arrival);
    // Counted before the answer goes out: a client that has its answer sees it counted.
    Count(request);
    // A client that does not read loses what does not fit, as on a real line.
    (void)!write(Master, answer.data(), answer.size());
}

void DeviceSimulator::Impl::Count(const Frame& request) {
    std::lock_guard guard(Lock);
    ++Counters.Transactions;
    if (IsProbe(request))
        ++Counters.Probes;
    else if (IsWindowSelect(request))
        ++Counters.WindowWrites;
    else if (IsWindowRead(request))
        ++Counters.WindowReads;
}

DeviceSimulator::Fault DeviceSimulator::Impl::FaultFor(const Frame& request) {
    if (IsWindowSelect(request)) {
        for (WindowFailure& failure : WindowFailures) {
            if (failure.ChunkAddress == SelectedAddress(request) && failure.Times > 0) {
                --failure.Times;
                return failure.With;
            }
        }
    }
    if (FaultTimes == 0)
        return Fault::None;
    if (FaultTimes > 0)
        --FaultTimes;
    return CurrentFault;
}

Frame DeviceSimulator::Impl::Answer(const Frame& request) {
    if (IsProbe(request))
        return Sealed({Address, rtu::FnReadHoldingRegisters, 2, ProbeValue >> 8, ProbeValue & 0xFF});
    if (IsWindowSelect(request)) {
        Selected = SelectedAddress(request);
        Counters.SelectedAddresses.push_back(Selected);
        return Sealed(Frame(request.begin(), request.begin() + 6));
    }
    if (IsWindowRead(request)) {
        Frame answer{Address, rtu::FnReadHoldingRegisters, rtu::WindowDataBytes};
        for (size_t i = 0; i < rtu::WindowDataBytes; ++i)
            answer.push_back(Selected + i < Memory.size() ? Memory[Selected + i] : 0);
        return Sealed(std::move(answer));
    }
    const bool knownFunction = RequestLength(request) != LengthByGap;
    return ExceptionAnswer(Address, request[1],
                           knownFunction ? ExceptionIllegalAddress : ExceptionIllegalFunction);
}

bool DeviceSimulator::Impl::ApplyFault(Frame& answer, Fault fault) {
    switch (fault) {
    case Fault::None:
        break;
    case Fault::NoAnswer:
        return false;
    case Fault::BadCrc:
        answer.back() ^= 0xFF;
        break;
    case Fault::WrongAddress:
        answer[0] = static_cast<uint8_t>(Address + 1);
        answer = Sealed(Frame(answer.begin(), answer.end() - rtu::CrcSize));
        break;
    case Fault::Exception:
        answer = ExceptionAnswer(Address, answer[1] & ~rtu::ExceptionFlag, ExceptionDeviceFailure);
        break;
    case Fault::ShortAnswer:
        answer.resize(answer.size() - rtu::CrcSize);
        break;
    case Fault::LateAnswer:
        return !WaitForStop(LateAnswerDelay);
    }
    return true;
}

// With pacing on, the answer is complete when the request and the answer would have
// taken their time on the line.
void DeviceSimulator::Impl::WaitForLine(size_t characters, Clock::time_point arrival) {
    int pace = 0;
    {
        std::lock_guard guard(Lock);
        pace = PaceBitsPerSecond;
    }
    if (pace <= 0)
        return;
    const auto lineTime =
        std::chrono::nanoseconds(static_cast<int64_t>(characters) * BitsPerCharacter * 1'000'000'000 / pace);
    const auto due = std::chrono::duration_cast<std::chrono::nanoseconds>(
        (arrival - TerminalDelay + lineTime).time_since_epoch());
    const timespec at{static_cast<time_t>(due.count() / 1'000'000'000),
                      static_cast<long>(due.count() % 1'000'000'000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
    }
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
        if (poll(&master, 1, 1000) != 1 || read(Master, &received, 1) != 1)
            break;
        shortest = std::min(shortest, Clock::now() - sent);
    }
    TerminalDelay = shortest == Clock::duration::max() ? Clock::duration{} : shortest;
}

bool DeviceSimulator::Impl::WaitForStop(Clock::duration duration) const {
    pollfd wake{Wake, POLLIN, 0};
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
    return poll(&wake, 1, static_cast<int>(ms)) > 0;
}
