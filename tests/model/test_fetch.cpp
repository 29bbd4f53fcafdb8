// The model's reads through the link, against the device simulator on a real
// pseudo-terminal.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "device_simulator.h"
#include "model/image_file.h"
#include "model/partial_image.h"
#include "model/result_text.h"
#include "model_fixtures.h"
#include "support/cancelling_progress.h"
#include "support/decoding_chunks.h"
#include "support/scratch_dir.h"

namespace {

class Fetch : public testing::Test {
  protected:
    // The journal of the device at the time of the first fetch, and later.
    static std::vector<uint8_t> DeviceImage(int events) {
        ImageBuilder builder;
        builder.AddBlock({1, 2, "Насос", {"Н: пуск", "Н: стоп"}, {"Н: работа"}});
        for (int n = 0; n < events; ++n)
            builder.AddEvent({1, static_cast<uint8_t>(2 + n % 2), n % 2 == 0, LogTime(18, 4, 5, 0, 0, 0, n)});
        return builder.Build();
    }

    void StartDevice(const std::vector<uint8_t>& image) {
        Device = std::make_unique<DeviceSimulator>(image);
        std::string error;
        ASSERT_TRUE(Device->Start(&error)) << error;
        ASSERT_EQ(
            Bus.Connect(Device->PortPath(), {115200, sLineSettings::Parity::None, /*TwoStopBits*/ false}, 1),
            ResultOk);
        Device->ResetStats();
        Model->SetBus(&Bus);
        Model->SetReporter(&Reporter);
    }

    static std::vector<uint8_t> ImageOf(const TUdz& model) {
        return {model.ImageBytes().begin(), model.ImageBytes().end()};
    }

    std::unique_ptr<DeviceSimulator> Device;
    TMBus Bus;
    std::unique_ptr<TUdz> Model = std::make_unique<TUdz>();
    RecordingReporter Reporter;
};

TEST_F(Fetch, WholeImageThroughTheLink) {
    const std::vector<uint8_t> image = MakeSampleImage();
    StartDevice(image);
    ASSERT_TRUE(Model->FetchImage());
    EXPECT_TRUE(Model->ImageLoaded());
    EXPECT_EQ(ImageOf(*Model), image);
    EXPECT_EQ(MappedBlocks(*Model), MappedBlocks(*ModelWithImage(image)));
    EXPECT_TRUE(Reporter.Calls.empty());
    EXPECT_EQ(Device->GetStats().SelectionsOnce().size(), static_cast<size_t>(ImageChunks));
}

TEST_F(Fetch, NotConnectedShowsTheErrorBoxAndChangesNothing) {
    TMBus neverConnected;
    Model->SetReporter(&Reporter);
    for (TMBus* bus : {&neverConnected, static_cast<TMBus*>(nullptr)}) {
        Reporter.Calls.clear();
        Model->SetBus(bus);
        EXPECT_FALSE(Model->FetchImage());
        EXPECT_FALSE(Model->ReadLogArea());
        EXPECT_FALSE(Model->ImageLoaded());
        EXPECT_EQ(ImageOf(*Model), std::vector<uint8_t>(ImageSize, 0));
        ASSERT_EQ(Reporter.Calls.size(), 2u);
        for (const auto& call : Reporter.Calls)
            EXPECT_EQ(Utf8(call.Caption), "Ошибка");
        EXPECT_EQ(Utf8(Reporter.Calls[0].Text), "Нет подключения к COM порту");
        EXPECT_EQ(Utf8(Reporter.Calls[1].Text), "Журнал не обновлён: Нет подключения к COM порту");
    }
}

// A read that gives up part-way leaves the image held as it was: no mixture of the
// device's first chunks and an earlier image.
TEST_F(Fetch, FailedReadLeavesTheImageAsItWas) {
    const std::vector<uint8_t> image = MakeSampleImage();
    StartDevice(image);
    constexpr int failingChunk = 3;
    Device->FailWindowAt(failingChunk * ChunkSize, 5);
    Model->HoldImage(std::vector<uint8_t>(ImageSize, 0xAA), ImageOrigin::File);
    EXPECT_FALSE(Model->FetchImage());
    EXPECT_TRUE(Model->ImageLoaded());
    EXPECT_EQ(Model->Origin(), ImageOrigin::File);
    // It kept chunks: the box, which may offer to continue, is the caller's.
    EXPECT_TRUE(Reporter.Calls.empty());
    EXPECT_EQ(Model->ReadFailureText(), ResultMessage(ResultReceiveError));
    EXPECT_EQ(ImageOf(*Model), std::vector<uint8_t>(ImageSize, 0xAA));
}

// A port that does not open any more (the adapter pulled since the connect) is reported
// with its cause in Russian and the system's words under the result's message.
TEST_F(Fetch, PortThatDoesNotOpenShowsTheSystemsReason) {
    StartDevice(MakeSampleImage());
    const std::string port = Device->PortPath();
    Device.reset();
    EXPECT_FALSE(Model->FetchImage());
    ASSERT_EQ(Reporter.Calls.size(), 1u);
    const std::string text = Utf8(Reporter.Calls[0].Text);
    EXPECT_TRUE(text.starts_with("Ошибка открытия COM порта\nПорт не найден (" + port)) << text;
    EXPECT_NE(text.find(std::strerror(ENOENT)), std::string::npos) << text;
}

// Where the image came from decides how "Получить" renews it: only an image of the
// device now connected has its record area read alone.
TEST_F(Fetch, TheModelKnowsWhereItsImageCameFrom) {
    StartDevice(DeviceImage(3));
    EXPECT_FALSE(Model->HoldsConnectedDeviceImage());
    ASSERT_TRUE(Model->FetchImage());
    EXPECT_EQ(Model->Origin(), ImageOrigin::Device);
    EXPECT_TRUE(Model->HoldsConnectedDeviceImage());
    ASSERT_TRUE(Model->ReadLogArea());
    EXPECT_EQ(Model->Origin(), ImageOrigin::Device);
    Model->ConnectedDeviceChanged();
    EXPECT_EQ(Model->Origin(), ImageOrigin::OtherDevice);
    EXPECT_FALSE(Model->HoldsConnectedDeviceImage());
    ASSERT_TRUE(Model->FetchImage());
    EXPECT_TRUE(Model->HoldsConnectedDeviceImage());
}

// While a read runs the operator can act between chunks; every device and file
// operation asked for meanwhile is refused and changes nothing.
class NestingProgress : public IProgress {
  public:
    explicit NestingProgress(std::function<void()> nested) : Nested(std::move(nested)) {}
    void Show(std::u16string_view) override {}
    void SetPercent(int) override {}
    void ProcessEvents() override {
        if (Chunks++ == 100)
            Nested();
    }
    bool CancelRequested() const override { return false; }
    void Close() override {}

