// tavrenix-make-archive FILE: makes a new journal archive holding one device's history
// from three visits, for the screenshots: the device's ring runs on between them, its
// first visit's configuration names one output otherwise than the later ones, and before
// the third visit the ring overflows, so the history has one gap.
#include <cstdio>
#include <string>
#include <sys/stat.h>

#include "archive/archive.h"
#include "model/utf8.h"
#include "ring_device.h"

namespace {

constexpr char16_t DeviceName[] = u"Насосная станция №3";
// Events logged before each visit: the second still fits the ring beside the first; the
// third overwrites some the second had not reached yet.
constexpr int EventsBefore[] = {600, 900, 2000};
// The output renamed after the first visit: Н-1's first.
constexpr size_t RenamedBlock = 1;
const char* RenamedOutput = "Н-1: работа насоса";

class StderrReporter : public IErrorReporter {
  public:
    void ShowError(std::u16string_view, std::u16string_view text) override {
        std::fprintf(stderr, "tavrenix-make-archive: %s\n", ToUtf8(text).c_str());
    }
};

std::vector<ImageBuilder::Block> RenamedBlocks() {
    std::vector<ImageBuilder::Block> blocks = RingDeviceBlocks();
    blocks[RenamedBlock].Outputs[0] = RenamedOutput;
    return blocks;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: tavrenix-make-archive FILE  (a new archive)\n");
        return 2;
    }
    // Made anew, never merged into an archive that holds real devices.
    struct stat existing {};
    if (lstat(argv[1], &existing) == 0) {
        std::fprintf(stderr, "tavrenix-make-archive: \"%s\" exists: not changed\n", argv[1]);
        return 1;
    }
    StderrReporter reporter;
    const std::unique_ptr<TArchive> archive =
        TArchive::Open(argv[1], TArchive::OpenMode::CreateIfMissing, &reporter);
    if (!archive)
        return 1;
    RingDevice device(RingDeviceBlocks());
    for (size_t visit = 0; visit < std::size(EventsBefore); ++visit) {
        if (visit == 1)
            device.SetBlocks(RenamedBlocks());
        device.Run(EventsBefore[visit]);
        if (!archive->AddImage(DeviceName, device.Read()))
            return 1;
    }
    return 0;
}
