#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "model_fixtures.h"

namespace {

namespace fs = std::filesystem;

class ImageFile : public testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/tavrenix-image-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        Dir = pattern;
    }
    void TearDown() override { fs::remove_all(Dir); }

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
    // The names in the directory, to see that no temporary file was left behind.
    std::vector<std::string> Entries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(Dir))
            names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
    static std::vector<uint8_t> ImageOf(const TUdz& model) { return {model.Image, model.Image + ImageSize}; }

    fs::path Dir;
};

TEST_F(ImageFile, SaveThenLoadGivesTheSameImage) {
    auto saved = ModelWithImage(MakeSampleImage());
    const fs::path path = Dir / "образ.img";
    WriteFile(path, std::vector<uint8_t>(1000, 0xEE)); // an older file that the save replaces
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    RecordingReporter reporter;
    saved->Reporter = &reporter;
    ASSERT_TRUE(saved->SaveImageFile(path));
    EXPECT_EQ(ReadFile(path), MakeSampleImage());
    EXPECT_EQ(fs::status(path).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    auto loaded = std::make_unique<TUdz>();
    loaded->Reporter = &reporter;
    ASSERT_TRUE(loaded->LoadImageFile(path));
    EXPECT_TRUE(loaded->ImageLoaded);
    EXPECT_EQ(ImageOf(*loaded), ImageOf(*saved));
    EXPECT_EQ(MappedBlocks(*loaded), MappedBlocks(*saved)); // the configuration is decoded
    EXPECT_FALSE(MappedBlocks(*loaded).empty());
    EXPECT_TRUE(reporter.Calls.empty());
    EXPECT_EQ(Entries(), std::vector<std::string>{"образ.img"});
}

TEST_F(ImageFile, ShortFileReplacesLeadingBytesAndLongFileIsCut) {
    auto model = std::make_unique<TUdz>();
    std::fill(model->Image, model->Image + ImageSize, uint8_t{0x11});

    WriteFile(Dir / "short", std::vector<uint8_t>(100, 0x22));
    ASSERT_TRUE(model->LoadImageFile(Dir / "short"));
    EXPECT_TRUE(model->ImageLoaded);
    std::vector<uint8_t> expected(ImageSize, 0x11);
    std::fill_n(expected.begin(), 100, 0x22);
    EXPECT_EQ(ImageOf(*model), expected);

    std::vector<uint8_t> longFile(200000, 0x33);
    std::fill(longFile.begin() + ImageSize, longFile.end(), 0x44);
    WriteFile(Dir / "long", longFile);
    ASSERT_TRUE(model->LoadImageFile(Dir / "long"));
    EXPECT_EQ(ImageOf(*model), std::vector<uint8_t>(ImageSize, 0x33));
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
        std::fill(model->Image, model->Image + ImageSize, uint8_t{0x5A});
        RecordingReporter reporter;
        model->Reporter = &reporter;
        EXPECT_FALSE(model->LoadImageFile(path));
        EXPECT_FALSE(model->ImageLoaded);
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
        model->Reporter = &reporter;
        EXPECT_FALSE(model->SaveImageFile(path));
        ASSERT_EQ(reporter.Calls.size(), 1u);
        const std::string text = Utf8(reporter.Calls[0].Text);
        EXPECT_NE(text.find(path.string()), std::string::npos) << text;
        EXPECT_NE(text.find(std::strerror(error)), std::string::npos) << text;
    }
    EXPECT_TRUE(Entries().empty());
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
        model->Reporter = &reporter;
        const bool saved = model->SaveImageFile(path);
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
    EXPECT_EQ(Entries(), (std::vector<std::string>{"message", "журнал.img"}));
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
    EXPECT_EQ(Entries(), (std::vector<std::string>{"message", "только чтение.img"}));
}

} // namespace