  private:
    std::function<void()> Nested;
    int Chunks = 0;
};

TEST_F(Fetch, NothingStartsUnderARunningRead) {
    const std::vector<uint8_t> image = DeviceImage(3);
    StartDevice(image);
    const ScratchDir folder;
    const std::string other = folder.Path / "other.img";
    std::ofstream(other, std::ios::binary)
        .write(reinterpret_cast<const char*>(DeviceImage(7).data()), ImageSize);
    const std::string saved = folder.Path / "saved.img";
    std::vector<bool> results;
    bool runningSeen = false;
    NestingProgress progress([&] {
        runningSeen = Model->ReadRunning();
        results = {Model->FetchImage(), Model->ReadLogArea(), LoadImageFile(*Model, other),
                   SaveImageFile(*Model, saved)};
    });
    Bus.SetProgress(&progress);

    ASSERT_TRUE(Model->FetchImage());
    EXPECT_TRUE(runningSeen);
    EXPECT_FALSE(Model->ReadRunning());
    EXPECT_EQ(results, std::vector<bool>(4, false));
    EXPECT_EQ(ImageOf(*Model), image);
    EXPECT_EQ(Model->Origin(), ImageOrigin::Device);
    EXPECT_EQ(Device->GetStats().SelectionsOnce().size(), static_cast<size_t>(ImageChunks));
    EXPECT_FALSE(std::filesystem::exists(saved));
    EXPECT_TRUE(Reporter.Calls.empty());
}

// What a failed read got is kept for continuing, beside the image: the image held stays
// as it was, never a mixture of two reads that a later save would write as one.
TEST_F(Fetch, FailedReadKeepsTheChunksReadAndAWholeImageHeld) {
    const std::vector<uint8_t> image = MakeSampleImage();
    StartDevice(image);
    constexpr int failingChunk = 3;
    for (const bool held : {false, true}) {
        Reporter.Calls.clear();
        Device->FailWindowAt(failingChunk * ChunkSize, 5);
        // First the fresh model, all zeros and nothing held; then an image held.
        const uint8_t fill = held ? 0xAA : 0;
        if (held)
            Model->HoldImage(std::vector<uint8_t>(ImageSize, fill), ImageOrigin::File);
        EXPECT_FALSE(Model->FetchImage());
        EXPECT_EQ(Model->ImageLoaded(), held);
        EXPECT_TRUE(Reporter.Calls.empty());
        EXPECT_EQ(Model->ReadFailureText(), ResultMessage(ResultReceiveError));
        EXPECT_EQ(ImageOf(*Model), std::vector<uint8_t>(ImageSize, fill)) << held;
        ASSERT_TRUE(Model->CanResumeImage());
        // The chunks the decodings needed came first, then those from 0 on up to the failure.
        const sPartialImage& kept = *Model->PendingImage();
        std::vector<int32_t> read = ChunksTheDecodingsTouch(image);
        for (int32_t chunk = 0; chunk < failingChunk; ++chunk)
            read.push_back(chunk);
        std::sort(read.begin(), read.end());
        EXPECT_EQ(kept.Map.Count(), static_cast<int32_t>(read.size()));
        for (int32_t chunk : read) {
            ASSERT_TRUE(kept.Map.Has(chunk)) << chunk;
            EXPECT_TRUE(std::equal(image.begin() + chunk * ChunkSize, image.begin() + (chunk + 1) * ChunkSize,
                                   kept.Image.begin() + chunk * ChunkSize))
                << chunk;
        }
    }
}

// A cancelled whole-image read holds only part of an image: it is not marked whole and
// nothing is decoded from it.
TEST_F(Fetch, CancelledWholeReadLeavesTheModelAsItWas) {
    StartDevice(MakeSampleImage());
    CancellingProgress progress(600); // past the configuration, far from the end
    Bus.SetProgress(&progress);
    EXPECT_FALSE(Model->FetchImage());
    EXPECT_TRUE(Model->LastReadOutcome().Cancelled);
    EXPECT_FALSE(Model->ImageLoaded());
    EXPECT_TRUE(MappedBlocks(*Model).empty());
    EXPECT_TRUE(Reporter.Calls.empty());
    EXPECT_FALSE(Model->DecodeLog());
    EXPECT_EQ(progress.Texts, std::vector<std::u16string>{u"Загрузка образа памяти"});
}

// The journal's second fetch renews the counters' chunk and the record area in one port
// session, and nothing else of the image.
TEST_F(Fetch, RecordAreaReadRenewsTheCountersToo) {
    const std::vector<uint8_t> before = DeviceImage(3);
    auto first = ModelWithImage(before);
    Model = std::move(first);
    ASSERT_TRUE(Model->DecodeLog());
    ASSERT_EQ(Model->Log().Count, 3);

    std::vector<uint8_t> later = DeviceImage(5);
    later[0x100] = 0x99; // outside the journal: must not be read
    StartDevice(later);
    CancellingProgress progress(-1);
    Bus.SetProgress(&progress);
    ASSERT_TRUE(Model->ReadLogArea());

    std::vector<uint32_t> expected = {static_cast<uint32_t>(LogCounterA)};
    for (int i = 0; i < LogRecordAreaChunks; ++i)
        expected.push_back(static_cast<uint32_t>(LogRecordArea + ChunkSize * i));
    EXPECT_EQ(Device->GetStats().SelectedAddresses, expected);
    EXPECT_EQ(progress.Texts, std::vector<std::u16string>{u"Загрузка данных из памяти"});
    EXPECT_EQ(progress.Closed, 1);
    EXPECT_EQ(Model->ImageBytes()[0x100], before[0x100]);
    ASSERT_TRUE(Model->DecodeLog());
    EXPECT_EQ(Model->Log().Count, 5);
    EXPECT_EQ(Utf8(Model->Log().Records[4].Signal), "Н: пуск");
}

// A refresh that stops anywhere in the record area leaves the image byte for byte as it was,
// counters included, and says why: neither a failure nor a cancel mixes two reads.
struct RefreshStop {
    const char* Name;
    int32_t FailingChunk;         // of the record area; -1: none
    DeviceSimulator::Fault Fault; // of the failing chunk, all five attempts
    int CancelAfterChunks;        // -1: not cancelled
    const char* Said;             // "" when nothing is reported
};

void PrintTo(const RefreshStop& stop, std::ostream* out) {
    *out << stop.Name;
}

class RefreshThatStops : public Fetch, public testing::WithParamInterface<RefreshStop> {};

TEST_P(RefreshThatStops, LeavesTheImageAsItWas) {
    const RefreshStop& stop = GetParam();
    Model = ModelWithImage(DeviceImage(2));
    ASSERT_TRUE(Model->DecodeLog());
    const std::vector<uint8_t> before = ImageOf(*Model);
    const uint32_t changes = Model->ImageChanges();
    StartDevice(DeviceImage(40));
    if (stop.FailingChunk >= 0)
        Device->FailWindowAt(LogRecordArea + ChunkSize * stop.FailingChunk, 5, stop.Fault);
    CancellingProgress progress(stop.CancelAfterChunks);
    Bus.SetProgress(&progress);

    EXPECT_FALSE(Model->ReadLogArea());

    // The read did get past the records that differ before it stopped.
    EXPECT_GT(Device->GetStats().WindowReads, 100u);
    EXPECT_LT(Device->GetStats().WindowReads, static_cast<uint64_t>(LogRecordAreaChunks));
    EXPECT_EQ(Model->LastReadOutcome().Cancelled, stop.CancelAfterChunks >= 0);
    EXPECT_TRUE(ImageOf(*Model) == before);
    EXPECT_EQ(Model->ImageChanges(), changes);
    EXPECT_TRUE(Model->ImageLoaded());
    ASSERT_TRUE(Model->DecodeLog());
    EXPECT_EQ(Model->Log().Count, 2);
    // A failure keeps the chunks that came: its box, which may offer to continue, is the
    // caller's.
    EXPECT_TRUE(Reporter.Calls.empty());
    EXPECT_EQ(Utf8(Model->ReadFailureText()), stop.Said);
}

INSTANTIATE_TEST_SUITE_P(
    AnywhereInTheRecordArea, RefreshThatStops,
    testing::Values(RefreshStop{"answers_from_another_address", 1140, DeviceSimulator::Fault::WrongAddress,
                                -1, "Журнал не обновлён: Ошибка при приеме данных из COM порта"},
                    RefreshStop{"exception_answers", 2000, DeviceSimulator::Fault::Exception, -1,
                                "Журнал не обновлён: Ошибка обмена данными с устройством"},
                    RefreshStop{"cancelled", -1, DeviceSimulator::Fault::None, 1000, ""}),
    [](const testing::TestParamInfo<RefreshStop>& info) { return std::string(info.param.Name); });

// A refresh that goes through puts counters and records in together, and says the image
// changed.
TEST_F(Fetch, WholeRefreshPutsTheJournalIn) {
    Model = ModelWithImage(DeviceImage(2));
    const uint32_t changes = Model->ImageChanges();
    const std::vector<uint8_t> device = DeviceImage(40);
    StartDevice(device);
    ASSERT_TRUE(Model->ReadLogArea());
    EXPECT_GT(Model->ImageChanges(), changes);
    EXPECT_TRUE(std::equal(device.begin() + LogCounterA, device.begin() + LogCounterA + ChunkSize,
                           Model->ImageBytes().data() + LogCounterA));
    EXPECT_TRUE(std::equal(device.begin() + LogRecordArea,
                           device.begin() + LogRecordArea + LogRecordAreaChunks * ChunkSize,
                           Model->ImageBytes().data() + LogRecordArea));
    EXPECT_TRUE(Reporter.Calls.empty());
}

// What a cancelled refresh got is kept for the image it was read for: continuing reads only
// the rest, and then puts the journal in. Another image held since drops it.
TEST_F(Fetch, CancelledRefreshContinuesWithTheChunksMissing) {
    Model = ModelWithImage(DeviceImage(2));
    const std::vector<uint8_t> device = DeviceImage(40);
    StartDevice(device);
    CancellingProgress progress(1000);
    Bus.SetProgress(&progress);
    ASSERT_FALSE(Model->ReadLogArea());
    ASSERT_TRUE(Model->CanResumeLogArea());
    const size_t first = Device->GetStats().SelectedAddresses.size();
    Device->ResetStats();
    CancellingProgress going(-1);
    Bus.SetProgress(&going);

    ASSERT_TRUE(Model->ResumeLogArea());

    EXPECT_EQ(Device->GetStats().SelectedAddresses.size(),
              static_cast<size_t>(1 + LogRecordAreaChunks) - first);
    EXPECT_TRUE(std::equal(device.begin() + LogRecordArea,
                           device.begin() + LogRecordArea + LogRecordAreaChunks * ChunkSize,
                           Model->ImageBytes().data() + LogRecordArea));
    EXPECT_FALSE(Model->CanResumeLogArea());

    Bus.SetProgress(&progress);
    ASSERT_FALSE(Model->ReadLogArea());
    ASSERT_TRUE(Model->CanResumeLogArea());
    Model->HoldImage(DeviceImage(2), ImageOrigin::Device);
    EXPECT_FALSE(Model->CanResumeLogArea());
}

TEST_F(Fetch, FailedRecordAreaReadShowsTheErrorBox) {
    auto model = ModelWithImage(DeviceImage(2));
    Model = std::move(model);
    StartDevice(DeviceImage(4));
    Device->SetFault(DeviceSimulator::Fault::Exception);
    EXPECT_FALSE(Model->ReadLogArea());
    ASSERT_EQ(Reporter.Calls.size(), 1u);
    EXPECT_EQ(Utf8(Reporter.Calls[0].Text), "Журнал не обновлён: Ошибка обмена данными с устройством");
    EXPECT_TRUE(Model->ImageLoaded());
}

} // namespace
