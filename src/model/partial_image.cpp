/*
 * Turns an unfinished image read into a file and back, and turns the map of present chunks into
 * the runs a further read needs. Saving builds the whole file in memory before ReplaceFileWith
 * writes it; loading checks the bytes completely before a partial image is made of them. To
 * continue a read, MissingChunkRuns lists what to fetch, and MarkStoredChunks is then given the
 * same runs with the number of chunks that arrived.
 */
#include "partial_image.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "outside_path.h"
#include "safe_file.h"
#include "utf8.h"

namespace {

// The partial file, integers little-endian:
//   0  16 bytes  Magic
//  16  u32       format version
//  20  u32       image size (160,768)
//  24  u32       chunk size (8)
//  28  u32       the device's MODBUS address
//  32  2,512     the chunk map
//      160,768   the image, missing chunks zero
//      u32       CRC-32 of everything before it
// Its size and its first bytes tell it from an image file at once.
constexpr char Magic[16] = {'T', 'A', 'V', 'R', 'E', 'N', 'I', 'X', ' ', 'P', 'A', 'R', 'T', 'I', 'A', 'L'};
constexpr uint32_t FormatVersion = 1;
constexpr size_t HeaderSize = 32;
// Rounded up to whole bytes: 20,096 chunks of 8 bytes need 2,512.
constexpr size_t MapSize = (ImageChunks + 7) / 8;
constexpr size_t ChecksumSize = 4;
constexpr size_t MapAt = HeaderSize;
constexpr size_t ImageAt = MapAt + MapSize;
constexpr size_t ChecksumAt = ImageAt + ImageSize;
constexpr size_t FileSize = ChecksumAt + ChecksumSize;

// CRC-32 (the one of zip and PNG: reflected 0xEDB88320, initial and final XOR 0xFFFFFFFF).
constexpr std::array<uint32_t, 256> Crc32Table = [] {
    std::array<uint32_t, 256> table{};
    for (uint32_t n = 0; n < 256; ++n) {
        // Entry n is what eight single-bit steps make of the byte n, so that Crc32 can take a
        // whole byte at a time. For n = 128 seven shifts leave 1 and the eighth gives 0xEDB88320.
        uint32_t c = n;
        for (int bit = 0; bit < 8; ++bit)
            c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}();

uint32_t Crc32(std::span<const uint8_t> bytes) {
    uint32_t crc = 0xFFFFFFFFu;
    for (uint8_t byte : bytes)
        crc = Crc32Table[(crc ^ byte) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

// Shifts give the same byte order on any processor, which copying the integer would not: 160,768
// (0x00027400) is written as 00 74 02 00.
void PutU32(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t GetU32(const uint8_t* at) {
    return uint32_t{at[0]} | uint32_t{at[1]} << 8 | uint32_t{at[2]} << 16 | uint32_t{at[3]} << 24;
}

std::vector<uint8_t> Encode(const sPartialImage& partial) {
    std::vector<uint8_t> bytes(FileSize);
    std::copy(std::begin(Magic), std::end(Magic), bytes.begin());
    PutU32(&bytes[16], FormatVersion);
    PutU32(&bytes[20], ImageSize);
    PutU32(&bytes[24], ChunkSize);
    PutU32(&bytes[28], static_cast<uint32_t>(partial.Address));
    const std::vector<uint8_t> map = partial.Map.ToBytes();
    std::copy(map.begin(), map.end(), bytes.begin() + MapAt);
    std::copy(partial.Image.begin(), partial.Image.end(), bytes.begin() + ImageAt);
    // Comes last, because the checksum covers the header and the map as well as the image.
    PutU32(&bytes[ChecksumAt], Crc32({bytes.data(), ChecksumAt}));
    return bytes;
}

// Why `bytes` are no partial file this build can continue; empty when they are one.
std::string WhatIsWrongWith(const std::vector<uint8_t>& bytes) {
    // The tests go from a foreign file to another format to damage, so that the message names the
    // first thing that is wrong. The size is tested first because the header fields are read right
    // after.
    if (bytes.size() < HeaderSize || !IsPartialFileHead(bytes))
        return "не файл незавершённого чтения образа";
    if (GetU32(&bytes[16]) != FormatVersion || GetU32(&bytes[20]) != ImageSize ||
        GetU32(&bytes[24]) != ChunkSize)
        return "файл незавершённого чтения другого формата";
    // A wrong size ends the test before the checksum is read, which in a short file would lie past
    // the end of the vector.
    if (bytes.size() != FileSize || GetU32(&bytes[ChecksumAt]) != Crc32({bytes.data(), ChecksumAt}))
        return "файл повреждён или обрезан";
    return {};
}

// The whole file, refusing anything that is not a regular file or too large to be ours.
bool ReadWhole(const std::string& path, std::vector<uint8_t>& bytes, sFileError& error) {
    TFileHandle file;
    struct stat info {};
    if (const std::optional<sFileError> refused = OpenFileToRead(path, file, info)) {
        error = {CannotReadFile, refused->Errno, refused->Kind};
        return false;
    }
    // One byte more than a right file is enough to show that a file is too long, and it bounds the
    // memory taken however large the file is.
    bytes.assign(std::min<size_t>(static_cast<size_t>(info.st_size), FileSize + 1), 0);
    for (size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::read(file.Get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero means that the file ended before the size fstat gave. That counts as read, with the
        // vector cut to what came, and WhatIsWrongWith then refuses it; only a negative result is
        // a read error.
        if (n <= 0) {
            error = {CannotReadFile, errno};
            bytes.resize(done);
            return n == 0;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

} // namespace

std::vector<TChunkMap::sRun> TChunkMap::MissingRuns(int32_t first, int32_t count) const {
    std::vector<sRun> runs;
    // Both ends are clipped to the image, since Has throws for an index outside the bitset.
    const int32_t end = std::min(first + count, ImageChunks);
    for (int32_t chunk = std::max(first, 0); chunk < end; ++chunk) {
        if (Has(chunk))
            continue;
        // A chunk right after the last run lengthens it: with 3, 4 and 7 missing the runs are {3,
        // 2} and {7, 1}.
        if (!runs.empty() && runs.back().First + runs.back().Count == chunk)
            ++runs.back().Count;
        else
            runs.push_back({chunk, 1});
    }
    return runs;
}

std::vector<uint8_t> TChunkMap::ToBytes() const {
    std::vector<uint8_t> bytes(MapSize);
    for (int32_t chunk = 0; chunk < ImageChunks; ++chunk) {
        // Chunk 10 sets bit 2 of byte 1, the value 0x04.
        if (Has(chunk))
            bytes[static_cast<size_t>(chunk / 8)] |= static_cast<uint8_t>(1u << (chunk % 8));
    }
    return bytes;
}

TChunkMap TChunkMap::FromBytes(std::span<const uint8_t> bytes) {
    TChunkMap map;
    // Chunks past the end of a short span stay missing.
    for (int32_t chunk = 0; chunk < ImageChunks && static_cast<size_t>(chunk / 8) < bytes.size(); ++chunk) {
        if ((bytes[static_cast<size_t>(chunk / 8)] >> (chunk % 8) & 1) != 0)
            map.Mark(chunk);
    }
    return map;
}

std::vector<sChunkRun> MissingChunkRuns(sPartialImage& partial) {
    std::vector<sChunkRun> runs;
    for (const TChunkMap::sRun& run : partial.Map.MissingRuns()) {
        // The image mirrors the device's addresses, so one offset serves as the run's start and as
        // its place in the buffer. The runs point into `partial`, which must outlive them and not
        // move.
        const size_t offset = static_cast<size_t>(run.First) * ChunkSize;
        runs.push_back({static_cast<int32_t>(offset), partial.Image.data() + offset, run.Count});
    }
    return runs;
}

// `stored` is used up across the runs: with runs of 3 and 5 chunks and 4 stored, the first run and
// one chunk of the second are marked. The rest stay missing for the next read.
void MarkStoredChunks(TChunkMap& map, std::span<const sChunkRun> runs, int64_t stored) {
    for (const sChunkRun& run : runs) {
        for (int32_t i = 0; i < run.Count && stored > 0; ++i, --stored)
            map.Mark(run.Start / ChunkSize + i);
    }
}

std::string PartialFilePath(const std::string& imagePath) {
    return imagePath + ".partial";
}

size_t PartialFileSize() {
    return FileSize;
}

bool IsPartialFileHead(std::span<const uint8_t> head) {
    // The length is tested first, because std::equal takes as many bytes from `head` as Magic has.
    return head.size() >= sizeof Magic && std::equal(std::begin(Magic), std::end(Magic), head.begin());
}

std::u16string PartialFileRefusal(const std::string& path) {
    return u"Файл \"" + FromUtf8(path) + u"\" — незавершённое чтение образа, а не образ";
}

bool SavePartialFile(const std::string& path, const sPartialImage& partial, std::string& error) {
    const std::vector<uint8_t> bytes = Encode(partial);
    if (const std::optional<sFileError> failure = ReplaceFileWith(path, bytes)) {
        error = DescribeFileError(*failure, path);
        return false;
    }
    return true;
}

std::unique_ptr<sPartialImage> LoadPartialFile(const std::string& path, std::string& error) {
    std::vector<uint8_t> bytes;
    sFileError failure{CannotReadFile, 0};
    if (!ReadWhole(path, bytes, failure)) {
        error = DescribeFileError(failure, path);
        return nullptr;
    }
    // Past this test the size is exactly FileSize, which the fixed offsets below rely on.
    if (const std::string wrong = WhatIsWrongWith(bytes); !wrong.empty()) {
        error = "Файл \"" + path + "\": " + wrong;
        return nullptr;
    }
    auto partial = std::make_unique<sPartialImage>();
    partial->Address = static_cast<int32_t>(GetU32(&bytes[28]));
    partial->Map = TChunkMap::FromBytes({bytes.data() + MapAt, MapSize});
    std::copy_n(bytes.begin() + ImageAt, ImageSize, partial->Image.begin());
    return partial;
}
