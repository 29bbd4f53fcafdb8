// The model's side of the device reads: it runs them through its reader and changes only
// at the hand-overs, the end of phase 1 (the decodings) and the end of the read (the image).

#include <algorithm>

#include <optional>

#include "device_read.h"
#include "image_read.h"
#include "partial_image.h"
#include "udz.h"

// The synchronous reads pass phase 1's decodings to the model as they come, then tell the
// model's own observer.
struct TUdz::sSyncObserver final : IImageReadObserver {
    TUdz& Model;
    TDeviceRead& Read;
    sSyncObserver(TUdz& model, TDeviceRead& read) : Model(model), Read(read) {}
    void DecodingsIn() override {
        Model.TakeDecodings(Read);
        Model.ReadObserver->DecodingsIn();
    }
    void ChunksStoredSoFar(const sPartialImage& partial) override { Model.ReadObserver->ChunksStoredSoFar(partial); }
};

bool TUdz::ReadInPlace(DeviceReadKind kind) {
    const std::unique_ptr<TDeviceRead> read = BeginRead(kind);
    if (!read)
        return false;
    std::optional<sSyncObserver> observer;
    if (ReadObserver != nullptr)
        observer.emplace(*this, *read);
    read->Run(observer ? &*observer : nullptr);
    return EndRead(*read);
}

bool TUdz::FetchImage() {
    return ReadInPlace(DeviceReadKind::Image);
}

bool TUdz::FetchDecodings() {
    return ReadInPlace(DeviceReadKind::Decodings);
}

bool TUdz::ResumeImage() {
    return ReadInPlace(DeviceReadKind::ContinueImage);
}

// The counters and records arrive beside the image held and go in only once all of them
// have: a refresh that fails or is cancelled half-way would otherwise leave records of two
// reads side by side, which the table would show and a save would write as one image.
bool TUdz::ReadLogArea() {
    return ReadInPlace(DeviceReadKind::JournalRefresh);
}

bool TUdz::ResumeLogArea() {
    return ReadInPlace(DeviceReadKind::ContinueJournalRefresh);
}

const sResumeCheck& TUdz::LastResumeCheck() const {
    return Reader->LastResumeCheck();
}

// While a read runs its reader is the read's: nothing is kept to continue from meanwhile.
bool TUdz::CanResumeImage() const {
    return !Reading && Reader->CanResumeImage();
}

const sPartialImage* TUdz::PendingImage() const {
    return Reading ? nullptr : Reader->PendingImage();
}

void TUdz::AdoptPendingImage(std::unique_ptr<sPartialImage> partial) {
    if (Reading)
        return;
    ForgetUnfinishedRead();
    Reader->AdoptPendingImage(std::move(partial));
}

