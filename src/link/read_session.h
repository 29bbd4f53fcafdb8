#pragma once

// The bulk reads: chunks of device memory through the memory window, in one port session,
// with retries, a live progress display, statistics and a cancel that is taken at once.
// A read session is asked for its runs one at a time, for a reader that learns from what
// it has read where to read next (the decodings following the image's own pointers);
// ReadRanges hands it its runs all at once.

#include <cstdint>
#include <span>
#include <string_view>

#include "link_fault.h"
#include "link_stats.h"
#include "mbus.h"

// How a bulk read ended.
struct sReadOutcome {
    // 0 when the read went through all it was asked, was cancelled or stopped; otherwise
    // the failure's code, or that of a port that did not open (5 when not connected).
    int Result = ResultOk;
    // The operator or the interrupt asked the read to stop.
    bool Cancelled = false;
    // The operator ended the read with the stop its display offered (IProgress::OfferStop);
    // Cancelled is then true as well.
    bool Stopped = false;
    // The chunks stored, counted along the runs in order: they are the first ones of the
    // runs; the rest were not touched.
    int64_t ChunksStored = 0;
    // Exchanges, retries by cause and answer times.
    sLinkStats Stats;
};

class TReadSession : private IExchangeWatch {
  public:
    // Opens the port and shows the bus's display with `progressText`, unless the link is not
    // connected or the port will not open (End() then gives the code). The gauge shows the
    // chunks stored out of `expectedChunks`, and stays at 99 % should more come. A read that
    // continues one which stopped names the `heldChunks` it already has: the gauge counts
    // them as done, so it goes on from where the earlier read stopped instead of from 0.
    TReadSession(TMBus& bus, std::u16string_view progressText, int64_t expectedChunks,
                 int64_t heldChunks = 0);
    // Ends the read if End() was not called.
    ~TReadSession() override;
    TReadSession(const TReadSession&) = delete;
    TReadSession& operator=(const TReadSession&) = delete;

    // Reads `run` chunk by chunk; how many of its chunks were stored: all of them, unless
    // the read ended on the way (a chunk that failed its retries, a port that went away, a
    // cancel or a stop). An ended read reads nothing more. A failing chunk is retried four
    // times, 500 ms apart; a port that went away ends the read at once with 7.
    int32_t Read(const sChunkRun& run);
    bool Ended() const { return OpenResult != ResultOk || Fault != LinkFault::None; }
    // From here on the gauge counts towards the chunks stored so far and `chunks` more: for a
    // reader that learns on the way how much it will read.
    void ExpectMore(int64_t chunks);
    // The display offers to stop the read here (IProgress::OfferStop).
    void OfferStop(std::u16string_view text);
    // Closes the display and the port; the read's result code (sReadOutcome::Result).
    int End();
    // How the read ended: whole once End() was called.
    sReadOutcome Outcome() const;

  private:
    LinkFault ReadChunkWithRetries(int64_t memoryAddress, uint8_t* dest);
    bool PauseBeforeRetry();
    // Lets the operator act and updates the gauge; false when a cancel was requested.
    bool ContinueAt(int64_t chunk, int64_t total);
    // The operator's cancel, or the stop the display offered; the interrupt is apart.
    bool EndRequested() const;
    // Lets the progress display stay live while the line keeps us waiting; false when a
    // cancel was requested.
    bool KeepAlive();
    bool InterruptRaised() const;
    void ShowGauge();

    void ExchangeStarted() override { Stats.CountExchange(); }
    void AnswerTook(std::chrono::steady_clock::duration took) override { Stats.CountAnswerTime(took); }
    bool KeepWaiting() override { return KeepAlive(); }

    TMBus& Bus;
    IProgress* const Progress;
    int64_t Expected;
    int64_t Held;
    int OpenResult = ResultOk;
    LinkFault Fault = LinkFault::None;
    bool Finished = false;
    bool StopOffered = false;
    bool Cancelled = false;
    bool Stopped = false;
    int64_t ChunksStored = 0;
    int Result = ResultOk;
    TLinkStatsRecorder Stats;
};

// Several runs in one read session and one progress display, in the order given.
sReadOutcome ReadRanges(TMBus& bus, std::span<const sChunkRun> runs, std::u16string_view progressText);
// `count` chunks from `start` into `dest` (filled from its beginning).
sReadOutcome ReadRange(TMBus& bus, int32_t start, uint8_t* dest, int32_t count,
                       std::u16string_view progressText = {});
