// Whole-image reads that fail or are cancelled, continued later: only the missing chunks
// are read, and the image is then exactly what a clean read gives. Through the link and the
// simulator on a real pseudo-terminal; the partial file on a real file system.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

#include "device_simulator.h"
#include "model/partial_image.h"
#include "model/result_text.h"
#include "model/safe_file.h"
#include "model_fixtures.h"
#include "support/cancelling_progress.h"
#include "support/decoding_chunks.h"
#include "support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using Fault = DeviceSimulator::Fault;

// The decoded journal in record-area order, a line a record.
std::vector<std::string> JournalLines(TUdz& model) {
    if (model.ImageLoaded())
        model.DecodeLog();
    std::vector<std::string> lines;
    for (int32_t n = 0; n < model.Log().Count; ++n) {
        const sLogRecord& r = model.Log().Records[static_cast<size_t>(n)];
        lines.push_back(std::to_string(r.Number) + " " + std::to_string(r.Time.Day) + "." +
                        std::to_string(r.Time.Month) + " " + std::to_string(r.Time.Hour) + ":" +
                        std::to_string(r.Time.Minute) + ":" + std::to_string(r.Time.Second) + " " +
                        Utf8(r.Signal) + " " + Utf8(r.EventType));
    }
    return lines;
}

class Resume : public testing::Test {
  protected:
    void SetUp() override {
        Model->SetReporter(&Reporter);
        Model->SetBus(&Bus);
        StartDevice();
    }

    // A device (a fresh one is another pseudo-terminal: a re-plugged adapter) and a probe.
    void StartDevice(int address = 1) {
        Device = std::make_unique<DeviceSimulator>(Served, address);
        std::string error;
        ASSERT_TRUE(Device->Start(&error)) << error;
        ASSERT_EQ(Bus.Connect(Device->PortPath(),
                              {115200, sLineSettings::Parity::None, /*TwoStopBits*/ false}, address),
                  ResultOk);
        Device->ResetStats();
    }

    std::vector<uint8_t> ImageOf() const { return {Model->ImageBytes().begin(), Model->ImageBytes().end()}; }

    // The chunks a continued read asks for, in order: those it kept that can change, to
    // compare; then those still missing, the ones the decodings touch first, in their order,
    // then the rest by address.
    std::vector<uint32_t> StillMissing() const {
        const sPartialImage* kept = Model->PendingImage();
        return kept && kept->Address == Bus.Port().Address ? ResumeOrder(Served, kept->Map)
                                                           : JournalFirstOrder(Served);
    }

    // The chunks read before the first chunk from `first` on: chunks 0 .. first - 1 and those
    // the decodings reached first.
    int32_t ReadBefore(int32_t first) const {
        const std::vector<int32_t> decodings = ChunksTheDecodingsTouch(Served);
        return first + static_cast<int32_t>(std::count_if(decodings.begin(), decodings.end(),
                                                          [first](int32_t c) { return c >= first; }));
    }

    // The resumed read asks for exactly the chunks still missing, each once, journal first,
    // and ends with the image a clean read gives.
    void ExpectResumed() {
        const std::vector<uint32_t> missing = StillMissing();
        Device->ResetStats();
        ASSERT_TRUE(Model->ResumeImage());
        EXPECT_EQ(Device->GetStats().SelectionsOnce(), missing);
        EXPECT_TRUE(ImageOf() == Served);
        EXPECT_TRUE(Model->ImageLoaded());
        EXPECT_EQ(MappedBlocks(*Model), MappedBlocks(*ModelWithImage(Served)));
        EXPECT_EQ(Model->PendingImage(), nullptr);
        EXPECT_FALSE(Model->CanResumeImage());
    }

    const std::vector<uint8_t> Served = MakeSampleImage();
    std::unique_ptr<DeviceSimulator> Device;
    TMBus Bus;
    std::unique_ptr<TUdz> Model = std::make_unique<TUdz>();
    RecordingReporter Reporter;
};

TEST_F(Resume, AfterAFailureAtChunkKReadsFromKOn) {
    constexpr int32_t k = 7000;
    Device->FailWindowAt(k * ChunkSize, 5, Fault::Exception);
    EXPECT_FALSE(Model->FetchImage());
    ASSERT_TRUE(Model->CanResumeImage());
    EXPECT_EQ(Model->PendingImage()->Map.Count(), ReadBefore(k));
    EXPECT_FALSE(Model->PendingImage()->Map.Has(k));
    EXPECT_FALSE(Model->ImageLoaded());
    ExpectResumed();
}

