#include "udz.h"

#include <algorithm>

#include "utf8.h"

#include "block_types.h"
#include "image_read.h"
#include "journal_follow.h"
#include "partial_image.h"
#include "port_fault_text.h"
#include "result_text.h"

namespace {

bool IsDeviceError(int code) {
    return code >= ResultOpenError && code <= LastResultCode;
}

} // namespace

TUdz::TUdz() : Reader(std::make_unique<TImageReader>()) {
    // A model that has read nothing yet must still decode safely: an all-zero image holds
    // no blocks and no events.
    BlockMap.fill(NoBlock);
}

TUdz::~TUdz() = default;

void TUdz::HoldImage(std::span<const uint8_t> bytes, ImageOrigin origin) {
    const size_t taken = std::min<size_t>(bytes.size(), ImageSize);
    std::copy_n(bytes.begin(), taken, HeldImage.begin());
    std::fill(HeldImage.begin() + taken, HeldImage.begin() + ImageSize, uint8_t{0});
    UnfinishedReadDecoded = false; // the decodings now describe this image
    UnfinishedBytes.reset();
    Loaded = true;
    HeldOrigin = origin;
    ++Changes;
    DecodeConfig();
}

const uint8_t* TUdz::DecodedImage() const {
    return UnfinishedReadDecoded && UnfinishedBytes ? UnfinishedBytes->data() : HeldImage.data();
}

void TUdz::ConnectedDeviceChanged() {
    if (HeldOrigin == ImageOrigin::Device)
        HeldOrigin = ImageOrigin::OtherDevice;
}

bool TUdz::TakeFollowedJournal(const TJournalFollower& follower) {
    if (!HoldsConnectedDeviceImage() || Reading)
        return false;
    const auto counters = follower.CountersChunk();
    const auto area = follower.RecordArea();
    std::copy(counters.begin(), counters.end(), HeldImage.begin() + LogCounterA);
    std::copy(area.begin(), area.end(), HeldImage.begin() + LogRecordArea);
    ++Changes;
    DecodeLog();
    return true;
}

const sUDZNode* TUdz::BlockAt(int address) const {
    if (address < 1 || address > LastBlockAddress)
        return nullptr;
    const uint8_t entry = BlockMap[address - 1];
    return entry < FurtherAddress ? &Blocks[entry] : nullptr;
}

const sUDZNode* TUdz::BlockHolding(int address) const {
    if (address < 1 || address > LastBlockAddress)
        return nullptr;
    const uint8_t entry = BlockMap[address - 1];
    return entry == NoBlock ? nullptr : &Blocks[entry & ~FurtherAddress];
}

uint8_t TUdz::AddressSpan(uint8_t blockType) {
    return BlockAddressSpan(blockType);
}

// A failure that kept chunks is its caller's to tell: a screen offers to continue the read
// in the same box.
void TUdz::ReportImageReadError(int code) {
    if (CanResumeImage() && IsDeviceError(code))
        KeptReadFailure = DeviceErrorText(code);
    else
        ReportDeviceError(code);
}

void TUdz::ReportLogAreaError(int code) {
    if (CanResumeLogArea() && IsDeviceError(code))
        KeptReadFailure = std::u16string(JournalNotRenewedText) + DeviceErrorText(code);
    else
        ReportDeviceError(code, JournalNotRenewedText);
}

// A port that would not open or went away is shown with the system's reason, and what a
// network gateway said with its words, on a line of their own.
std::u16string TUdz::DeviceErrorText(int code) const {
    std::u16string text(ResultMessage(code));
    if (const std::string fault = Link ? PortFaultText(*Link) : std::string(); !fault.empty())
        text += u'\n' + FromUtf8(fault);
    return text;
}

void TUdz::ReportDeviceError(int code, std::u16string_view lead) const {
    if (IsDeviceError(code) && Errors)
        Errors->ShowError(ErrorCaption, std::u16string(lead) + DeviceErrorText(code));
}
