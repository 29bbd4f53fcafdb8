#include "udz.h"

#include <algorithm>
#include <array>

#include "partial_image.h"

namespace {

bool IsDeviceError(int code) {
    return code >= ResultOpenError && code <= LastResultCode;
}

} // namespace

TUdz::TUdz() {
    // A model that has read nothing yet must still decode safely: an all-zero image holds
    // no blocks and no events.
    std::fill(std::begin(Image), std::end(Image), uint8_t{0});
    AddressMap.fill(NoBlock);
}

TUdz::~TUdz() = default;

bool TUdz::FetchImage() {
    Pending = std::make_unique<sPartialImage>();
    return ResumeImage();
}

bool TUdz::ResumeImage() {
    if (!Pending || !Bus || Pending->Address != Bus->Port().Address)
        Pending = std::make_unique<sPartialImage>();
    return ReadPendingImage();
}

bool TUdz::CanResumeImage() const {
    return Pending && Pending->Map.Count() > 0;
}

void TUdz::AdoptPendingImage(std::unique_ptr<sPartialImage> partial) {
    Pending = std::move(partial);
}

bool TUdz::ReadPendingImage() {
    if (Bus == nullptr) {
        ReportDeviceError(ResultNotConnected);
        return false;
    }
    if (Pending->Map.Count() == 0)
        Pending->Address = Bus->Port().Address;
    int code = ResultOk;
    do {
        const std::vector<sChunkRun> runs = MissingChunkRuns(*Pending);
        code = Bus->ReadRanges(runs, ImageReadText);
        MarkStoredChunks(Pending->Map, runs, Bus->LastReadChunks());
    } while (code != ResultOk && ReportImageReadError(code));
    // A cancelled read returns 0 too, but its image is only partly new: marking it whole
    // would let a later save write a corrupt image and later fetches skip the counters.
    if (code != ResultOk || !Pending->Map.Complete()) {
        ShowWhatArrived();
        return false;
    }
    std::copy(Pending->Image.begin(), Pending->Image.end(), Image);
    Pending.reset();
    ImageLoaded = true;
    DecodeConfig();
    return true;
}

// With no whole image held, the image shows what a read got so far (the configuration
// screen decodes it); a whole image held stays as it is, never mixed with a part of another.
void TUdz::ShowWhatArrived() {
    if (ImageLoaded)
        return;
    for (int32_t chunk = 0; chunk < ImageChunks; ++chunk) {
        if (Pending->Map.Has(chunk))
            std::copy_n(Pending->Image.begin() + chunk * ChunkSize, ChunkSize, Image + chunk * ChunkSize);
    }
}

bool TUdz::ReadLogArea() {
    // The counters are renewed with the records; without them a later fetch would never
    // show the events logged since the first one.
    const std::array<sChunkRun, 2> runs = {{
        {LogCounterA, Image + LogCounterA, 1},
        {LogRecordArea, Image + LogRecordArea, LogRecordAreaChunks},
    }};
    const int code = Bus ? Bus->ReadRanges(runs, RangeReadText) : ResultNotConnected;
    if (code == ResultOk)
        return true;
    ReportDeviceError(code);
    return false;
}

uint8_t TUdz::AddressSpan(uint8_t blockType) {
    switch (blockType) {
    case 18:
    case 19:
        return 2;
    case 22:
    case 23:
        return 3;
    case 24:
        return 7;
    case 25:
        return 10;
    default:
        return 1;
    }
}

bool TUdz::ReportImageReadError(int code) const {
    if (!CanResumeImage() || !IsDeviceError(code) || !Reporter) {
        ReportDeviceError(code);
        return false;
    }
    return Reporter->ShowErrorOfferingToContinue(ErrorCaption, ResultMessage(code));
}

void TUdz::ReportDeviceError(int code) const {
    if (IsDeviceError(code) && Reporter)
        Reporter->ShowError(ErrorCaption, ResultMessage(code));
}
