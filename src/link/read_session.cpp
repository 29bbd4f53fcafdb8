// The bulk reads: the session drives the port's window transactions, the retries and the
// progress display; the link does each exchange.

#include "read_session.h"

#include <algorithm>

#include "link_interrupt.h"

namespace {

using Clock = ILinkTransport::Clock;

// Four retries make at most five tries for a chunk, with 2 s of pauses between them.
constexpr int MaxRetries = 4;
constexpr auto RetryPause = std::chrono::milliseconds(500);
// The progress display gets a turn this often during a retry pause.
constexpr auto PauseSlice = std::chrono::milliseconds(50);

constexpr int64_t FullPercent = 100;
constexpr int64_t LastGaugePercent = 99; // 100 only once the read is done, and then it closes

// 3 chunks of 8 give 37, rounded down; an empty total gives 0 and a finished one stays at 99.
int GaugePercent(int64_t chunk, int64_t total) {
    return static_cast<int>(std::min(total > 0 ? chunk * FullPercent / total : 0, LastGaugePercent));
}

// A lost port or a cancel is final; other faults may pass on a second try.
bool WorthRetrying(LinkFault fault) {
    return fault != LinkFault::None && fault != LinkFault::PortLost && fault != LinkFault::Cancelled;
}

} // namespace

TReadSession::TReadSession(TMBus& bus, std::u16string_view progressText, int64_t expectedChunks,
                           int64_t heldChunks)
    : Bus(bus), Progress(bus.ProgressDisplay()), Expected(expectedChunks),
      Held(std::max<int64_t>(heldChunks, 0)) {
    Stats.Start(static_cast<size_t>(2 * std::max<int64_t>(expectedChunks, 0)));
    OpenResult = Bus.OpenForRead();
    if (OpenResult != ResultOk)
        return;
    // A read that goes on from part-way never shows 0 first.
    if (Progress != nullptr && Held > 0)
        Progress->ShowFrom(progressText, GaugePercent(Held, Held + Expected));
    else if (Progress != nullptr)
        Progress->Show(progressText);
    // Set only once the port is open; End takes it off again on the same condition.
    Bus.SetExchangeWatch(this);
}

TReadSession::~TReadSession() {
    End();
}

void TReadSession::ShowGauge() {
    if (Progress != nullptr)
        Progress->SetPercent(GaugePercent(Held + ChunksStored, Held + Expected));
}

int32_t TReadSession::Read(const sChunkRun& run) {
    int32_t stored = 0;
    for (; stored < run.Count && !Ended(); ++stored) {
        // Checked before each chunk, so a cancel leaves the chunks already stored intact and
        // counted.
        if (!ContinueAt(Held + ChunksStored, Held + Expected)) {
            Fault = LinkFault::Cancelled;
            break;
        }
        // Widened to 64 bits before multiplying, so the offset of a long run cannot overflow an
        // int.
        Fault = ReadChunkWithRetries(int64_t{run.Start} + int64_t{MemoryWindowBytes} * stored,
                                     run.Dest + static_cast<size_t>(MemoryWindowBytes) * stored);
        if (Fault != LinkFault::None)
            break;
        ++ChunksStored;
    }
    return stored;
}

// With 10 chunks stored and 30 more to come Expected becomes 40; Held is added separately by the
// gauge.
void TReadSession::ExpectMore(int64_t chunks) {
    Expected = ChunksStored + std::max<int64_t>(chunks, 0);
}

void TReadSession::OfferStop(std::u16string_view text) {
    if (Ended() || Progress == nullptr)
        return;
    StopOffered = true;
    Progress->OfferStop(text);
}