TEST_F(Resume, AfterACancelReadsWhatWasNotRead) {
    CancellingProgress progress(600);
    Bus.SetProgress(&progress);
    EXPECT_FALSE(Model->FetchImage());
    EXPECT_TRUE(Model->LastReadOutcome().Cancelled);
    EXPECT_TRUE(Reporter.Calls.empty());
    const int32_t read = Model->PendingImage()->Map.Count();
    EXPECT_EQ(read, 600);
    Bus.SetProgress(nullptr);
    ExpectResumed();
}

// The adapter pulled out mid-read and plugged in again: another pseudo-terminal, probed
// anew, and the read goes on where it stopped.
TEST_F(Resume, FromAReplugedAdapterAfterThePortWentAway) {
    Device->FailWindowAt(5000 * ChunkSize, 1, Fault::HangUp);
    EXPECT_FALSE(Model->FetchImage());
    EXPECT_TRUE(Reporter.Calls.empty());
    const std::u16string text(Model->ReadFailureText());
    EXPECT_TRUE(text.starts_with(std::u16string(ResultMessage(ResultPortLost)) + u'\n')) << Utf8(text);
    EXPECT_NE(text.find(u"hang-up"), std::u16string::npos);
    StartDevice();
    EXPECT_EQ(Model->PendingImage()->Map.Count(), ReadBefore(5000));
    ExpectResumed();
}

// Continuing twice: what the second failure added is kept too.
TEST_F(Resume, AFailedResumeKeepsWhatItAdded) {
    Device->FailWindowAt(100 * ChunkSize, 5, Fault::NoAnswer);
    Device->FailWindowAt(300 * ChunkSize, 5, Fault::BadCrc);
    EXPECT_FALSE(Model->FetchImage());
    EXPECT_FALSE(Model->ResumeImage());
    EXPECT_EQ(Model->PendingImage()->Map.Count(), ReadBefore(300));
    ExpectResumed();
}

TEST_F(Resume, ChunksOfAnotherDeviceAreNotContinued) {
    Device->FailWindowAt(100 * ChunkSize, 5, Fault::NoAnswer);
    EXPECT_FALSE(Model->FetchImage());
    StartDevice(2);
    ExpectResumed();
}

TEST_F(Resume, WithNothingKeptReadsTheWholeImage) {
    ExpectResumed();
}

// The device logged events between a cancelled read and its continuation ("Продолжить
// чтение" on a screen): the continued read takes the journal the device holds now, says so,
// and the image is that of the device now, not a mix of two moments.
TEST_F(Resume, AfterTheDeviceLoggedEventsTakesItsJournalOfNow) {
    // Cancelled among the journal's records: some are kept, the rest are still to come.
    CancellingProgress cancelling(static_cast<int>(ChunksTheDecodingsTouch(Served).size()) - 300);
    Bus.SetProgress(&cancelling);
    EXPECT_FALSE(Model->FetchImage());
    Device->LogEvents(4);
    const std::vector<uint8_t> now = Device->Memory();
    CancellingProgress progress(-1); // never cancels: notes the texts shown
    Bus.SetProgress(&progress);
    ASSERT_TRUE(Model->ResumeImage());
    EXPECT_TRUE(ImageOf() == now);
    EXPECT_TRUE(Model->LastResumeCheck().JournalChanged);
    EXPECT_GT(Model->LastResumeCheck().JournalChunksChanged, 0);
    EXPECT_EQ(progress.Texts, (std::vector<std::u16string>{std::u16string(ResumeCheckText),
                                                           std::u16string(JournalChangedText)}));
    EXPECT_EQ(JournalLines(*Model), JournalLines(*ModelWithImage(now)));
    EXPECT_TRUE(Reporter.Calls.empty());
}

// A device whose configuration differs from the chunks kept is another device: nothing is
// continued from it, the read kept stays as it was, and the operator is told.
TEST_F(Resume, ChunksKeptAreNotContinuedFromADeviceWithAnotherConfiguration) {
    CancellingProgress cancelling(800);
    Bus.SetProgress(&cancelling);
    EXPECT_FALSE(Model->FetchImage());
    Bus.SetProgress(nullptr);
    const sPartialImage before = *Model->PendingImage();
    std::vector<uint8_t> other = Served;
    other[static_cast<size_t>(ChunksTheDecodingsTouch(Served)[30]) * ChunkSize + 3] ^= 0x40;
    Device = std::make_unique<DeviceSimulator>(other);
    std::string error;
    ASSERT_TRUE(Device->Start(&error)) << error;
    ASSERT_EQ(
        Bus.Connect(Device->PortPath(), {115200, sLineSettings::Parity::None, /*TwoStopBits*/ false}, 1),
        ResultOk);
    Device->ResetStats();

    EXPECT_FALSE(Model->ResumeImage());
    ASSERT_EQ(Reporter.Calls.size(), 1u);
    EXPECT_EQ(Reporter.Calls[0].Text, OtherDeviceText);
    EXPECT_TRUE(Model->LastResumeCheck().OtherDevice);
    EXPECT_FALSE(Model->ImageLoaded());
    ASSERT_NE(Model->PendingImage(), nullptr);
    EXPECT_TRUE(Model->PendingImage()->Image == before.Image);
    EXPECT_EQ(Model->PendingImage()->Map.ToBytes(), before.Map.ToBytes());
    EXPECT_LE(Device->GetStats().SelectionsOnce().size(), CheckedOnResume(Served, before.Map).size());
}

