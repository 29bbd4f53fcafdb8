#include "udz.h"

#include <algorithm>
#include <array>
#include <vector>

#include "utf8.h"

#include "block_types.h"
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

template <typename Read> int TUdz::RunRead(Read&& read) {
    if (!Bus)
        return ResultNotConnected;
    // Cleared on every way out, an exception from the progress display included.
    struct ReadingFlag {
        bool& Flag;
        explicit ReadingFlag(bool& flag) : Flag(flag) { Flag = true; }
        ~ReadingFlag() { Flag = false; }
    } reading(Reading);
    return read();
}

TUdz::~TUdz() = default;

bool TUdz::FetchImage() {
    if (Reading)
        return false;
    Pending = std::make_unique<sPartialImage>();
    return ReadPendingImage();
}

bool TUdz::ResumeImage() {
    if (Reading)
        return false;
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
        code = RunRead([&] { return Bus->ReadRanges(runs, ImageReadText); });
        MarkStoredChunks(Pending->Map, runs, Bus->LastReadChunks());
    } while (code != ResultOk && ReportImageReadError(code));
    // A cancelled read returns 0 too, but its image is only partly new: marking it whole
    // would let a later save write a corrupt image and later fetches skip the counters.
    if (code != ResultOk || !Pending->Map.Complete())
        return false;
    std::copy(Pending->Image.begin(), Pending->Image.end(), Image);
    Pending.reset();
    ImageLoaded = true;
    Origin = ImageOrigin::Device;
    ++ImageChanges;
    DecodeConfig();
    return true;
}

bool TUdz::ReadLogArea() {
    if (Reading)
        return false;
    // The counters are renewed with the records; without them a later fetch would never
    // show the events logged since the first one.
    const std::array<sChunkRun, 2> runs = {{
        {LogCounterA, Image + LogCounterA, 1},
        {LogRecordArea, Image + LogRecordArea, LogRecordAreaChunks},
    }};
    const int code = RunRead([&] { return Bus->ReadRanges(runs, RangeReadText); });
    if (code != ResultNotConnected && code != ResultOpenError)
        ++ImageChanges; // even a failed read may have renewed some records
    if (code == ResultOk)
        return true;
    ReportDeviceError(code);
    return false;
}

void TUdz::ConnectedDeviceChanged() {
    if (Origin == ImageOrigin::Device)
        Origin = ImageOrigin::OtherDevice;
}

const sUDZNode* TUdz::BlockAt(int address) const {
    if (address < 1 || address > LastBlockAddress)
        return nullptr;
    const uint8_t entry = AddressMap[address - 1];
    return entry < FurtherAddress ? &Nodes[entry] : nullptr;
}

const sUDZNode* TUdz::BlockHolding(int address) const {
    if (address < 1 || address > LastBlockAddress)
        return nullptr;
    const uint8_t entry = AddressMap[address - 1];
    return entry == NoBlock ? nullptr : &Nodes[entry & ~FurtherAddress];
}

uint8_t TUdz::AddressSpan(uint8_t blockType) {
    return BlockAddressSpan(blockType);
}

bool TUdz::ReportImageReadError(int code) const {
    if (!CanResumeImage() || !IsDeviceError(code) || !Reporter) {
        ReportDeviceError(code);
        return false;
    }
    return Reporter->ShowErrorOfferingToContinue(ErrorCaption, DeviceErrorText(code));
}

// A port that would not open or went away is shown with the system's reason, and what a
// network gateway said with its words, on a line of their own.
std::u16string TUdz::DeviceErrorText(int code) const {
    std::u16string text(ResultMessage(code));
    if (Bus && !Bus->LastPortError().empty())
        text += u'\n' + FromUtf8(Bus->LastPortError());
    return text;
}

void TUdz::ReportDeviceError(int code) const {
    if (IsDeviceError(code) && Reporter)
        Reporter->ShowError(ErrorCaption, DeviceErrorText(code));
}
