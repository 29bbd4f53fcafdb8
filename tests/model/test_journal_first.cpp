// The whole-image read journal first, against the simulator on a real pseudo-terminal: phase 1
// asks the device for exactly the chunks the decodings touch (a recording source over the whole
// image tells which), each once; its decodings equal those of the whole image; a stop keeps
// them and a partial image that a later read completes; a cancel or a device that dies puts
// back what the operator had, in either phase.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "device_simulator.h"
#include "model/image_file.h"
#include "model/image_read.h"
#include "model/partial_image.h"
#include "model_fixtures.h"
#include "support/decoding_chunks.h"

namespace {

using Fault = DeviceSimulator::Fault;

// Everything the decodings hold, as one text: equal texts, equal decodings.
std::string Decodings(const TUdz& model) {
    std::string text;
    for (int a = 1; a <= MaxBlocks; ++a)
        text += std::to_string(model.AddressMap()[a - 1]) + ' ';
    text += '\n';
    for (const sUDZNode& node : model.Nodes()) {
        if (node.BlockAddress == 0 && node.Description.empty() && node.InputCount == 0 &&
            node.OutputCount == 0)
            continue;
        text += std::to_string(node.BlockAddress) + '/' + std::to_string(node.BlockType) + ' ' +
                Utf8(node.Description) + " in " + std::to_string(node.InputCount) + ':';
        for (const std::u16string& name : node.Inputs)
            text += Utf8(name) + '|';
        text += " out " + std::to_string(node.OutputCount) + ':';
        for (const std::u16string& name : node.Outputs)
            text += Utf8(name) + '|';
        text += '\n';
    }
    text += "log " + std::to_string(model.Log().Count) + '\n';
    for (int32_t n = 0; n < model.Log().Count; ++n) {
        const sLogRecord& r = model.Log().Records[n];
        const sLogTime& t = r.Time;
        for (int field : {int{r.Number}, int{t.Year}, int{t.Month}, int{t.Day}, int{t.Hour}, int{t.Minute},
                          int{t.Second}, int{t.SubSecond}})
            text += std::to_string(field) + ' ';
        text += Utf8(r.EventType) + ' ' + Utf8(r.Signal) + '\n';
    }
    return text;
}

// What the decodings of the whole `image` give, as a file loaded would.
std::string DecodingsOfWhole(const std::vector<uint8_t>& image) {
    std::unique_ptr<TUdz> model = ModelWithImage(image);
    model->DecodeLog();
    return Decodings(*model);
}

// The progress display, with the choice to stop that a screen offers once the journal is in.
// The steps are the gauge's, one a chunk.
class PhaseProgress : public IProgress {
  public:
    void Show(std::u16string_view text) override {
        Texts.emplace_back(text);
        Steps = 0;
        StepsSinceOffer = -1;
    }
    void SetPercent(int percent) override {
        LastPercent = percent;
        ++Steps;
        if (StepsSinceOffer >= 0)
            ++StepsSinceOffer;
    }
    void ProcessEvents() override {}
    bool CancelRequested() const override { return CancelAfter >= 0 && Steps > CancelAfter; }
    void Close() override {}
    void OfferStop(std::u16string_view text) override {
        Offers.emplace_back(text);
        StepsSinceOffer = 0;
    }
    bool StopRequested() const override {
        return StopPressed || (StopAfter >= 0 && StepsSinceOffer > StopAfter);
    }

    int CancelAfter = -1;     // chunks from the start of the read
    int StopAfter = -1;       // chunks from the offer to stop
    bool StopPressed = false; // from the start, offered or not
    std::vector<std::u16string> Texts, Offers;
    int LastPercent = 0;

  private:
    int Steps = 0;
    int StepsSinceOffer = -1;
};

// What a screen would see when it is told that the journal is in.
class RecordingObserver : public IImageReadObserver {
  public:
    void DecodingsIn() override {
        ++Calls;
        Seen = Decodings(*Model);
        WhileReading = Model->ReadRunning();
        SelectedSoFar = (*Device)->GetStats().SelectedAddresses;
    }