// A failure that kept chunks is left to the caller, who offers to continue it: the model
// reports nothing, keeps the box's text, and ResumeImage reads only what is missing.
TEST_F(Resume, FailureWithChunksKeptIsLeftToTheCallerAndContinuingReadsTheRest) {
    std::vector<uint32_t> expected = StillMissing();
    constexpr uint32_t failing = 4000 * ChunkSize;
    Device->FailWindowAt(failing, 5, Fault::NoAnswer);
    EXPECT_FALSE(Model->FetchImage());
    EXPECT_TRUE(Reporter.Calls.empty());
    EXPECT_EQ(Model->ReadFailureText(), ResultMessage(ResultReceiveError));
    ASSERT_TRUE(Model->CanResumeImage());
    ASSERT_TRUE(Model->ResumeImage());
    EXPECT_TRUE(Model->ReadFailureText().empty());
    EXPECT_TRUE(Reporter.Calls.empty());
    EXPECT_TRUE(ImageOf() == Served);
    // The chunk that failed five times was asked for once more, after the check of what was
    // kept; the others once only.
    const auto at = std::find(expected.begin(), expected.end(), failing);
    TChunkMap kept;
    for (auto chunk = expected.begin(); chunk != at; ++chunk)
        kept.Mark(static_cast<int32_t>(*chunk / ChunkSize));
    const std::vector<uint32_t> checked = CheckedOnResume(Served, kept);
    expected.insert(expected.insert(at, 5, failing) + 5, checked.begin(), checked.end());
    EXPECT_EQ(Device->GetStats().SelectedAddresses, expected);

    // Not continued, the read stays kept for later; a failure before any chunk came keeps
    // nothing and is reported as it is.
    Device->FailWindowAt(10 * ChunkSize, 5, Fault::NoAnswer);
    EXPECT_FALSE(Model->FetchImage());
    EXPECT_FALSE(Model->ReadFailureText().empty());
    EXPECT_TRUE(Model->CanResumeImage());
    EXPECT_TRUE(Reporter.Calls.empty());
    Device->FailWindowAt(ChunksTheDecodingsTouch(Served).front() * ChunkSize, 5, Fault::NoAnswer);
    EXPECT_FALSE(Model->FetchImage());
    EXPECT_TRUE(Model->ReadFailureText().empty());
    ASSERT_EQ(Reporter.Calls.size(), 1u);
    EXPECT_EQ(Reporter.Calls[0].Text, ResultMessage(ResultReceiveError));
}

TEST(ChunkMap, MissingRunsInAddressOrder) {
    TChunkMap map;
    using Runs = std::vector<std::pair<int32_t, int32_t>>;
    const auto runs = [&map](int32_t first = 0, int32_t count = ImageChunks) {
        Runs pairs;
        for (const TChunkMap::sRun& run : map.MissingRuns(first, count))
            pairs.emplace_back(run.First, run.Count);
        return pairs;
    };
    EXPECT_EQ(runs(), (Runs{{0, ImageChunks}}));
    for (int32_t chunk : {0, 1, 5, 6, 7, ImageChunks - 1})
        map.Mark(chunk);
    EXPECT_EQ(runs(), (Runs{{2, 3}, {8, ImageChunks - 9}}));
    // Within an area, as a read of only what the decodings need asks for it.
    EXPECT_EQ(runs(4, 6), (Runs{{4, 1}, {8, 2}}));
    EXPECT_EQ(runs(ImageChunks - 2, 10), (Runs{{ImageChunks - 2, 1}}));
    EXPECT_EQ(map.Count(), 6);
    EXPECT_EQ(TChunkMap::FromBytes(map.ToBytes()).MissingRuns().size(), 2u);
    EXPECT_FALSE(map.Complete());
}

