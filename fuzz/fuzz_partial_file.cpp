// The partial file of an unfinished image read, as the command-line tool loads it back:
// any file must be refused with a reason naming it, or load; one that loads saves back
// byte for byte.
//
// The input is a mode byte and patches over a valid partial file (of an empty read), so
// that a few bytes reach the header, the chunk map and the image without the fuzzer having
// to spell out 160 KB:
//   byte 0          bits 0-1: the file's length (FileLength); bit 2: keep the checksum the
//                   patches left, else the file gets its right one
//   then, repeated: offset (u24, little-endian, modulo the file's length), length (1 byte),
//                   bytes
// The file lives under /dev/shm, so a run costs no disk.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "model/partial_image.h"
#include "model/safe_file.h"

namespace {

constexpr size_t ModeSize = 1;
constexpr size_t PatchHeaderSize = 4;
constexpr size_t ChecksumSize = 4;
constexpr uint8_t KeepChecksum = 0x04;

enum class FileLength : uint8_t { Whole, OneByteShort, OneByteLong, HeaderOnly };
constexpr size_t HeaderOnlySize = 32;

void Require(bool condition) {
    if (!condition)
        std::abort();
}

// CRC-32 as zip and PNG have it: the partial file's checksum over everything before it.
// The fuzzer's own bytes need no address checks, and with them this loop over the whole
// file took a sixth of every run.
__attribute__((no_sanitize("address"))) uint32_t FileCrc32(const std::vector<uint8_t>& bytes, size_t size) {
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int bit = 0; bit < 8; ++bit)
                c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    // Plain pointers: the containers' checked accessors would not be inlined here.
    const uint8_t* byte = bytes.data();
    const uint32_t* entry = table.data();
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i)
        crc = entry[(crc ^ byte[i]) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

std::string ScratchPath(const char* what) {
    return "/dev/shm/tavrenix-fuzz-" + std::to_string(::getpid()) + "-" + what;
}

// Into `bytes`, whose room is used again from run to run: a file-sized allocation is a
// fresh mapping under the address sanitizer, paid for in page faults.
void ReadBack(const std::string& path, std::vector<uint8_t>& bytes) {
    bytes.resize(PartialFileSize() + 1);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    Require(fd >= 0);
    size_t done = 0;
    for (ssize_t n; (n = ::read(fd, bytes.data() + done, bytes.size() - done)) > 0;)
        done += static_cast<size_t>(n);
    ::close(fd);
    bytes.resize(done);
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    Require(fd >= 0 && WriteAll(fd, bytes.data(), bytes.size()));
    ::close(fd);
}

// A valid partial file of a read that brought nothing yet, as the model writes it.
const std::vector<uint8_t>& EmptyReadFile() {
    static const std::vector<uint8_t> bytes = [] {
        const std::string path = ScratchPath("template");
        std::string error;
        Require(SavePartialFile(path, sPartialImage{}, error));
        std::vector<uint8_t> read;
        ReadBack(path, read);
        ::unlink(path.c_str());
        Require(read.size() == PartialFileSize());
        return read;
    }();
    return bytes;
}

// Into `file`, whose room is used again (ReadBack says why).
void Build(const uint8_t* data, size_t size, std::vector<uint8_t>& file) {
    file = EmptyReadFile();
    const uint8_t mode = size >= ModeSize ? data[0] : 0;
    data += std::min(size, ModeSize);
    size -= std::min(size, ModeSize);
    while (size >= PatchHeaderSize) {
        const size_t offset = (data[0] | data[1] << 8 | data[2] << 16) % file.size();
        const size_t length = std::min({size_t{data[3]}, size - PatchHeaderSize, file.size() - offset});
        std::copy_n(data + PatchHeaderSize, length, file.begin() + static_cast<std::ptrdiff_t>(offset));
        data += PatchHeaderSize + length;
        size -= PatchHeaderSize + length;
    }
    const size_t checksumAt = file.size() - ChecksumSize;
    if ((mode & KeepChecksum) == 0) {
        const uint32_t crc = FileCrc32(file, checksumAt);
        for (size_t i = 0; i < ChecksumSize; ++i)
            file[checksumAt + i] = static_cast<uint8_t>(crc >> (8 * i));
    }
    switch (static_cast<FileLength>(mode & 0x03)) {
    case FileLength::Whole:
        break;
    case FileLength::OneByteShort:
        file.pop_back();
        break;
    case FileLength::OneByteLong:
        file.push_back(0);
        break;
    case FileLength::HeaderOnly:
        file.resize(HeaderOnlySize);
        break;
    }
}

// The run's two files, removed when the fuzzer ends.
struct sScratchFiles {
    std::string Loaded = ScratchPath("load.partial");
    std::string Saved = ScratchPath("again.partial");
    ~sScratchFiles() {
        ::unlink(Loaded.c_str());
        ::unlink(Saved.c_str());
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const sScratchFiles files;
    const std::string& path = files.Loaded;
    const std::string& again = files.Saved;
    static std::vector<uint8_t> file, savedBack;
    Build(data, size, file);
    WriteFile(path, file);

    std::string error;
    const std::unique_ptr<sPartialImage> partial = LoadPartialFile(path, error);
    if (!partial) {
        Require(!error.empty() && error.find(path) != std::string::npos);
        return 0;
    }
    Require(file.size() == PartialFileSize());
    Require(SavePartialFile(again, *partial, error));
    ReadBack(again, savedBack);
    Require(savedBack == file); // nothing of a loaded file is lost or changed
    return 0;
}
