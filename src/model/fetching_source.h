#pragma once

#include <chrono>

#include "image_source.h"

struct sPartialImage;
class TReadSession;
class IImageReadObserver;

// Tells an observer of the chunks a whole-image read has stored so far, every
// KeepReadInterval (IImageReadObserver::ChunksStoredSoFar); the read calls Stored() each
// time it has stored some.
class TStoredChunksNotice {
  public:
    using Clock = std::chrono::steady_clock;
    TStoredChunksNotice(IImageReadObserver* observer, const sPartialImage& partial)
        : Observer(observer), Partial(partial), Last(Clock::now()) {}
    void Stored();

  private:
    IImageReadObserver* Observer;
    const sPartialImage& Partial;
    Clock::time_point Last;
};

// The image as a read from the device brings it: a chunk the decodings reach that the
// partial image lacks is read at once through the session, stored in its place and marked
// in the map, so that each chunk is read once and only those the decodings touch. Once a
// chunk could not be had (a failure, a cancel, a stop) it gives nothing more, so a decoding
// under way runs out at once; what it decoded then is not to be kept. When it `SizesGauge`
// (a read of the decodings alone, whose length nobody knows beforehand), the progress display
// counts towards what the journal still needs once the journal's counters are in.
class TFetchingImageSource final : public IImageSource {
  public:
    TFetchingImageSource(TReadSession& session, sPartialImage& partial, bool sizesGauge,
                         TStoredChunksNotice* notice = nullptr)
        : Session(session), Partial(partial), SizesGauge(sizesGauge), Notice(notice) {}

    const uint8_t* Bytes(uint32_t offset, uint32_t size) override;
    void WillRead(uint32_t offset, uint32_t size) override;
    bool BrokeOff() const { return Broken; }

  private:
    bool FetchMissing(int32_t firstChunk, int32_t lastChunk);

    TReadSession& Session;
    sPartialImage& Partial;
    const bool SizesGauge;
    TStoredChunksNotice* Notice;
    bool Broken = false;
};