// Every way out of a read that opened the port closes the progress display and the port.
int TReadSession::End() {
    // The destructor calls End again after an explicit call; the second call only returns the
    // stored result.
    if (Finished)
        return Result;
    Finished = true;
    if (OpenResult != ResultOk) {
        Result = OpenResult;
        return Result;
    }
    Bus.SetExchangeWatch(nullptr);
    if (Progress != nullptr)
        Progress->Close();
    Cancelled = Fault == LinkFault::Cancelled;
    // A stop reaches this point as a cancel and is told apart here; a real cancel or an interrupt
    // takes precedence. The display's flags are read after its Close, so a display has to keep
    // them past it.
    Stopped = Cancelled && StopOffered && Progress != nullptr && Progress->StopRequested() &&
              !Progress->CancelRequested() && !InterruptRaised();
    Bus.EndRead(Fault);
    // A cancel is not a failure to the caller: the code is ResultOk and Cancelled tells the
    // difference.
    Result = Cancelled ? ResultOk : ResultOf(Fault);
    return Result;
}

sReadOutcome TReadSession::Outcome() const {
    return {Result, Cancelled, Stopped, ChunksStored, Stats.Summary()};
}

LinkFault TReadSession::ReadChunkWithRetries(int64_t memoryAddress, uint8_t* dest) {
    const auto address = static_cast<int32_t>(memoryAddress);
    LinkFault fault = Bus.TransactWindow(address, dest);
    for (int retry = 0; retry < MaxRetries && WorthRetrying(fault); ++retry) {
        // Counted under the fault that caused the retry, not under what the retry brings.
        Stats.CountRetry(fault);
        if (Progress != nullptr)
            Progress->SetRetries(Stats.Retries());
        if (!PauseBeforeRetry())
            return LinkFault::Cancelled;
        // Drops what is left of the failed try, so that a late answer is not taken for the next
        // one.
        Bus.DropPending();
        fault = Bus.TransactWindow(address, dest);
    }
    return fault;
}

// A pause lets a device that lost track of the exchange settle before the next try; the
// display stays live through it and a cancel ends it.
bool TReadSession::PauseBeforeRetry() {
    const auto end = Clock::now() + RetryPause;
    // Slept in slices of 50 ms, so the display gets about ten turns in the 500 ms.
    for (auto now = Clock::now(); now < end; now = Clock::now()) {
        if (!KeepAlive() || !PauseUnlessRaised(Bus.WatchedInterrupt(), std::min(end, now + PauseSlice)))
            return false;
    }
    return KeepAlive();
}

bool TReadSession::ContinueAt(int64_t chunk, int64_t total) {
    if (Progress != nullptr) {
        // Handled first, so that a press still waiting in the queue counts in the check below.
        Progress->ProcessEvents();
        Progress->SetPercent(GaugePercent(chunk, total));
        if (EndRequested())
            return false;
    }
    return !InterruptRaised();
}

// Needs a display: both callers test Progress first. A stop counts only once it has been offered.
bool TReadSession::EndRequested() const {
    return Progress->CancelRequested() || (StopOffered && Progress->StopRequested());
}

// Also reached through KeepWaiting, which the bus calls during an exchange.
bool TReadSession::KeepAlive() {
    if (Progress != nullptr) {
        Progress->ProcessEvents();
        if (EndRequested())
            return false;
    }
    return !InterruptRaised();
}

bool TReadSession::InterruptRaised() const {
    const TLinkInterrupt* interrupt = Bus.WatchedInterrupt();
    return interrupt != nullptr && interrupt->Raised();
}

sReadOutcome ReadRanges(TMBus& bus, std::span<const sChunkRun> runs, std::u16string_view progressText) {
    int64_t total = 0;
    // A negative count adds nothing to the total, and Read stores nothing for it.
    for (const sChunkRun& run : runs)
        total += std::max(run.Count, 0);
    TReadSession session(bus, progressText, total);
    for (const sChunkRun& run : runs) {
        // A short run means the session has ended, so the remaining runs are left untouched.
        if (session.Read(run) < run.Count)
            break;
    }
    // Outcome copies the fields that End fills in, so the order matters.
    session.End();
    return session.Outcome();
}

sReadOutcome ReadRange(TMBus& bus, int32_t start, uint8_t* dest, int32_t count,
                       std::u16string_view progressText) {
    const sChunkRun run{start, dest, count};
    return ReadRanges(bus, {&run, 1}, progressText);
}