bool TUdz::CanResumeLogArea() const {
    return !Reading && Link != nullptr && Reader->CanResumeLogArea(Link->Port().Address, Changes);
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

std::unique_ptr<TDeviceRead> TUdz::BeginRead(DeviceReadKind kind) {
    if (Reading)
        return nullptr;
    const int32_t address = Link != nullptr ? Link->Port().Address : 0;
    switch (kind) {
    case DeviceReadKind::Image:
    case DeviceReadKind::Decodings:
        StartNewRead();
        break;
    case DeviceReadKind::ContinueImage:
        if (!Link || !Reader->ContinuesFrom(address))
            StartNewRead();
        break;
    case DeviceReadKind::JournalRefresh:
        Reader->StartLogAreaRead(address, Changes);
        break;
    case DeviceReadKind::ContinueJournalRefresh:
        if (!CanResumeLogArea())
            Reader->StartLogAreaRead(address, Changes);
        break;
    }
    std::unique_ptr<TDeviceRead> read(new TDeviceRead(*this, kind));
    if (read->IsImageRead())
        read->Before = SaveDecodings();
    KeptReadFailure.clear();
    LastRead = {};
    Reading = true;
    return read;
}

void TUdz::TakeDecodings(TDeviceRead& read) {
    if (&read.Model != this)
        return;
    if (const std::unique_ptr<sModelDecodings> decoded = read.TakeDecodedIn())
        TakeUnfinishedDecodings(*decoded);
}

bool TUdz::EndRead(TDeviceRead& read) {
    if (&read.Model != this || read.Ended)
        return false;
    read.Ended = true;
    Reading = false;
    return read.IsImageRead() ? EndImageRead(read) : EndLogAreaRead(read);
}

void TUdz::TakeUnfinishedDecodings(sModelDecodings& decoded) {
    Blocks = std::move(decoded.Nodes);
    BlockMap = decoded.AddressMap;
    Journal = std::move(decoded.Log);
    UnfinishedBytes = std::move(decoded.Bytes);
    UnfinishedReadDecoded = true;
    ++Changes;
}

bool TUdz::EndImageRead(TDeviceRead& read) {
    if (read.Link == nullptr) {
        LastRead.Result = ResultNotConnected;
        ReportDeviceError(ResultNotConnected);
        return false;
    }
    // Decodings the observer heard of were taken on the way; the others come in now.
    const bool announced = read.Announce && read.Taken;
    TakeDecodings(read);
    const sImageReadResult& outcome = read.ImageResult;
    LastRead = outcome.Session;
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
    if (ended && read.Extent() == ReadExtent::Decodings)
        return true;
    if (ended && outcome.Whole) {
        TakeWholeImage(*Reader->TakeWholeImage());
        return true;
    }
    // Decodings the operator asked to keep, or has been shown, stay: they are whole, and
    // what a cancel in phase 2 or a failure there ends is only the rest of the image.
    const bool keep = decoded && (LastRead.Stopped || announced);
    if (!keep)
        RestoreDecodings(*read.Before, decoded);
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

std::unique_ptr<sModelDecodings> TUdz::SaveDecodings() const {
    auto saved = std::make_unique<sModelDecodings>();
    saved->Nodes = Blocks;
    saved->AddressMap = BlockMap;
    saved->Log = Journal;
    if (UnfinishedReadDecoded && UnfinishedBytes)
        saved->Bytes = std::make_unique<std::array<uint8_t, ImageSize>>(*UnfinishedBytes);
    return saved;
}

// Back to the decodings from before the read, in the order a screen had sorted them into.
void TUdz::RestoreDecodings(sModelDecodings& saved, bool changed) {
    Blocks = std::move(saved.Nodes);
    BlockMap = saved.AddressMap;
    Journal = std::move(saved.Log);
    UnfinishedBytes = std::move(saved.Bytes);
    UnfinishedReadDecoded = UnfinishedBytes != nullptr;
    if (changed)
        ++Changes;
}

bool TUdz::EndLogAreaRead(TDeviceRead& read) {
    LastRead = read.LogAreaResult;
    const int code = LastRead.Result;
    if (code != ResultOk)
        ReportLogAreaError(code);
    const TImageReader::sLogAreaRead& kept = *Reader->LogAreaRead();
    if (code != ResultOk || LastRead.Cancelled) {
        if (kept.Stored == 0)
            Reader->ForgetLogAreaRead();
        return false;
    }
    std::copy(kept.Counters.begin(), kept.Counters.end(), HeldImage.begin() + LogCounterA);
    std::copy(kept.Records.begin(), kept.Records.end(), HeldImage.begin() + LogRecordArea);
    Reader->ForgetLogAreaRead();
    ++Changes;
    return true;
}

// ---- the read itself, apart from the model -------------------------------------------

TDeviceRead::TDeviceRead(TUdz& model, DeviceReadKind kind) : Model(model), ReadKind(kind), Link(model.Link) {}

// A read dropped unended (an exception on the way) lets the model read again.
TDeviceRead::~TDeviceRead() {
    if (!Ended)
        Model.Reading = false;
}

bool TDeviceRead::IsImageRead() const {
    return ReadKind == DeviceReadKind::Image || ReadKind == DeviceReadKind::Decodings ||
           ReadKind == DeviceReadKind::ContinueImage;
}

ReadExtent TDeviceRead::Extent() const {
    return ReadKind == DeviceReadKind::Decodings ? ReadExtent::Decodings : ReadExtent::Whole;
}

void TDeviceRead::Run(IImageReadObserver* observer) {
    if (Ran)
        return;
    Ran = true;
    if (Link == nullptr) {
        LogAreaResult.Result = ResultNotConnected;
        return;
    }
    Announce = observer != nullptr && Extent() == ReadExtent::Whole;
    Observer = observer;
    if (IsImageRead())
        ImageResult = Model.Reader->ReadImage(*Link, Extent(), *this, observer);
    else
        LogAreaResult = Model.Reader->ReadLogArea(*Link);
}

// Everything of the reader's model is the read's from here on: it is moved, and the chunks
// copied, since the read goes on storing chunks into the image they lie in.
void TDeviceRead::DecodingsIn(TUdz& decoded, std::span<const uint8_t, ImageSize> bytes) {
    auto taken = std::make_unique<sModelDecodings>();
    taken->Nodes = std::move(decoded.Blocks);
    taken->AddressMap = decoded.BlockMap;
    taken->Log = std::move(decoded.Journal);
    taken->Bytes = std::make_unique<std::array<uint8_t, ImageSize>>();
    std::copy(bytes.begin(), bytes.end(), taken->Bytes->begin());
    {
        const std::lock_guard lock(DecodedLock);
        DecodedIn = std::move(taken);
    }
    if (Announce)
        Observer->DecodingsIn();
}

std::unique_ptr<sModelDecodings> TDeviceRead::TakeDecodedIn() {
    const std::lock_guard lock(DecodedLock);
    if (DecodedIn)
        Taken = true;
    return std::move(DecodedIn);
}
