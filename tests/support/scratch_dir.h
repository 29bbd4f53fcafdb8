#pragma once

// Helpers the test programs of several areas share.

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

// A scratch directory, removed with everything in it at the end of the scope. One that
// cannot be made throws: a test that went on with an empty path would write into the
// current directory.
class ScratchDir {
  public:
    ScratchDir() {
        char pattern[] = "/tmp/tavrenix-test-XXXXXX";
        if (mkdtemp(pattern) == nullptr)
            throw std::runtime_error(std::string("mkdtemp ") + pattern + ": " + std::strerror(errno));
        Path = pattern;
    }
    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(Path, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    // The names in the directory, sorted: to see that no temporary file was left behind.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(Path))
            names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::filesystem::path Path;
};

// The memory addresses of chunks first .. end - 1, as the simulator sees them selected.
inline std::vector<uint32_t> ChunkAddresses(int32_t first, int32_t end, int32_t chunkSize = 8) {
    std::vector<uint32_t> addresses;
    for (int32_t chunk = first; chunk < end; ++chunk)
        addresses.push_back(static_cast<uint32_t>(chunk * chunkSize));
    return addresses;
}
