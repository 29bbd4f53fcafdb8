// The bulk reads: chunks of device memory through the memory window, in one port session,
// with retries, a live progress display and a cancel that is taken at once. A read session
// does the work; ReadRanges hands it its runs all at once.

#include <algorithm>

#include "link_interrupt.h"
#include "mbus.h"
#include "read_session.h"

namespace {

using Clock = ILinkTransport::Clock;

constexpr int MaxRetries = 4;
constexpr auto RetryPause = std::chrono::milliseconds(500);
// The progress display gets a turn this often during a retry pause.
constexpr auto PauseSlice = std::chrono::milliseconds(50);

constexpr int64_t FullPercent = 100;
constexpr int64_t LastGaugePercent = 99; // 100 only once the read is done, and then it closes

int GaugePercent(int64_t chunk, int64_t total) {
    return static_cast<int>(std::min(total > 0 ? chunk * FullPercent / total : 0, LastGaugePercent));
}

bool WorthRetrying(LinkFault fault) {
    return fault != LinkFault::None && fault != LinkFault::PortLost && fault != LinkFault::Cancelled;
}

} // namespace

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
    int64_t total = 0;
    for (const sChunkRun& run : runs)
        total += std::max(run.Count, 0);
    TReadSession session(*this, progressText, total);
    for (const sChunkRun& run : runs) {
        if (session.Read(run) < run.Count)
            break;
    }
    return session.End();
}

// Every way out of a bulk read closes the progress display and the port.
int TMBus::EndRead(LinkFault fault) {
    CloseProgress();
    NoteFault(fault);
    Cancelled = fault == LinkFault::Cancelled;
    Stopped = Cancelled && StopOffered && Progress != nullptr && Progress->StopRequested() &&
              !Progress->CancelRequested() && !InterruptRaised();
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
        Progress->SetPercent(GaugePercent(chunk, total));
        if (EndRequested())
            return false;
    }
    return !InterruptRaised();
}

bool TMBus::EndRequested() const {
    return Progress->CancelRequested() || (StopOffered && Progress->StopRequested());
}

void TMBus::CloseProgress() {
    if (Progress != nullptr)
        Progress->Close();
}

TReadSession::TReadSession(TMBus& bus, std::u16string_view progressText, int64_t expectedChunks,
                           int64_t heldChunks)
    : Bus(bus), Expected(expectedChunks), Held(std::max<int64_t>(heldChunks, 0)) {
    Bus.Cancelled = false;
    Bus.Stopped = false;
    Bus.StopOffered = false;
    Bus.ChunksStored = 0;
    Bus.PortError.clear(); // what an earlier operation left says nothing of this one
    Bus.Stats.Start(static_cast<size_t>(2 * std::max<int64_t>(expectedChunks, 0)));
    if (!Bus.PortSettings.Connected) {
        OpenResult = ResultNotConnected;
        return;
    }
    OpenResult = Bus.OpenForRead();
    if (OpenResult != ResultOk)
        return;
    Bus.ShowProgress(progressText);
    Bus.InBulkRead = true;
    // Before the display gets its first turn, so that it never shows 0 for a read that
    // goes on from part-way.
    if (Held > 0)
        ShowGauge();
}

void TReadSession::ShowGauge() {
    if (Bus.Progress != nullptr)
        Bus.Progress->SetPercent(GaugePercent(Held + Bus.ChunksStored, Held + Expected));
}

TReadSession::~TReadSession() {
    End();
}

int32_t TReadSession::Read(const sChunkRun& run) {
    int32_t stored = 0;
    for (; stored < run.Count && !Ended(); ++stored) {
        if (!Bus.ContinueAt(Held + Bus.ChunksStored, Held + Expected)) {
            Fault = LinkFault::Cancelled;
            break;
        }
        Fault = Bus.ReadChunkWithRetries(int64_t{run.Start} + int64_t{MemoryWindowBytes} * stored,
                                         run.Dest + static_cast<size_t>(MemoryWindowBytes) * stored);
        if (Fault != LinkFault::None)
            break;
        ++Bus.ChunksStored;
    }
    return stored;
}

void TReadSession::ExpectMore(int64_t chunks) {
    Expected = Bus.ChunksStored + std::max<int64_t>(chunks, 0);
}

void TReadSession::OfferStop(std::u16string_view text) {
    if (Ended() || Bus.Progress == nullptr)
        return;
    Bus.StopOffered = true;
    Bus.Progress->OfferStop(text);
}

int TReadSession::End() {
    if (Finished)
        return Result;
    Finished = true;
    if (OpenResult != ResultOk) {
        Result = OpenResult;
        return Result;
    }
    Bus.InBulkRead = false;
    Result = Bus.EndRead(Fault);
    return Result;
}
