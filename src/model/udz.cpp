#include "udz.h"

#include <algorithm>
#include <array>

namespace {

constexpr std::u16string_view LogAreaProgressText = u"Загрузка данных из памяти";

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

bool TUdz::FetchImage() {
    const int code = Bus ? Bus->ReadImage(Image) : ResultNotConnected;
    if (code == ResultOk) {
        // A cancelled read returns 0 too, but its image is only partly new: marking it whole
        // would let a later save write a corrupt image and later fetches skip the counters.
        if (Bus->LastReadCancelled())
            return false;
        ImageLoaded = true;
        DecodeConfig();
        return true;
    }
    ReportDeviceError(code);
    return false;
}

bool TUdz::ReadLogArea() {
    // The counters are renewed with the records; without them a later fetch would never
    // show the events logged since the first one.
    const std::array<sChunkRun, 2> runs = {{
        {LogCounterA, Image + LogCounterA, 1},
        {LogRecordArea, Image + LogRecordArea, LogRecordAreaChunks},
    }};
    const int code = Bus ? Bus->ReadRanges(runs, LogAreaProgressText) : ResultNotConnected;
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

void TUdz::ReportDeviceError(int code) const {
    if (IsDeviceError(code) && Reporter)
        Reporter->ShowError(ErrorCaption, ResultMessage(code));
}
