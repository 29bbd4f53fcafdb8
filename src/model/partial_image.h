#pragma once

// A whole-image read that did not finish: the chunks that arrived, in their places, with
// a map of which they are, so that continuing reads only the rest. The model keeps one in
// memory; the command-line tool keeps it in a partial file beside the image it is for.

#include <array>
#include <bitset>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "link/mbus.h"
#include "udz.h"

// Which chunks of the image are present. Reads that fetch only some areas (the journal,
// the configuration) ask it for what is missing there.
class TChunkMap {
  public:
    struct sRun {
        int32_t First = 0; // chunk index
        int32_t Count = 0;
    };

    bool Has(int32_t chunk) const { return Present.test(static_cast<size_t>(chunk)); }
    void Mark(int32_t chunk) { Present.set(static_cast<size_t>(chunk)); }
    int32_t Count() const { return static_cast<int32_t>(Present.count()); }
    bool Complete() const { return Present.all(); }
    // The runs of missing chunks among [first, first + count), in address order.
    std::vector<sRun> MissingRuns(int32_t first = 0, int32_t count = ImageChunks) const;

    // The map as bytes, chunk i in bit i % 8 of byte i / 8, and back.
    std::vector<uint8_t> ToBytes() const;
    static TChunkMap FromBytes(std::span<const uint8_t> bytes);

  private:
    std::bitset<ImageChunks> Present;
};

struct sPartialImage {
    std::array<uint8_t, ImageSize> Image{}; // a missing chunk's bytes are zero
    TChunkMap Map;
    int32_t Address = 0; // the MODBUS address of the device the chunks came from
};

// The runs of `partial`'s missing chunks as the link reads them, straight into its image.
std::vector<sChunkRun> MissingChunkRuns(sPartialImage& partial);
// Marks the chunks a read of `runs` stored: the first `stored` of them, along the runs.
void MarkStoredChunks(TChunkMap& map, std::span<const sChunkRun> runs, int64_t stored);

// The partial file that goes with an image file.
std::string PartialFilePath(const std::string& imagePath);
// Bytes in a partial file: header, map, image, checksum.
size_t PartialFileSize();
// Whether `head` (the first bytes of a file) begins a partial file: an image loader refuses
// such a file with PartialFileRefusal.
bool IsPartialFileHead(std::span<const uint8_t> head);
// "Файл "X" — незавершённое чтение образа, а не образ".
std::u16string PartialFileRefusal(const std::string& path);

// Written with the same care as an image file (a temporary file, synced, then renamed).
// False with `error` naming the file and the system's reason.
bool SavePartialFile(const std::string& path, const sPartialImage& partial, std::string& error);
// Only a whole, unaltered partial file loads.
std::unique_ptr<sPartialImage> LoadPartialFile(const std::string& path, std::string& error);
