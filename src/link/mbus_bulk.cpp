// The bulk reads: chunks of device memory through the memory window, in one port session,
// with retries, a live progress display and a cancel that is taken at once.

#include <algorithm>

#include "link_interrupt.h"
#include "mbus.h"

namespace {

using Clock = ILinkTransport::Clock;

constexpr int MaxRetries = 4;
constexpr auto RetryPause = std::chrono::milliseconds(500);
// The progress display gets a turn this often during a retry pause.
constexpr auto PauseSlice = std::chrono::milliseconds(50);

bool WorthRetrying(LinkFault fault) {
    return fault != LinkFault::None && fault != LinkFault::PortLost && fault != LinkFault::Cancelled;
}

} // namespace

int TMBus::ReadImage(uint8_t* dest) {
    return ReadRange(0, dest, ImageChunks, ImageReadText);
}

int TMBus::ReadRange(int32_t start, uint8_t* dest, int32_t count) {
    return ReadRange(start, dest, count, RangeReadText);
}

int TMBus::ReadRange(int32_t start, uint8_t* dest, int32_t count, std::u16string_view text) {
    const sChunkRun run{start, dest, count};
    return ReadRanges({&run, 1}, text);
}

int TMBus::OpenForRead() {
    // A re-plugged adapter may come back as another ttyUSBn; its stable name finds it.
    const std::string& name =
        PortSettings.StableName.empty() ? PortSettings.PortName : PortSettings.StableName;
    const int opened =
        OpenPort(name, PortSettings.SpeedIndex, PortSettings.ParityIndex, PortSettings.StopBitsIndex);
    if (opened != ResultOk)
        return opened;
    if (!Transport->Purge()) {
        ClosePort();
        return ResultOpenError;
    }
    Echo = PortSettings.EchoOn ? EchoHandling::On : EchoHandling::Off;
    return ResultOk;
}

int TMBus::ReadRanges(std::span<const sChunkRun> runs, std::u16string_view progressText) {
    Cancelled = false;
    ChunksStored = 0;
    PortError.clear(); // what an earlier operation left says nothing of this one
    int64_t total = 0;
    for (const sChunkRun& run : runs)
        total += std::max(run.Count, 0);
    Stats.Start(static_cast<size_t>(2 * total));
    if (!PortSettings.Connected)
        return ResultNotConnected;
    const int opened = OpenForRead();
    if (opened != ResultOk)
        return opened;
    ShowProgress(progressText);
    InBulkRead = true;
    LinkFault fault = LinkFault::None;
    for (const sChunkRun& run : runs) {
        for (int32_t i = 0; i < run.Count && fault == LinkFault::None; ++i) {
            if (!ContinueAt(ChunksStored, total)) {
                fault = LinkFault::Cancelled;
                break;
            }
            fault = ReadChunkWithRetries(int64_t{run.Start} + int64_t{ChunkSize} * i,
                                         run.Dest + static_cast<size_t>(ChunkSize) * i);
            if (fault == LinkFault::None)
                ++ChunksStored;
        }
        if (fault != LinkFault::None)
            break;
    }
    InBulkRead = false;
    return EndRead(fault);
}

// Every way out of a bulk read closes the progress display and the port.
int TMBus::EndRead(LinkFault fault) {
    CloseProgress();
    NoteFault(fault);
    Cancelled = fault == LinkFault::Cancelled;
    if (fault == LinkFault::None || Cancelled)
        Transport->Purge();
    ClosePort();
    return Cancelled ? ResultOk : ResultOf(fault);
}

LinkFault TMBus::ReadChunkWithRetries(int64_t memoryAddress, uint8_t* dest) {
    const auto address = static_cast<int32_t>(memoryAddress);
    LinkFault fault = WindowTransaction(address, dest);
    for (int retry = 0; retry < MaxRetries && WorthRetrying(fault); ++retry) {
        Stats.CountRetry(fault);
        if (Progress != nullptr)
            Progress->SetRetries(Stats.Retries());
        if (!PauseBeforeRetry())
            return LinkFault::Cancelled;
        Transport->Purge();
        fault = WindowTransaction(address, dest);
    }
    return fault;
}

// A pause lets a device that lost track of the exchange settle before the next try; the
// display stays live through it and a cancel ends it.
bool TMBus::PauseBeforeRetry() {
    const auto end = Clock::now() + RetryPause;
    for (auto now = Clock::now(); now < end; now = Clock::now()) {
        if (!KeepAlive() || !PauseUnlessRaised(Interrupt, std::min(end, now + PauseSlice)))
            return false;
    }
    return KeepAlive();
}

void TMBus::ShowProgress(std::u16string_view text) {
    if (Progress != nullptr)
        Progress->Show(text);
}

bool TMBus::ContinueAt(int64_t chunk, int64_t total) {
    if (Progress != nullptr) {
        Progress->ProcessEvents();
        Progress->SetPercent(static_cast<int>(chunk * 100 / total));
        if (Progress->CancelRequested())
            return false;
    }
    return !InterruptRaised();
}

void TMBus::CloseProgress() {
    if (Progress != nullptr)
        Progress->Close();
}