    const TUdz* Model = nullptr;
    const std::unique_ptr<DeviceSimulator>* Device = nullptr;
    int Calls = 0;
    std::string Seen;
    bool WhileReading = false;
    std::vector<uint32_t> SelectedSoFar;
};

class JournalFirst : public testing::Test {
  protected:
    void SetUp() override { Fresh(); }

    // A fresh model, with no read yet seen or reported.
    void Fresh() {
        Model = std::make_unique<TUdz>();
        Model->SetReporter(&Reporter);
        Model->SetBus(&Bus);
        Model->SetObserver(&Observer);
        Observer = RecordingObserver();
        Observer.Model = Model.get();
        Observer.Device = &Device;
        Reporter.Calls.clear();
        Progress = PhaseProgress();
    }

    void StartDevice(const std::vector<uint8_t>& image) {
        Served = image;
        Device = std::make_unique<DeviceSimulator>(image);
        std::string error;
        ASSERT_TRUE(Device->Start(&error)) << error;
        ASSERT_EQ(
            Bus.Connect(Device->PortPath(), {115200, sLineSettings::Parity::None, /*TwoStopBits*/ false}, 1),
            ResultOk);
        Device->ResetStats();
    }

    // An earlier image held and decoded, as the screens have it when the operator reads again.
    void HoldEarlierImage() {
        ImageBuilder builder;
        builder.AddBlock({3, 18, "Прежний", {"П1", "П2"}, {"П3"}});
        builder.AddEvent({3, 2, true, LogTime(17, 1, 2)});
        Earlier = builder.Build();
        Model->HoldImage(Earlier, ImageOrigin::File);
        Model->DecodeLog();
    }

    std::vector<uint8_t> ImageOf() const { return {Model->ImageBytes().begin(), Model->ImageBytes().end()}; }
    std::vector<uint32_t> Selected() const { return Device->GetStats().SelectedAddresses; }

    // The chunks phase 1 must read, and those phase 2 then reads in address order.
    std::vector<uint32_t> Phase1() const { return AddressesOf(ChunksTheDecodingsTouch(Served)); }
    std::vector<uint32_t> Phase2() const {
        const std::vector<uint32_t> first = Phase1();
        const std::set<uint32_t> touched(first.begin(), first.end());
        std::vector<uint32_t> rest;
        for (uint32_t address = 0; address < ImageSize; address += ChunkSize) {
            if (!touched.contains(address))
                rest.push_back(address);
        }
        return rest;
    }

    // After a read that did not finish: continuing gives exactly the image of a clean read,
    // reading only what is still missing once it has checked what it kept.
    void ExpectContinuedToTheWholeImage() {
        Bus.SetProgress(nullptr);
        const TChunkMap kept = Model->PendingImage()->Map;
        Device->ResetStats();
        ASSERT_TRUE(Model->ResumeImage());
        EXPECT_EQ(Selected(), ResumeOrder(Served, kept));
        EXPECT_TRUE(ImageOf() == Served);
        EXPECT_TRUE(Model->ImageLoaded());
        EXPECT_FALSE(Model->DecodesUnfinishedRead());
        EXPECT_FALSE(Model->CanResumeImage());
        EXPECT_EQ(Decodings(*Model), DecodingsOfWhole(Served));
    }

