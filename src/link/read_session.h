#pragma once

// A bulk read asked for one run at a time, for a reader that learns from what it has read
// where to read next (the decodings following the image's own pointers). From construction
// to End() the port stays open and the progress display shown, with the retries, cancel,
// statistics and trace of TMBus::ReadRanges, which is built on it.

#include <cstdint>
#include <string_view>

#include "link_fault.h"
#include "mbus.h"

class TReadSession {
  public:
    // Opens the port and shows the display with `progressText`, unless the link is not
    // connected or the port will not open (End() then gives the code). The gauge shows the
    // chunks stored out of `expectedChunks`, and stays at 99 % should more come. A read that
    // continues one which stopped names the `heldChunks` it already has: the gauge counts
    // them as done, so it goes on from where the earlier read stopped instead of from 0.
    TReadSession(TMBus& bus, std::u16string_view progressText, int64_t expectedChunks,
                 int64_t heldChunks = 0);
    // Ends the read if End() was not called.
    ~TReadSession();
    TReadSession(const TReadSession&) = delete;
    TReadSession& operator=(const TReadSession&) = delete;

    // Reads `run` chunk by chunk; how many of its chunks were stored: all of them, unless
    // the read ended on the way (a chunk that failed its retries, a port that went away, a
    // cancel or a stop). An ended read reads nothing more.
    int32_t Read(const sChunkRun& run);
    bool Ended() const { return OpenResult != ResultOk || Fault != LinkFault::None; }
    // From here on the gauge counts towards the chunks stored so far and `chunks` more: for a
    // reader that learns on the way how much it will read.
    void ExpectMore(int64_t chunks);
    // The display offers to stop the read here (IProgress::OfferStop).
    void OfferStop(std::u16string_view text);
    // Closes the display and the port. The read's result code: 0 when it went through all
    // it was asked, was cancelled or stopped; otherwise the failure's code, or that of a port
    // that did not open (5 when not connected).
    int End();

  private:
    void ShowGauge();

    TMBus& Bus;
    int64_t Expected;
    int64_t Held;
    int OpenResult = ResultOk;
    LinkFault Fault = LinkFault::None;
    bool Finished = false;
    int Result = ResultOk;
};
