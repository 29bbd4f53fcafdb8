#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "model/image_file.h"
#include "model_fixtures.h"
#include "support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

class ImageFile : public testing::Test {
  protected:
    static void WriteFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    static std::vector<uint8_t> ReadFile(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    static std::string ReadText(const fs::path& path) {
        std::ifstream in(path);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    static std::vector<uint8_t> ImageOf(const TUdz& model) {
        return {model.ImageBytes().begin(), model.ImageBytes().end()};
    }

    ScratchDir Scratch;
    const fs::path Dir = Scratch.Path;
};

TEST_F(ImageFile, SaveThenLoadGivesTheSameImage) {
    auto saved = ModelWithImage(MakeSampleImage());
    const fs::path path = Dir / "образ.img";
    WriteFile(path, std::vector<uint8_t>(1000, 0xEE)); // an older file that the save replaces
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    RecordingReporter reporter;
    saved->SetReporter(&reporter);
    ASSERT_TRUE(SaveImageFile(*saved, path));
    EXPECT_EQ(ReadFile(path), MakeSampleImage());
    EXPECT_EQ(fs::status(path).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    auto loaded = std::make_unique<TUdz>();
    loaded->SetReporter(&reporter);
    ASSERT_TRUE(LoadImageFile(*loaded, path));
    EXPECT_TRUE(loaded->ImageLoaded());
    EXPECT_EQ(ImageOf(*loaded), ImageOf(*saved));
    EXPECT_EQ(MappedBlocks(*loaded), MappedBlocks(*saved)); // the configuration is decoded
    EXPECT_FALSE(MappedBlocks(*loaded).empty());
    EXPECT_TRUE(reporter.Calls.empty());
    EXPECT_EQ(Scratch.Names(), std::vector<std::string>{"образ.img"});
}

// Runs `load` in a child process that a blocked call cannot hold for ever; true when it
// returned (its result then in `loaded`), false when it was still waiting after a while.
bool ReturnsAtOnce(const std::function<bool()>& call, bool* result) {
    const pid_t child = ::fork();
    if (child == 0) {
        ::alarm(20); // a hang guard only: a call that returns does so at once
        ::_exit(call() ? 0 : 1);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child)
        return false;
    if (!WIFEXITED(status))
        return false;
    *result = WEXITSTATUS(status) == 0;
    return true;
}

// Anything but a regular file of exactly the image's size is refused with a message that
// names the file and what it is; the image, the flag, the decodings and the file stay as
// they were.
TEST_F(ImageFile, WhatIsNotAnImageIsRefusedAndChangesNothing) {
    std::vector<uint8_t> random(ImageSize - 1);
    uint32_t seed = 12345;
    for (uint8_t& byte : random)
        byte = static_cast<uint8_t>((seed = seed * 1103515245 + 12345) >> 16);
    std::vector<uint8_t> longer = MakeSampleImage();
    longer.resize(300000, 0x33);
    ASSERT_EQ(::mkfifo((Dir / "канал").c_str(), 0600), 0);
    struct Case {
        fs::path Path;
        std::vector<uint8_t> Bytes; // written first unless the path exists
        std::string Says;
    };
    const auto size = [](int bytes) {
        return "его размер " + std::to_string(bytes) + " байт, а образ занимает ровно 160768 байт";
    };
    const std::vector<Case> cases = {
        {Dir / "пустой.img", {}, size(0)},
        {Dir / "notes.txt", std::vector<uint8_t>(100, 'a'), size(100)},
        {Dir / "почти.img", random, size(160767)},
        {Dir / "длинный.img", longer, size(300000)},
        {Dir / "канал", {}, "это канал (FIFO)"},
        {"/dev/zero", {}, "это устройство"},
        {"/dev/null", {}, "это устройство"},
    };
    const std::vector<uint8_t> held = MakeSampleImage();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Path.string());
        if (!fs::exists(c.Path))
            WriteFile(c.Path, c.Bytes);
        auto model = ModelWithImage(held);
        ASSERT_TRUE(model->DecodeLog());
        const int32_t events = model->Log().Count;
        const auto blocks = MappedBlocks(*model);
        RecordingReporter reporter;
        model->SetReporter(&reporter);

        bool loaded = true;
        ASSERT_TRUE(ReturnsAtOnce([&] { return LoadImageFile(*model, c.Path); }, &loaded)) << "it waited";
        EXPECT_FALSE(loaded);
        EXPECT_FALSE(LoadImageFile(*model, c.Path));

        EXPECT_EQ(ImageOf(*model), held);
        EXPECT_TRUE(model->ImageLoaded());
        EXPECT_EQ(MappedBlocks(*model), blocks);
        ASSERT_TRUE(model->DecodeLog());
        EXPECT_EQ(model->Log().Count, events);
        ASSERT_EQ(reporter.Calls.size(), 1u);
        EXPECT_EQ(Utf8(reporter.Calls[0].Caption), "Ошибка");
        EXPECT_EQ(Utf8(reporter.Calls[0].Text),
                  "Файл \"" + c.Path.string() + "\" не является образом памяти устройства: " + c.Says);
        if (fs::is_regular_file(c.Path)) {
            EXPECT_EQ(ReadFile(c.Path), c.Bytes);
        }
    }
}

TEST_F(ImageFile, LoadingTellsWhereTheImageCameFrom) {
    const fs::path path = Dir / "образ.img";
    WriteFile(path, MakeSampleImage());
    auto model = std::make_unique<TUdz>();
    EXPECT_EQ(model->Origin(), ImageOrigin::None);
    const uint32_t changes = model->ImageChanges();
    ASSERT_TRUE(LoadImageFile(*model, path));
    EXPECT_EQ(model->Origin(), ImageOrigin::File);
    EXPECT_FALSE(model->HoldsConnectedDeviceImage());
    EXPECT_NE(model->ImageChanges(), changes);
}

// An image kept elsewhere comes in whole: a shorter one over a held image leaves none of
// the old bytes behind it, and the configuration is that of the new one.
TEST(HoldImage, ReplacesTheWholeImageAndDecodesIt) {
    auto model = ModelWithImage(MakeSampleImage());
    ASSERT_NE(model->BlockAt(1), nullptr);
    const uint32_t changes = model->ImageChanges();
    ImageBuilder one;
    one.AddBlock({7, 2, "Один", {}, {}});
    std::vector<uint8_t> shorter = one.Build();
    shorter.resize(LogRecordArea);

    model->HoldImage(shorter, ImageOrigin::File);

    EXPECT_TRUE(std::equal(shorter.begin(), shorter.end(), model->ImageBytes().data()));
    EXPECT_TRUE(std::all_of(model->ImageBytes().data() + shorter.size(),
                            model->ImageBytes().data() + ImageSize, [](uint8_t byte) { return byte == 0; }));
    EXPECT_TRUE(model->ImageLoaded());
    EXPECT_EQ(model->Origin(), ImageOrigin::File);
    EXPECT_NE(model->ImageChanges(), changes);
    ASSERT_NE(model->BlockAt(7), nullptr);
    EXPECT_EQ(model->BlockAt(1), nullptr);
}

// Saving to a pipe that no one reads fails at once instead of waiting for a reader.
TEST_F(ImageFile, SaveToAPipeWithoutReaderDoesNotWait) {
    const fs::path pipe = Dir / "канал";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    bool saved = true;
    ASSERT_TRUE(ReturnsAtOnce(
        [&] {
            auto model = ModelWithImage(MakeSampleImage());
            return SaveImageFile(*model, pipe);
        },
        &saved))
        << "it waited";
    EXPECT_FALSE(saved);
}

// One renewal at a time per file: a second lock is refused with a message naming the
// file, and is granted again once the first is released. A file replaced while locked is
// a new file, free to lock.
TEST_F(ImageFile, RenewalLockRefusesASecondRenewal) {
    const fs::path path = Dir / "журнал.img";
    WriteFile(path, MakeSampleImage());
    auto first = ModelWithImage(MakeSampleImage());
    auto second = std::make_unique<TUdz>();
    RecordingReporter reporter;
    first->SetReporter(&reporter);
    second->SetReporter(&reporter);

    std::optional<TImageFileLock> held = LockImageFile(path, first->Reporter());
    ASSERT_TRUE(held.has_value());
    EXPECT_FALSE(LockImageFile(path, second->Reporter()).has_value());
    ASSERT_EQ(reporter.Calls.size(), 1u);
    EXPECT_EQ(Utf8(reporter.Calls[0].Text),
              "Файл \"" + path.string() + "\" сейчас обновляет другая программа; он не изменён");

    held.reset();
    EXPECT_TRUE(LockImageFile(path, second->Reporter()).has_value());

    const std::optional<TImageFileLock> renewing = LockImageFile(path, first->Reporter());
    ASSERT_TRUE(renewing.has_value());
    ASSERT_TRUE(SaveImageFile(*first, path));
    EXPECT_TRUE(LockImageFile(path, second->Reporter()).has_value());
    EXPECT_EQ(reporter.Calls.size(), 1u);

    EXPECT_FALSE(LockImageFile(Dir / "нет такого", second->Reporter()).has_value());
    EXPECT_NE(Utf8(reporter.Calls.back().Text).find(std::strerror(ENOENT)), std::string::npos);
}

// A file that cannot be read leaves the image, the flag and the decodings as they were
// and names the file and the system's reason.
TEST_F(ImageFile, LoadFailuresChangeNothing) {
    const std::vector<std::pair<fs::path, int>> cases = {
        {Dir / "нет такого", ENOENT},
        {Dir, EISDIR},
    };
    for (const auto& [path, error] : cases) {
        SCOPED_TRACE(path.string());
        auto model = std::make_unique<TUdz>();
        model->HoldImage(std::vector<uint8_t>(ImageSize, 0x5A), ImageOrigin::Device);
        RecordingReporter reporter;
        model->SetReporter(&reporter);
        const uint32_t changes = model->ImageChanges();
        EXPECT_FALSE(LoadImageFile(*model, path));
        EXPECT_TRUE(model->ImageLoaded());
        EXPECT_EQ(model->Origin(), ImageOrigin::Device);
        EXPECT_EQ(model->ImageChanges(), changes);
        EXPECT_EQ(ImageOf(*model), std::vector<uint8_t>(ImageSize, 0x5A));
        ASSERT_EQ(reporter.Calls.size(), 1u);
        EXPECT_EQ(Utf8(reporter.Calls[0].Caption), "Ошибка");
        const std::string text = Utf8(reporter.Calls[0].Text);
        EXPECT_NE(text.find(path.string()), std::string::npos) << text;
        EXPECT_NE(text.find(std::strerror(error)), std::string::npos) << text;
    }
}

TEST_F(ImageFile, SaveFailuresAreReportedWithTheFileAndReason) {
    const std::vector<std::pair<fs::path, int>> cases = {
        {Dir / "нет каталога" / "образ.img", ENOENT},
        {"/dev/full", ENOSPC},
    };
    for (const auto& [path, error] : cases) {
        SCOPED_TRACE(path.string());
        auto model = ModelWithImage(MakeSampleImage());
        RecordingReporter reporter;
        model->SetReporter(&reporter);
        EXPECT_FALSE(SaveImageFile(*model, path));
        ASSERT_EQ(reporter.Calls.size(), 1u);
        const std::string text = Utf8(reporter.Calls[0].Text);
        EXPECT_NE(text.find(path.string()), std::string::npos) << text;
        EXPECT_NE(text.find(std::strerror(error)), std::string::npos) << text;
    }
    EXPECT_TRUE(Scratch.Names().empty());
}

// Saves the sample image to `path` in a child process prepared by `prepare`; the exit
// status tells whether the save succeeded, `messageFile` holds the error box's text.
void SaveInChild(const fs::path& path, const fs::path& messageFile, void (*prepare)()) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        prepare();
        auto model = ModelWithImage(MakeSampleImage());
        RecordingReporter reporter;
        model->SetReporter(&reporter);
        const bool saved = SaveImageFile(*model, path);
        std::ofstream(messageFile) << (reporter.Calls.empty() ? "" : Utf8(reporter.Calls[0].Text));
        ::_exit(saved ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << "the save must report its failure";
}

// A write that fails part way (here the file size limit, as a full disk would) leaves the
// old file whole and no temporary file beside it.
TEST_F(ImageFile, FailedWriteKeepsTheOldFile) {
    const fs::path path = Dir / "журнал.img";
    const std::vector<uint8_t> old(ImageSize, 0x77);
    WriteFile(path, old);
    const fs::path messageFile = Dir / "message";

    SaveInChild(path, messageFile, [] {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    });
    EXPECT_EQ(ReadFile(path), old);
    const std::string message = ReadText(messageFile);
    EXPECT_NE(message.find(path.string()), std::string::npos) << message;
    EXPECT_NE(message.find(std::strerror(EFBIG)), std::string::npos) << message;
    EXPECT_EQ(Scratch.Names(), (std::vector<std::string>{"message", "журнал.img"}));
}

// A file the user may not write to is not replaced, though its directory would allow it.
TEST_F(ImageFile, ReadOnlyFileIsNotReplaced) {
    const fs::path path = Dir / "только чтение.img";
    const std::vector<uint8_t> old(ImageSize, 0x66);
    WriteFile(path, old);
    fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::permissions(Dir, fs::perms::all);
    const fs::path messageFile = Dir / "message";

    SaveInChild(path, messageFile, [] {
        constexpr uid_t Nobody = 65534; // root may write anything: save as someone else
        if (::geteuid() == 0 && (::setgid(Nobody) != 0 || ::setuid(Nobody) != 0))
            ::_exit(2);
    });
    EXPECT_EQ(ReadFile(path), old);
    const std::string message = ReadText(messageFile);
    EXPECT_NE(message.find(path.string()), std::string::npos) << message;
    EXPECT_NE(message.find(std::strerror(EACCES)), std::string::npos) << message;
    EXPECT_EQ(Scratch.Names(), (std::vector<std::string>{"message", "только чтение.img"}));
}

} // namespace
