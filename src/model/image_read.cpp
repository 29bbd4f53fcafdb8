// The reads from the device. A whole image is read journal first: phase 1 reads exactly
// the chunks the configuration and journal decodings touch, fetched as the decodings reach
// them, and decodes both; phase 2 reads the rest. All of it in one port session, into a
// partial image that becomes the image held only once it is whole.

#include "image_read.h"

#include <algorithm>

#include "fetching_source.h"
#include "link/read_session.h"
#include "partial_image.h"

TImageReader::TImageReader() = default;
TImageReader::~TImageReader() = default;

void TImageReader::StartNewRead(int32_t address) {
    Pending = std::make_unique<sPartialImage>();
    Pending->Address = address;
}

bool TImageReader::ContinuesFrom(int32_t address) const {
    return Pending && Pending->Address == address;
}

void TImageReader::AdoptPendingImage(std::unique_ptr<sPartialImage> partial) {
    Pending = std::move(partial);
}

bool TImageReader::CanResumeImage() const {
    return Pending && Pending->Map.Count() > 0;
}

std::unique_ptr<sPartialImage> TImageReader::TakeWholeImage() {
    return Pending && Pending->Map.Complete() ? std::move(Pending) : nullptr;
}

sImageReadResult TImageReader::ReadImage(TMBus& bus, ReadExtent extent, IReadHandOver& handOver,
                                     IImageReadObserver* observer) {
    if (!Pending)
        StartNewRead(bus.Port().Address);
    if (Pending->Map.Count() == 0)
        Pending->Address = bus.Port().Address;
    ResumeCheck = {};
    sImageReadResult outcome = ReadInPhases(bus, extent, handOver, observer);
    outcome.Whole = outcome.Session.Result == ResultOk && !outcome.Session.Cancelled && outcome.Decoded &&
                    !ResumeCheck.OtherDevice && Pending->Map.Complete();
    return outcome;
}

sImageReadResult TImageReader::ReadInPhases(TMBus& bus, ReadExtent extent, IReadHandOver& handOver,
                                        IImageReadObserver* observer) {
    sImageReadResult outcome;
    // What was kept may be out of date: the device logged on meanwhile, or is another one.
    // A whole read kept (its save failed) is one moment of one device: nothing to compare.
    if (extent == ReadExtent::Whole && Pending->Map.Count() > 0 && !Pending->Map.Complete()) {
        outcome.Session = CheckKeptChunks(bus, *Pending, ResumeCheck);
        if (outcome.Session.Result != ResultOk || outcome.Session.Cancelled || ResumeCheck.OtherDevice)
            return outcome;
    }
    const int32_t missing = ImageChunks - Pending->Map.Count();
    const std::u16string_view text = extent == ReadExtent::Decodings ? DecodingsReadText
                                     : ResumeCheck.JournalChanged    ? JournalChangedText
                                                                     : ImageReadText;
    TReadSession session(bus, text, missing, Pending->Map.Count());
    TStoredChunksNotice notice(extent == ReadExtent::Whole ? observer : nullptr, *Pending);
    if (!session.Ended()) {
        outcome.Decoded = DecodeFromDevice(session, extent, handOver, notice);
        if (outcome.Decoded && extent == ReadExtent::Whole) {
            session.OfferStop(JournalInText);
            ReadRest(session, notice);
        }
    }
    session.End();
    outcome.Session = session.Outcome();
    return outcome;
}

// Phase 1: the decodings run on the image as the device gives it, chunk by chunk, into a
// model of the read's own; what they decoded from part of the chunks is never handed over.
bool TImageReader::DecodeFromDevice(TReadSession& session, ReadExtent extent, IReadHandOver& handOver,
                                    TStoredChunksNotice& notice) {
    TFetchingImageSource source(session, *Pending, extent == ReadExtent::Decodings, &notice);
    const auto decoded = std::make_unique<TUdz>();
    decoded->DecodeConfigAndLog(source);
    if (source.BrokeOff())
        return false;
    handOver.DecodingsIn(*decoded, std::span<const uint8_t, ImageSize>(Pending->Image));
    return true;
}

// Phase 2: the chunks no decoding needed, in address order, a slice at a time so that the
// observer hears of them as they come.
void TImageReader::ReadRest(TReadSession& session, TStoredChunksNotice& notice) {
    constexpr int32_t SliceChunks = 32;
    for (const sChunkRun& run : MissingChunkRuns(*Pending)) {
        for (int32_t done = 0; done < run.Count; done += SliceChunks) {
            const sChunkRun slice{run.Start + done * ChunkSize,
                                  run.Dest + static_cast<size_t>(done) * ChunkSize,
                                  std::min(SliceChunks, run.Count - done)};
            const int32_t stored = session.Read(slice);
            MarkStoredChunks(Pending->Map, {&slice, 1}, stored);
            notice.Stored();
            if (stored < slice.Count)
                return;
        }
    }
}

void TImageReader::StartLogAreaRead(int32_t address, uint32_t imageChanges) {
    PendingLogArea = std::make_unique<sLogAreaRead>();
    PendingLogArea->Address = address;
    PendingLogArea->ImageChanges = imageChanges;
}

// Only for the image held and the device the chunks came from.
bool TImageReader::CanResumeLogArea(int32_t address, uint32_t imageChanges) const {
    return PendingLogArea && PendingLogArea->Stored > 0 && PendingLogArea->ImageChanges == imageChanges &&
           PendingLogArea->Address == address;
}

// The counters are renewed with the records; without them a later fetch would never show
// the events logged since the first one. Both in one port session, from the first chunk
// not yet arrived; the gauge counts those that had.
sReadOutcome TImageReader::ReadLogArea(TMBus& bus) {
    sLogAreaRead& read = *PendingLogArea;
    TReadSession session(bus, RangeReadText, sLogAreaRead::Chunks - read.Stored, read.Stored);
    if (read.Stored == 0)
        read.Stored += session.Read({LogCounterA, read.Counters.data(), 1});
    if (read.Stored > 0 && !session.Ended()) {
        const int32_t records = read.Stored - 1;
        const size_t offset = static_cast<size_t>(records) * ChunkSize;
        read.Stored += session.Read({LogRecordArea + static_cast<int32_t>(offset),
                                     read.Records.data() + offset, LogRecordAreaChunks - records});
    }
    session.End();
    return session.Outcome();
}