class PartialFile : public testing::Test {
  protected:
    static std::vector<uint8_t> Bytes(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    static void Write(const fs::path& path, const std::vector<uint8_t>& bytes) {
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    static sPartialImage Sample() {
        sPartialImage partial;
        const std::vector<uint8_t> image = MakeSampleImage();
        for (int32_t chunk = 0; chunk < 9000; ++chunk)
            partial.Map.Mark(chunk);
        std::copy_n(image.begin(), 9000 * ChunkSize, partial.Image.begin());
        partial.Address = 17;
        return partial;
    }

    ScratchDir Scratch;
    const fs::path Dir = Scratch.Path;
};

TEST_F(PartialFile, SavedAndLoadedBackWhole) {
    const std::string path = PartialFilePath((Dir / "образ.img").string());
    EXPECT_EQ(path, (Dir / "образ.img.partial").string());
    const sPartialImage saved = Sample();
    std::string error;
    ASSERT_TRUE(SavePartialFile(path, saved, error)) << error;
    EXPECT_EQ(Scratch.Names(), std::vector<std::string>{"образ.img.partial"});
    EXPECT_EQ(fs::file_size(path), PartialFileSize());
    EXPECT_NE(PartialFileSize(), static_cast<size_t>(ImageSize));
    EXPECT_TRUE(IsPartialFileHead(Bytes(path)));

    const std::unique_ptr<sPartialImage> loaded = LoadPartialFile(path, error);
    ASSERT_NE(loaded, nullptr) << error;
    EXPECT_EQ(loaded->Address, 17);
    EXPECT_EQ(loaded->Map.ToBytes(), saved.Map.ToBytes());
    EXPECT_TRUE(loaded->Image == saved.Image);
}

// Only a whole, unaltered partial file is continued from.
TEST_F(PartialFile, DamagedOrForeignFilesAreRefused) {
    const fs::path good = Dir / "a.partial";
    std::string error;
    ASSERT_TRUE(SavePartialFile(good, Sample(), error));
    const std::vector<uint8_t> bytes = Bytes(good);
    std::vector<uint8_t> flipped = bytes;
    flipped[100000] ^= 1;
    struct Case {
        const char* Name;
        std::vector<uint8_t> Contents;
        const char* Reason;
    };
    const Case cases[] = {
        {"one byte changed", flipped, "повреждён"},
        {"cut short", std::vector<uint8_t>(bytes.begin(), bytes.end() - 1), "повреждён"},
        {"longer",
         [&] {
             auto more = bytes;
             more.push_back(0);
             return more;
         }(),
         "повреждён"},
        {"an image file", MakeSampleImage(), "не файл незавершённого чтения"},
        {"empty", {}, "не файл незавершённого чтения"},
    };
    for (const Case& c : cases) {
        const fs::path path = Dir / "case.partial";
        Write(path, c.Contents);
        EXPECT_EQ(LoadPartialFile(path, error), nullptr) << c.Name;
        EXPECT_NE(error.find(path.string()), std::string::npos) << error;
        EXPECT_NE(error.find(c.Reason), std::string::npos) << c.Name << ": " << error;
    }
    EXPECT_EQ(LoadPartialFile(Dir / "none.partial", error), nullptr);
    EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
    EXPECT_EQ(LoadPartialFile(Dir, error), nullptr);
    EXPECT_NE(error.find("Is a directory"), std::string::npos) << error;
    EXPECT_EQ(ToUtf8(PartialFileRefusal("x.img.partial")),
              "Файл \"x.img.partial\" — незавершённое чтение образа, а не образ");
}

TEST_F(PartialFile, TargetsAreCheckedBeforeAnythingIsRead) {
    const fs::path file = Dir / "old.img";
    Write(file, {1, 2, 3});
    struct Case {
        std::string Path;
        int Errno; // 0: writable
    };
    const Case cases[] = {
        {(Dir / "new.img").string(), 0},
        {file.string(), 0},
        {"/dev/null", 0}, // a device is written in place
        {(Dir / "no-such-folder" / "x.img").string(), ENOENT},
        {Dir.string(), EISDIR},
        {"/proc/tavrenix-test.img", ENOENT}, // a file system that takes no files
    };
    for (const Case& c : cases) {
        const std::optional<sFileError> error = CheckWritableTarget(c.Path, ImageSize + PartialFileSize());
        EXPECT_EQ(error ? error->Errno : 0, c.Errno)
            << c.Path << ": " << (error ? DescribeFileError(*error, c.Path) : "");
    }
    EXPECT_EQ(Scratch.Names(), std::vector<std::string>{"old.img"});
    EXPECT_EQ(Bytes(file), (std::vector<uint8_t>{1, 2, 3}));
}

} // namespace
