// The model's reads from the device. A whole image is read journal first: phase 1 reads
// exactly the chunks the configuration and journal decodings touch, fetched as the
// decodings reach them, and decodes both; phase 2 reads the rest. All of it in one port
// session, into a partial image that becomes the image held only once it is whole.

#include <algorithm>
#include <array>
#include <vector>

#include "fetching_source.h"
#include "image_read.h"
#include "link/read_session.h"
#include "partial_image.h"
#include "udz.h"

// What the decodings were before a read, to go back to when it does not finish.
struct TUdz::sDecodings {
    std::array<sUDZNode, MaxBlocks> Nodes;
    std::array<uint8_t, MaxBlocks> AddressMap;
    sLog Log;
    bool UnfinishedRead = false;
};

template <typename Read> int TUdz::RunRead(Read&& read) {
    if (!Link)
        return ResultNotConnected;
    // Cleared on every way out, an exception from the progress display included.
    struct ReadingFlag {
        bool& Flag;
        explicit ReadingFlag(bool& flag) : Flag(flag) { Flag = true; }
        ~ReadingFlag() { Flag = false; }
    } reading(Reading);
    return read();
}

bool TUdz::FetchImage() {
    if (Reading)
        return false;
    StartNewRead();
    return ReadPendingImage(ReadExtent::Whole);
}

bool TUdz::FetchDecodings() {
    if (Reading)
        return false;
    StartNewRead();
    return ReadPendingImage(ReadExtent::Decodings);
}

bool TUdz::ResumeImage() {
    if (Reading)
        return false;
    if (!Pending || !Link || Pending->Address != Link->Port().Address)
        StartNewRead();
    return ReadPendingImage(ReadExtent::Whole);
}

bool TUdz::CanResumeImage() const {
    return Pending && Pending->Map.Count() > 0;
}

void TUdz::AdoptPendingImage(std::unique_ptr<sPartialImage> partial) {
    ForgetUnfinishedRead();
    Pending = std::move(partial);
}

void TUdz::StartNewRead() {
    ForgetUnfinishedRead();
    Pending = std::make_unique<sPartialImage>();
}

// The decodings of a read about to be replaced go back to those of the image held.
void TUdz::ForgetUnfinishedRead() {
    if (!UnfinishedReadDecoded)
        return;
    UnfinishedReadDecoded = false;
    DecodeConfig();
    if (!DecodeLog()) {
        Journal.Count = 0;
        std::fill(Journal.Records.begin(), Journal.Records.end(), sLogRecord{});
    }
    ++Changes;
}

bool TUdz::ReadPendingImage(ReadExtent extent) {
    if (Link == nullptr) {
        ReportDeviceError(ResultNotConnected);
        return false;
    }
    if (Pending->Map.Count() == 0)
        Pending->Address = Link->Port().Address;
    const std::unique_ptr<sDecodings> before = SaveDecodings();
    sReadPhases phases;
    ResumeCheck = {};
    int code = ResultOk;
    do {
        code = RunRead([&] { return ReadInPhases(extent, phases); });
    } while (code != ResultOk && ReportImageReadError(code));
    if (ResumeCheck.OtherDevice && Errors != nullptr)
        Errors->ShowError(ErrorCaption, OtherDeviceText);
    // A cancelled or stopped read returns 0 too, but its image is only partly new: marking
    // it whole would let a later save write a corrupt image and later fetches skip the
    // counters.
    const bool ended =
        code == ResultOk && !Link->LastReadCancelled() && phases.Decoded && !ResumeCheck.OtherDevice;
    if (ended && extent == ReadExtent::Decodings)
        return true;
    if (ended && Pending->Map.Complete()) {
        TakePendingAsImage();
        return true;
    }
    // Decodings the operator asked to keep, or has been shown, stay unless he cancels.
    const bool cancelled = Link->LastReadCancelled() && !Link->LastReadStopped();
    const bool keep = phases.Decoded && !cancelled && (Link->LastReadStopped() || phases.Announced);
    if (!keep)
        RestoreDecodings(*before, phases.Decoded);
    return false;
}

int TUdz::ReadInPhases(ReadExtent extent, sReadPhases& phases) {
    // What was kept may be out of date: the device logged on meanwhile, or is another one.
    // A whole read kept (its save failed) is one moment of one device: nothing to compare.
    if (extent == ReadExtent::Whole && Pending->Map.Count() > 0 && !Pending->Map.Complete()) {
        const int code = CheckKeptChunks(*Link, *Pending, ResumeCheck);
        if (code != ResultOk || Link->LastReadCancelled() || ResumeCheck.OtherDevice)
            return code;
    }
    const int32_t missing = ImageChunks - Pending->Map.Count();
    const std::u16string_view text = extent == ReadExtent::Decodings ? DecodingsReadText
                                     : ResumeCheck.JournalChanged    ? JournalChangedText
                                                                     : ImageReadText;
    TReadSession session(*Link, text, missing, Pending->Map.Count());
    TStoredChunksNotice notice(extent == ReadExtent::Whole ? ReadObserver : nullptr, *Pending);
    if (!session.Ended()) {
        DecodeFromDevice(session, phases, extent, notice);
        if (phases.Decoded && extent == ReadExtent::Whole) {
            session.OfferStop(JournalInText);
            ReadRest(session, notice);
        }
    }
    return session.End();
}

