// Writes the fuzz seeds: built images in the fuzz target's patch form (runs of non-zero
// bytes over an all-zero image). Run from the source root: build-fuzz/fuzz/fuzz_make_seeds fuzz/seeds
#include <cstdio>
#include <fstream>
#include <string>

#include "image_builder.h"

namespace {

constexpr size_t MergeGap = 16;    // zero runs shorter than this stay inside a patch
constexpr size_t MaxPatch = 60000; // below the u16 length

std::vector<uint8_t> Patches(const std::vector<uint8_t>& image) {
    std::vector<uint8_t> out;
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
        const auto offset = static_cast<uint32_t>(start);
        const auto length = static_cast<uint16_t>(end - start);
        for (int k = 0; k < 4; ++k)
            out.push_back(static_cast<uint8_t>(offset >> (8 * k)));
        out.push_back(static_cast<uint8_t>(length));
        out.push_back(static_cast<uint8_t>(length >> 8));
        out.insert(out.end(), image.begin() + start, image.begin() + end);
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
    const bool written = Write(dir + "/sample", Patches(MakeSampleImage())) &&
                         Write(dir + "/edges", Patches(EdgesImage())) &&
                         Write(dir + "/full-counter", Patches(FullCounterImage()));
    if (!written)
        std::fprintf(stderr, "fuzz_make_seeds: cannot write the seeds into %s\n", dir.c_str());
    return written ? 0 : 1;
}
