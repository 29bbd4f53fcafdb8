#include "udz.h"

#include <algorithm>
#include <array>
#include <vector>

#include "link/utf8.h"

namespace {

constexpr std::u16string_view LogAreaProgressText = u"Загрузка данных из памяти";

bool IsDeviceError(int code) {
    return code >= ResultOpenError && code <= ResultNotConnected;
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

bool TUdz::FetchImage() {
    if (Reading)
        return false;
    // Read beside the image held: a read that fails or is cancelled part-way must not
    // leave a mixture of two images, which a save would then keep.
    std::vector<uint8_t> fetched(ImageSize);
    const int code = RunRead([&] { return Bus->ReadImage(fetched.data()); });
    if (code != ResultOk) {
        ReportDeviceError(code);
        return false;
    }
    if (Bus->LastReadCancelled())
        return false;
    std::copy(fetched.begin(), fetched.end(), Image);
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
    const int code = RunRead([&] { return Bus->ReadRanges(runs, LogAreaProgressText); });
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

// A port that would not open is shown with the system's reason, on a line of its own.
void TUdz::ReportDeviceError(int code) const {
    if (!IsDeviceError(code) || !Reporter)
        return;
    std::u16string text(ResultMessage(code));
    if (code == ResultOpenError && Bus && !Bus->LastPortError().empty())
        text += u'\n' + FromUtf8(Bus->LastPortError());
    Reporter->ShowError(ErrorCaption, text);
}