// Phase 1: the decodings run on the image as the device gives it, chunk by chunk. Only a
// whole read, which goes on, tells the screen; a read of the decodings alone ends here.
void TUdz::DecodeFromDevice(TReadSession& session, sReadPhases& phases, ReadExtent extent,
                            TStoredChunksNotice& notice) {
    TFetchingImageSource source(session, *Pending, extent == ReadExtent::Decodings, &notice);
    DecodeConfigAndLog(source);
    if (source.BrokeOff())
        return; // what was decoded from part of the chunks is put back after the read
    UnfinishedReadDecoded = true;
    phases.Decoded = true;
    ++Changes;
    if (ReadObserver != nullptr && extent == ReadExtent::Whole) {
        ReadObserver->DecodingsIn();
        phases.Announced = true;
    }
}

// Phase 2: the chunks no decoding needed, in address order, a slice at a time so that the
// observer hears of them as they come.
void TUdz::ReadRest(TReadSession& session, TStoredChunksNotice& notice) {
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

// The decodings were made from the chunks of phase 1, which the whole image holds as they
// arrived: they already describe it.
void TUdz::TakePendingAsImage() {
    std::copy(Pending->Image.begin(), Pending->Image.end(), HeldImage.begin());
    Pending.reset();
    UnfinishedReadDecoded = false;
    Loaded = true;
    HeldOrigin = ImageOrigin::Device;
    ++Changes;
}

std::unique_ptr<TUdz::sDecodings> TUdz::SaveDecodings() const {
    auto saved = std::make_unique<sDecodings>();
    saved->Nodes = Blocks;
    saved->AddressMap = BlockMap;
    saved->Log = Journal;
    saved->UnfinishedRead = UnfinishedReadDecoded;
    return saved;
}

// Back to the decodings from before the read, in the order a screen had sorted them into.
void TUdz::RestoreDecodings(sDecodings& saved, bool changed) {
    Blocks = std::move(saved.Nodes);
    BlockMap = saved.AddressMap;
    Journal = std::move(saved.Log);
    UnfinishedReadDecoded = saved.UnfinishedRead;
    if (changed)
        ++Changes;
}

// The counters and records arrive beside the image held and go in only once all of them
// have: a refresh that fails or is cancelled half-way would otherwise leave records of two
// reads side by side, which the table would show and a save would write as one image.
bool TUdz::ReadLogArea() {
    return RenewLogArea(false);
}

bool TUdz::ResumeLogArea() {
    return RenewLogArea(true);
}

// Only for the image held and the device the chunks came from.
bool TUdz::CanResumeLogArea() const {
    return PendingLogArea && PendingLogArea->Stored > 0 && PendingLogArea->ImageChanges == Changes &&
           Link != nullptr && PendingLogArea->Address == Link->Port().Address;
}

bool TUdz::RenewLogArea(bool continuing) {
    if (Reading)
        return false;
    if (!continuing || !CanResumeLogArea()) {
        PendingLogArea = std::make_unique<sLogAreaRead>();
        PendingLogArea->Address = Link != nullptr ? Link->Port().Address : 0;
        PendingLogArea->ImageChanges = Changes;
    }
    int code = ResultOk;
    do {
        code = RunRead([&] { return ReadLogAreaChunks(*PendingLogArea); });
    } while (code != ResultOk && ReportLogAreaError(code));
    if (code != ResultOk || Link->LastReadCancelled()) {
        if (PendingLogArea->Stored == 0)
            PendingLogArea.reset();
        return false;
    }
    std::copy(PendingLogArea->Counters.begin(), PendingLogArea->Counters.end(), HeldImage.begin() + LogCounterA);
    std::copy(PendingLogArea->Records.begin(), PendingLogArea->Records.end(), HeldImage.begin() + LogRecordArea);
    PendingLogArea.reset();
    ++Changes;
    return true;
}

// The counters are renewed with the records; without them a later fetch would never show
// the events logged since the first one. Both in one port session, from the first chunk
// not yet arrived; the gauge counts those that had.
int TUdz::ReadLogAreaChunks(sLogAreaRead& read) {
    TReadSession session(*Link, RangeReadText, sLogAreaRead::Chunks - read.Stored, read.Stored);
    if (read.Stored == 0)
        read.Stored += session.Read({LogCounterA, read.Counters.data(), 1});
    if (read.Stored > 0 && !session.Ended()) {
        const int32_t records = read.Stored - 1;
        const size_t offset = static_cast<size_t>(records) * ChunkSize;
        read.Stored += session.Read({LogRecordArea + static_cast<int32_t>(offset),
                                     read.Records.data() + offset, LogRecordAreaChunks - records});
    }
    return session.End();
}
