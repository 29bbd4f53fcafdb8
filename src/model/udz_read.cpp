// The model's side of the device reads: it runs them through its reader and changes only
// at the hand-overs, the end of phase 1 (the decodings) and the end of the read (the image).

#include <algorithm>

#include "image_read.h"
#include "partial_image.h"
#include "udz.h"

// What the decodings were before a read, to go back to when it does not finish.
struct TUdz::sDecodings {
    std::array<sUDZNode, MaxBlocks> Nodes;
    std::array<uint8_t, MaxBlocks> AddressMap;
    sLog Log;
    std::unique_ptr<std::array<uint8_t, ImageSize>> UnfinishedBytes;
};

// The model as the reader hands phase 1's decodings over to it.
struct TUdz::sHandOver final : IReadHandOver {
    TUdz& Model;
    const bool Announce;    // the screen hears of them (a whole read, with an observer)
    bool Announced = false; // and has
    sHandOver(TUdz& model, bool announce) : Model(model), Announce(announce) {}
    void DecodingsIn(TUdz& decoded, std::span<const uint8_t, ImageSize> bytes) override {
        Model.TakeUnfinishedDecodings(decoded, bytes);
        if (Announce) {
            Model.ReadObserver->DecodingsIn();
            Announced = true;
        }
    }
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
    if (!Link || !Reader->ContinuesFrom(Link->Port().Address))
        StartNewRead();
    return ReadPendingImage(ReadExtent::Whole);
}

const sResumeCheck& TUdz::LastResumeCheck() const {
    return Reader->LastResumeCheck();
}

bool TUdz::CanResumeImage() const {
    return Reader->CanResumeImage();
}

const sPartialImage* TUdz::PendingImage() const {
    return Reader->PendingImage();
}

void TUdz::AdoptPendingImage(std::unique_ptr<sPartialImage> partial) {
    ForgetUnfinishedRead();
    Reader->AdoptPendingImage(std::move(partial));
}

void TUdz::StartNewRead() {
    ForgetUnfinishedRead();
    Reader->StartNewRead(Link != nullptr ? Link->Port().Address : 0);
}

// The decodings of a read about to be replaced go back to those of the image held.
void TUdz::ForgetUnfinishedRead() {
    if (!UnfinishedReadDecoded)
        return;
    UnfinishedReadDecoded = false;
    UnfinishedBytes.reset();
    DecodeConfig();
    if (!DecodeLog()) {
        Journal.Count = 0;
        std::fill(Journal.Records.begin(), Journal.Records.end(), sLogRecord{});
    }
    ++Changes;
}

void TUdz::TakeUnfinishedDecodings(TUdz& decoded, std::span<const uint8_t, ImageSize> bytes) {
    Blocks = std::move(decoded.Blocks);
    BlockMap = decoded.BlockMap;
    Journal = std::move(decoded.Journal);
    if (!UnfinishedBytes)
        UnfinishedBytes = std::make_unique<std::array<uint8_t, ImageSize>>();
    std::copy(bytes.begin(), bytes.end(), UnfinishedBytes->begin());
    UnfinishedReadDecoded = true;
    ++Changes;
}

bool TUdz::ReadPendingImage(ReadExtent extent) {
    if (Link == nullptr) {
        ReportDeviceError(ResultNotConnected);
        return false;
    }
    const std::unique_ptr<sDecodings> before = SaveDecodings();
    sHandOver handOver(*this, extent == ReadExtent::Whole && ReadObserver != nullptr);
    KeptReadFailure.clear();
    sImageReadResult outcome;
    LastRead = {};
    LastRead.Result = RunRead([&] {
        outcome = Reader->ReadImage(*Link, extent, handOver, ReadObserver);
        LastRead = outcome.Session;
        return LastRead.Result;
    });
    const bool decoded = outcome.Decoded;
    if (LastRead.Result != ResultOk)
        ReportImageReadError(LastRead.Result);
    const bool otherDevice = Reader->LastResumeCheck().OtherDevice;
    if (otherDevice && Errors != nullptr)
        Errors->ShowError(ErrorCaption, OtherDeviceText);
    // A cancelled or stopped read returns 0 too, but its image is only partly new: marking
    // it whole would let a later save write a corrupt image and later fetches skip the
    // counters.
    const bool ended = LastRead.Result == ResultOk && !LastRead.Cancelled && decoded && !otherDevice;
    if (ended && extent == ReadExtent::Decodings)
        return true;
    if (ended && outcome.Whole) {
        TakeWholeImage(*Reader->TakeWholeImage());
        return true;
    }
    // Decodings the operator asked to keep, or has been shown, stay unless he cancels.
    const bool cancelled = LastRead.Cancelled && !LastRead.Stopped;
    const bool keep = decoded && !cancelled && (LastRead.Stopped || handOver.Announced);
    if (!keep)
        RestoreDecodings(*before, decoded);
    return false;
}

// The decodings were made from the chunks of phase 1, which the whole image holds as they
// arrived: they already describe it.
void TUdz::TakeWholeImage(const sPartialImage& whole) {
    std::copy(whole.Image.begin(), whole.Image.end(), HeldImage.begin());
    UnfinishedReadDecoded = false;
    UnfinishedBytes.reset();
    Loaded = true;
    HeldOrigin = ImageOrigin::Device;
    ++Changes;
}

std::unique_ptr<TUdz::sDecodings> TUdz::SaveDecodings() const {
    auto saved = std::make_unique<sDecodings>();
    saved->Nodes = Blocks;
    saved->AddressMap = BlockMap;
    saved->Log = Journal;
    if (UnfinishedReadDecoded && UnfinishedBytes)
        saved->UnfinishedBytes = std::make_unique<std::array<uint8_t, ImageSize>>(*UnfinishedBytes);
    return saved;
}

// Back to the decodings from before the read, in the order a screen had sorted them into.
void TUdz::RestoreDecodings(sDecodings& saved, bool changed) {
    Blocks = std::move(saved.Nodes);
    BlockMap = saved.AddressMap;
    Journal = std::move(saved.Log);
    UnfinishedBytes = std::move(saved.UnfinishedBytes);
    UnfinishedReadDecoded = UnfinishedBytes != nullptr;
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

bool TUdz::CanResumeLogArea() const {
    return Link != nullptr && Reader->CanResumeLogArea(Link->Port().Address, Changes);
}

bool TUdz::RenewLogArea(bool continuing) {
    if (Reading)
        return false;
    if (!continuing || !CanResumeLogArea())
        Reader->StartLogAreaRead(Link != nullptr ? Link->Port().Address : 0, Changes);
    KeptReadFailure.clear();
    LastRead = {};
    LastRead.Result = RunRead([&] {
        LastRead = Reader->ReadLogArea(*Link);
        return LastRead.Result;
    });
    const int code = LastRead.Result;
    if (code != ResultOk)
        ReportLogAreaError(code);
    const TImageReader::sLogAreaRead& read = *Reader->LogAreaRead();
    if (code != ResultOk || LastRead.Cancelled) {
        if (read.Stored == 0)
            Reader->ForgetLogAreaRead();
        return false;
    }
    std::copy(read.Counters.begin(), read.Counters.end(), HeldImage.begin() + LogCounterA);
    std::copy(read.Records.begin(), read.Records.end(), HeldImage.begin() + LogRecordArea);
    Reader->ForgetLogAreaRead();
    ++Changes;
    return true;
}
