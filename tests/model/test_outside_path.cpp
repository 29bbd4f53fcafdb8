// Whole files written into a FIFO that someone reads: the bytes arrive whole, the FIFO
// stays a FIFO, and a reader that stops reading holds the write only until the interrupt.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "link/link_interrupt.h"
#include "model/outside_path.h"
#include "model/safe_file.h"
#include "support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// More than a pipe holds, so that the write has to wait for its reader.
std::vector<uint8_t> Bytes() {
    std::vector<uint8_t> bytes(200'000);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
    return bytes;
}

class OutsidePath : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(::mkfifo(Fifo.c_str(), 0600), 0);
        Reader = ::open(Fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(Reader, 0);
    }
    void TearDown() override {
        if (Reader >= 0)
            ::close(Reader);
    }

    ScratchDir Dir;
    const fs::path Fifo = Dir.Path / "канал";
    int Reader = -1;
};

TEST_F(OutsidePath, WholeFileGoesIntoAFifoAsItIs) {
    const std::vector<uint8_t> bytes = Bytes();
    std::vector<uint8_t> received;
    std::atomic<bool> written{false};
    std::thread reader([&] {
        uint8_t block[4096];
        for (;;) {
            const ssize_t n = ::read(Reader, block, sizeof block);
            if (n > 0) {
                received.insert(received.end(), block, block + n);
            } else if (n == 0 && written) {
                break; // the writer closed its end
            } else {
                pollfd entry{Reader, POLLIN, 0};
                ::poll(&entry, 1, 10);
            }
        }
    });
    const std::optional<sFileError> error = ReplaceFileWith(Fifo, bytes);
    written = true;
    reader.join();
    EXPECT_FALSE(error) << DescribeFileError(*error, Fifo);
    EXPECT_TRUE(received == bytes) << received.size() << " bytes of " << bytes.size();
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(Fifo)));
    EXPECT_EQ(Dir.Names(), std::vector<std::string>{"канал"});
}

TEST_F(OutsidePath, ReaderThatStopsHoldsTheWriteOnlyUntilTheInterrupt) {
    TLinkInterrupt interrupt;
    std::atomic<bool> returned{false};
    std::thread raiser([&] {
        // Once the pipe is full the write waits for room that never comes.
        int queued = 0;
        auto giveUp = std::chrono::steady_clock::now() + 20s;
        while (::ioctl(Reader, FIONREAD, &queued) == 0 && queued < 65536 &&
               std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(5ms);
        interrupt.Raise();
        // A write that does not end on the interrupt is let through after a generous
        // while, so that it fails the test instead of stalling it.
        giveUp = std::chrono::steady_clock::now() + 20s;
        while (!returned && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(5ms);
        uint8_t block[4096];
        while (!returned)
            if (::read(Reader, block, sizeof block) <= 0)
                std::this_thread::sleep_for(1ms);
    });
    const std::optional<sFileError> error = ReplaceFileWith(Fifo, Bytes(), &interrupt);
    returned = true;
    raiser.join();
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->Errno, EINTR);
    EXPECT_EQ(DescribeFileError(*error, Fifo),
              "Не удалось записать файл \"" + Fifo.string() + "\": " + std::strerror(EINTR));
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(Fifo)));
}

// What a path names is said in the refusal; a FIFO is never opened to be read.
TEST_F(OutsidePath, ReadingTakesOnlyARegularFile) {
    const fs::path file = Dir.Path / "файл";
    std::ofstream(file) << "x";
    const fs::path link = Dir.Path / "ссылка";
    fs::create_symlink("/dev/zero", link);
    const std::vector<std::pair<fs::path, std::string>> cases = {
        {file, ""},
        {Fifo, "это канал (FIFO)"},
        {link, "это устройство"},
        {"/dev/null", "это устройство"},
        {Dir.Path, "это папка (" + std::string(std::strerror(EISDIR)) + ")"},
        {Dir.Path / "нет", std::strerror(ENOENT)},
    };
    for (const auto& [path, says] : cases) {
        SCOPED_TRACE(path.string());
        TFileHandle handle;
        struct stat info {};
        const std::optional<sFileError> error = OpenFileToRead(path, handle, info);
        EXPECT_EQ(error.has_value(), !says.empty());
        EXPECT_EQ(handle.Valid(), says.empty());
        if (error) {
            EXPECT_EQ(DescribeFileError(*error, path),
                      "Не удалось открыть файл \"" + path.string() + "\": " + says);
        }
    }
}

} // namespace
