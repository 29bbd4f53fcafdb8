#include "udz.h"

#include <algorithm>

#include "utf8.h"

#include "block_types.h"
#include "image_read.h"
#include "partial_image.h"
#include "result_text.h"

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

const uint8_t* TUdz::DecodedImage() const {
    return UnfinishedReadDecoded && Pending ? Pending->Image.data() : Image;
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

bool TUdz::ReportLogAreaError(int code) const {
    if (!CanResumeLogArea() || !IsDeviceError(code) || !Reporter) {
        ReportDeviceError(code, JournalNotRenewedText);
        return false;
    }
    return Reporter->ShowErrorOfferingToContinue(ErrorCaption, std::u16string(JournalNotRenewedText) +
                                                                   DeviceErrorText(code));
}

// A port that would not open or went away is shown with the system's reason, and what a
// network gateway said with its words, on a line of their own.
std::u16string TUdz::DeviceErrorText(int code) const {
    std::u16string text(ResultMessage(code));
    if (Bus && !Bus->LastPortError().empty())
        text += u'\n' + FromUtf8(Bus->LastPortError());
    return text;
}

void TUdz::ReportDeviceError(int code, std::u16string_view lead) const {
    if (IsDeviceError(code) && Reporter)
        Reporter->ShowError(ErrorCaption, std::u16string(lead) + DeviceErrorText(code));
}
