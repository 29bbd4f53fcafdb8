// Writes the fuzz seeds: built images in the fuzz target's input form (fuzz_input.h): the
// journal's counters in the header, the runs of non-zero bytes as patches over the whole
// image. Run from the source root: build-fuzz/fuzz/fuzz_make_seeds fuzz/seeds
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>

#include "fuzz_input.h"
#include "image_builder.h"

namespace {

using namespace fuzz_input;

constexpr size_t MergeGap = 8;    // zero runs shorter than this stay inside a patch
constexpr size_t MaxPatch = 0xFF; // a patch's length is one byte

void AppendPatch(std::vector<uint8_t>& out, const std::vector<uint8_t>& image, size_t start, size_t end) {
    const auto anywhere = static_cast<uint8_t>(Region::Anywhere);
    const auto count = static_cast<uint8_t>(Region::Count);
    out.push_back(static_cast<uint8_t>(anywhere + count * (start >> 16)));
    out.push_back(static_cast<uint8_t>(start));
    out.push_back(static_cast<uint8_t>(start >> 8));
    out.push_back(static_cast<uint8_t>(end - start));
    out.insert(out.end(), image.begin() + static_cast<std::ptrdiff_t>(start),
               image.begin() + static_cast<std::ptrdiff_t>(end));
}

// `header`: the journal the seed asks for; by default that of the image's counters.
std::vector<uint8_t> Input(const std::vector<uint8_t>& image, std::optional<uint8_t> header = std::nullopt) {
    std::vector<uint8_t> out{
        header.value_or(HeaderOf({U16At(image.data(), LogCounterA), U16At(image.data(), LogCounterB)}))};
    size_t start = 0;
    while (start < image.size()) {
        if (image[start] == 0) {
            ++start;
            continue;
        }
        size_t end = start + 1;
        for (size_t j = end, gap = 0; j < image.size() && gap < MergeGap && j - start < MaxPatch; ++j) {
            gap = image[j] ? 0 : gap + 1;
            if (image[j])
                end = j + 1;
        }
        AppendPatch(out, image, start, end);
        start = end;
    }
    return out;
}

sLogTime Day(int year, int day) {
    sLogTime time;
    time.Year = static_cast<uint8_t>(year);
    time.Month = 4;
    time.Day = static_cast<uint8_t>(day);
    return time;
}

// Blocks at the edges of the address range, a sparse name list, skipped and nameless records.
std::vector<uint8_t> EdgesImage() {
    ImageBuilder builder;
    builder.AddBlock({1, 2, "Питание", {"Сеть", "", "Резерв"}, {"Норма"}})
        .AddBlock({5, 25, "Котёл", {"a", "b", "c", "d", "e"}, {"x", "y"}})
        .AddBlock({0, 24, "Нулевой", {}, {}})
        .AddBlock({120, 25, "Край", {"z"}, {}});
    builder.AddEvent({6, 3, true, Day(18, 5)})
        .AddEvent({1, 2, false, Day(18, 5)})
        .AddEvent({0xFF, 2, true, Day(18, 5)})
        .AddEvent({9, 7, true, Day(18, 5)});
    return builder.Build();
}

// Both counters claiming more than the records written.
std::vector<uint8_t> FullCounterImage() {
    ImageBuilder builder;
    builder.AddBlock({3, 22, std::string("a\0b", 3), {"in"}, {"out"}});
    for (int n = 0; n < 40; ++n)
        builder.AddEvent({static_cast<uint8_t>(3 + n % 3), static_cast<uint8_t>(2 + n % 6), n % 2 == 0,
                          Day(25, 1 + n % 3)});
    builder.SetCounters(3000, MaxLogRecords);
    return builder.Build();
}

bool Write(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_make_seeds DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    // The sample's journal is full; the seed takes its first records, so that the runs
    // mutated from it stay quick (full-counter keeps a full journal).
    const bool written = Write(dir + "/sample", Input(MakeSampleImage(), SmallJournalLimit)) &&
                         Write(dir + "/edges", Input(EdgesImage())) &&
                         Write(dir + "/full-counter", Input(FullCounterImage()));
    if (!written)
        std::fprintf(stderr, "fuzz_make_seeds: cannot write the seeds into %s\n", dir.c_str());
    return written ? 0 : 1;
}