    std::vector<uint8_t> Served;
    std::vector<uint8_t> Earlier;
    std::unique_ptr<DeviceSimulator> Device;
    TMBus Bus;
    std::unique_ptr<TUdz> Model = std::make_unique<TUdz>();
    RecordingReporter Reporter;
    RecordingObserver Observer;
    PhaseProgress Progress;
};

// Small images that each put one kind of pointer or area where phase 1 must find it.
struct ImageCase {
    const char* Name;
    std::function<std::vector<uint8_t>()> Make;
};

std::vector<uint8_t> EmptyJournal() {
    ImageBuilder builder;
    builder.AddBlock({1, 2, "Насос", {"Пуск"}, {"Работа"}});
    return builder.Build();
}

// The ring has wrapped: all 1520 records are in use whatever the first counter says.
std::vector<uint8_t> FullRing() {
    ImageBuilder builder;
    builder.AddBlock({1, 2, "Насос", {"Пуск", "Стоп"}, {"Работа"}});
    for (int n = 0; n < MaxLogRecords; n += 97)
        builder.SetEvent(n, {1, static_cast<uint8_t>(2 + n % 2), n % 3 == 0, LogTime(19, 1 + n % 12, 3)});
    builder.SetCounters(4, MaxLogRecords);
    return builder.Build();
}

// Blocks of two, three and ten addresses, with events at their further addresses.
std::vector<uint8_t> WideBlocks() {
    ImageBuilder builder;
    const std::pair<uint8_t, uint8_t> blocks[] = {{2, 18}, {4, 22}, {20, 25}};
    for (auto [address, type] : blocks) {
        ImageBuilder::Block block{address, type, "Блок " + std::to_string(address), {}, {}};
        for (int i = 0; i < 2 * TUdz::AddressSpan(type); ++i) {
            block.Inputs.push_back("Вх" + std::to_string(address) + "." + std::to_string(i));
            block.Outputs.push_back("Вых" + std::to_string(address) + "." + std::to_string(i));
        }
        builder.AddBlock(block);
    }
    builder.AddEvent({3, 3, true, LogTime(20, 5, 6)});
    builder.AddEvent({6, 6, false, LogTime(20, 5, 7)});
    builder.AddEvent({29, 7, true, LogTime(20, 5, 8)});
    return builder.Build();
}

// A description whose characters run over a chunk border, and one cut by a zero byte right
// before a border: the chunk behind it is not needed.
std::vector<uint8_t> StringsOverBorders() {
    ImageBuilder builder;
    builder.AddBlock({1, 2, {}, {"Вход"}, {}});
    builder.AddBlock({2, 2, {}, {"Вход"}, {}});
    builder.AddEvent({2, 2, true, LogTime(21, 1, 1)});
    constexpr uint32_t across = 0x6005, cut = 0x7005;
    constexpr uint32_t firstRecord = ImageBuilder::RecordsAt;
    const uint32_t secondRecord = firstRecord + 8 + 4 + 5; // its record, then "Вход"
    builder.Poke(firstRecord + 2, {across & 0xFF, across >> 8, 0, 0});
    builder.Poke(across, {12, 'D', 'e', 's', 'c', 'r', 'i', 'p', 't', 'i', 'o', 'n', '!'});
    builder.Poke(secondRecord + 2, {cut & 0xFF, cut >> 8, 0, 0});
    builder.Poke(cut, {20, 'A', 0, 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K'});
    return builder.Build();
}

// The block table in the image's last four bytes, a description in its last three, cut there.
std::vector<uint8_t> PointersToTheLastBytes() {
    ImageBuilder builder;
    builder.AddBlock({1, 2, {}, {"Вход"}, {}});
    builder.AddEvent({1, 2, false, LogTime(22, 2, 2)});
    constexpr uint32_t table = ImageSize - 4, text = ImageSize - 3;
    constexpr uint32_t record = ImageBuilder::RecordsAt;
    builder.Poke(BlockTableOffset, {table & 0xFF, (table >> 8) & 0xFF, table >> 16, 0});
    builder.Poke(table, {record & 0xFF, record >> 8, 0, 0});
    builder.Poke(record + 2, {text & 0xFF, (text >> 8) & 0xFF, text >> 16, 0});
    builder.Poke(text, {9, 'E', 'n'});
    return builder.Build();
}

const ImageCase Cases[] = {
    {"empty journal", EmptyJournal},
    {"full ring", FullRing},
    {"blocks of several addresses", WideBlocks},
    {"strings over chunk borders", StringsOverBorders},
    {"pointers to the last bytes", PointersToTheLastBytes},
    {"sample image", MakeSampleImage},
};

// Phase 1 alone: exactly the chunks the decodings touch, each once, and its decodings those of
// the whole image. Then the rest later (for the image whose phase 1 reaches its last chunk; a
// whole read takes seconds on the line): each remaining chunk once, and the image in the end
// that of a clean read.
TEST_F(JournalFirst, Phase1ReadsExactlyWhatTheDecodingsTouch) {
    for (const ImageCase& c : Cases) {
        SCOPED_TRACE(c.Name);
        Fresh();
        StartDevice(c.Make());
        ASSERT_TRUE(Model->FetchDecodings());
        EXPECT_EQ(Selected(), Phase1());
        EXPECT_EQ(Decodings(*Model), DecodingsOfWhole(Served));
        EXPECT_TRUE(Model->DecodesUnfinishedRead());
        EXPECT_FALSE(Model->ImageLoaded());
        EXPECT_EQ(Observer.Calls, 0); // no whole read is under way to tell of
        EXPECT_TRUE(Reporter.Calls.empty());
        if (std::string(c.Name) != "pointers to the last bytes")
            continue;

        const TChunkMap kept = Model->PendingImage()->Map;
        Device->ResetStats();
        ASSERT_TRUE(Model->ResumeImage());
        EXPECT_EQ(Selected(), ResumeOrder(Served, kept));
        EXPECT_TRUE(ImageOf() == Served);
        EXPECT_EQ(Decodings(*Model), DecodingsOfWhole(Served));
        EXPECT_FALSE(Model->DecodesUnfinishedRead());
    }
    // What the cases are there for.
    const std::vector<int32_t> full = ChunksTheDecodingsTouch(FullRing());
    EXPECT_TRUE(std::count(full.begin(), full.end(), (LogRecordArea + 12 * 1519) / ChunkSize));
    const std::vector<int32_t> borders = ChunksTheDecodingsTouch(StringsOverBorders());
    EXPECT_TRUE(std::count(borders.begin(), borders.end(), 0x6008 / ChunkSize));
    EXPECT_FALSE(std::count(borders.begin(), borders.end(), 0x7008 / ChunkSize));
    const std::vector<int32_t> last = ChunksTheDecodingsTouch(PointersToTheLastBytes());
    EXPECT_EQ(*std::max_element(last.begin(), last.end()), ImageChunks - 1);
}

// One whole read: the screen is told once phase 1 has decoded, while the read runs, and the
// display offers to stop; then the rest comes, each chunk once.
TEST_F(JournalFirst, WholeReadTellsOfTheJournalThenReadsTheRest) {
    StartDevice(MakeSampleImage());
    Bus.SetProgress(&Progress);
    ASSERT_TRUE(Model->FetchImage());
    EXPECT_EQ(Observer.Calls, 1);
    EXPECT_TRUE(Observer.WhileReading);
    EXPECT_EQ(Observer.SelectedSoFar, Phase1());
    EXPECT_EQ(Observer.Seen, DecodingsOfWhole(Served));
    EXPECT_EQ(Progress.Texts, std::vector<std::u16string>{std::u16string(ImageReadText)});
    EXPECT_EQ(Progress.Offers, std::vector<std::u16string>{std::u16string(JournalInText)});

    std::vector<uint32_t> both = Phase1();
    const std::vector<uint32_t> rest = Phase2();
    both.insert(both.end(), rest.begin(), rest.end());
    EXPECT_EQ(Selected(), both);
    EXPECT_TRUE(ImageOf() == Served);
    EXPECT_TRUE(Model->HoldsConnectedDeviceImage());
    EXPECT_EQ(Decodings(*Model), DecodingsOfWhole(Served));
}

// Stopped in phase 2: the journal stays, the image held stays, the read is kept to continue; a
// whole-image save is refused meanwhile.
TEST_F(JournalFirst, StopAfterPhase1KeepsTheJournalAndContinuesLater) {
    HoldEarlierImage();
    StartDevice(MakeSampleImage());
    Progress.StopAfter = 25;
    Bus.SetProgress(&Progress);
    EXPECT_FALSE(Model->FetchImage());
    EXPECT_TRUE(Model->LastReadOutcome().Stopped);
    EXPECT_TRUE(Reporter.Calls.empty());
    EXPECT_EQ(Decodings(*Model), DecodingsOfWhole(Served));
    EXPECT_TRUE(Model->DecodesUnfinishedRead());
    EXPECT_FALSE(Model->HoldsConnectedDeviceImage());
    EXPECT_TRUE(ImageOf() == Earlier);
    ASSERT_TRUE(Model->CanResumeImage());
    EXPECT_EQ(Model->PendingImage()->Map.Count(), static_cast<int32_t>(Phase1().size()) + 25);

    EXPECT_FALSE(SaveImageFile(*Model, "/dev/null"));
    ASSERT_EQ(Reporter.Calls.size(), 1u);
    EXPECT_EQ(Reporter.Calls[0].Text, UnfinishedImageNotSavedText);
    Reporter.Calls.clear();
    ExpectContinuedToTheWholeImage();
    EXPECT_TRUE(Reporter.Calls.empty());
}

// The stop counts only once it was offered: a read of the decodings alone goes through (its
// gauge sized by the journal once the counters are in), and a whole read stops right after
// phase 1, keeping exactly its chunks.
TEST_F(JournalFirst, StopIsTakenOnlyOnceOffered) {
    StartDevice(WideBlocks());
    Progress.StopPressed = true;
    Bus.SetProgress(&Progress);
    ASSERT_TRUE(Model->FetchDecodings());
    EXPECT_EQ(Selected(), Phase1());
    EXPECT_FALSE(Model->LastReadOutcome().Stopped);
    EXPECT_EQ(Progress.LastPercent,
              (static_cast<int>(Phase1().size()) - 1) * 100 / static_cast<int>(Phase1().size()));

    Device->ResetStats();
    EXPECT_FALSE(Model->FetchImage());
    EXPECT_TRUE(Model->LastReadOutcome().Stopped);
    EXPECT_EQ(Selected(), Phase1());
    EXPECT_EQ(Model->PendingImage()->Map.Count(), static_cast<int32_t>(Phase1().size()));
    EXPECT_EQ(Decodings(*Model), DecodingsOfWhole(Served));
    EXPECT_TRUE(Reporter.Calls.empty());
}

// A cancel in either phase, or a device that dies in either phase: the image held stays as it
// was, and the decodings too unless the screen was already shown those of the read (a cancel
// or a failure in phase 2); the chunks read are kept to continue from.
TEST_F(JournalFirst, CancelOrDeviceLostInEitherPhase) {
    struct Case {
        const char* Name;
        bool InPhase2;
        bool HangUp; // else a cancel
        bool KeepsTheReadDecodings;
    };
    const Case cases[] = {
        {"cancel in phase 1", false, false, false},
        {"cancel in phase 2", true, false, true},
        {"device lost in phase 1", false, true, false},
        {"device lost in phase 2", true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Fresh();
        HoldEarlierImage();
        const std::string before = Decodings(*Model);
        StartDevice(MakeSampleImage());
        const size_t phase1 = Phase1().size();
        const size_t at = c.InPhase2 ? phase1 + 40 : phase1 / 2;
        if (c.HangUp) {
            const uint32_t address = c.InPhase2 ? Phase2()[40] : Phase1()[phase1 / 2];
            Device->FailWindowAt(address, 1, Fault::HangUp);
            Bus.SetProgress(nullptr);
        } else {
            Progress.CancelAfter = static_cast<int>(at);
            Bus.SetProgress(&Progress);
        }
        EXPECT_FALSE(Model->FetchImage());
        EXPECT_EQ(Observer.Calls, c.InPhase2 ? 1 : 0);
        // The chunks were kept: the failure's box is the caller's.
        EXPECT_TRUE(Reporter.Calls.empty());
        EXPECT_EQ(Model->ReadFailureText().empty(), !c.HangUp);
        EXPECT_TRUE(ImageOf() == Earlier);
        EXPECT_EQ(Decodings(*Model), c.KeepsTheReadDecodings ? DecodingsOfWhole(Served) : before);
        EXPECT_EQ(Model->DecodesUnfinishedRead(), c.KeepsTheReadDecodings);
        ASSERT_TRUE(Model->CanResumeImage());
        EXPECT_EQ(Model->PendingImage()->Map.Count(), static_cast<int32_t>(at));

        if (c.HangUp)
            StartDevice(Served); // the adapter plugged in again
        ExpectContinuedToTheWholeImage();
    }
}

} // namespace
