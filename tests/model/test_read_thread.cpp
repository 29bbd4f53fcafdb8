// A whole-image read run on a thread of its own, as the screens run it, against the simulator
// on a real pseudo-terminal: this thread, the model's, reads the model all along, waits for
// the observer's word that phase 1's decodings are in, takes them and reads them while phase 2
// goes on, and ends the read once the thread is joined. ThreadSanitizer (scripts/test.sh) then
// reports a read that touches the model, or a hand-over that is not ordered.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "device_simulator.h"
#include "model/device_read.h"
#include "model/image_read.h"
#include "model/partial_image.h"
#include "model_fixtures.h"

namespace {

using namespace std::chrono_literals;

// Everything the decodings hold, as one text: equal texts, equal decodings.
std::string Decodings(const TUdz& model) {
    std::string text;
    for (uint8_t entry : model.AddressMap())
        text += std::to_string(entry) + ' ';
    for (const sUDZNode& node : model.Nodes()) {
        text += '\n' + std::to_string(node.BlockAddress) + '/' + std::to_string(node.BlockType) + ' ' +
                Utf8(node.Description) + ' ' + std::to_string(node.InputCount) + '/' +
                std::to_string(node.OutputCount);
        for (const std::u16string& name : node.Inputs)
            text += '|' + Utf8(name);
        for (const std::u16string& name : node.Outputs)
            text += '|' + Utf8(name);
    }
    text += "\nlog " + std::to_string(model.Log().Count);
    for (int32_t n = 0; n < model.Log().Count; ++n) {
        const sLogRecord& r = model.Log().Records[n];
        text += '\n' + std::to_string(r.Number) + ' ' + std::to_string(LogTimeKey(r.Time)) + ' ' +
                Utf8(r.EventType) + ' ' + Utf8(r.Signal);
    }
    return text;
}

std::vector<uint8_t> ServedImage() {
    ImageBuilder builder;
    builder.AddBlock({1, 2, "Насос", {"Пуск", "Стоп"}, {"Работа"}});
    builder.AddBlock({4, 22, "Задвижка", {"Открыть", "Закрыть"}, {"Открыта", "Закрыта"}});
    for (int n = 0; n < 9; ++n)
        builder.AddEvent({n % 2 == 0 ? uint8_t{1} : uint8_t{4}, uint8_t(2 + n % 2), n % 3 == 0, LogTime(23, 4, 5, 6, n)});
    return builder.Build();
}

// The screen's side of the hand-over: told on the read's thread, waited for on the model's.
class DecodingsSignal final : public IImageReadObserver {
  public:
    void DecodingsIn() override {
        const std::lock_guard lock(Lock);
        ++Calls;
        Changed.notify_all();
    }
    // Whether they came within `wait`.
    bool WaitFor(std::chrono::milliseconds wait) {
        std::unique_lock lock(Lock);
        return Changed.wait_for(lock, wait, [this] { return Calls > 0; });
    }
    int Count() {
        const std::lock_guard lock(Lock);
        return Calls;
    }

  private:
    std::mutex Lock;
    std::condition_variable Changed;
    int Calls = 0;
};

TEST(ReadOnAThread, DecodingsCrossToTheModelsThreadAndTheImageEndsWhole) {
    const std::vector<uint8_t> served = ServedImage();
    const std::string whole = [&] {
        std::unique_ptr<TUdz> loaded = ModelWithImage(served);
        loaded->DecodeLog();
        return Decodings(*loaded);
    }();
    DeviceSimulator device(served);
    std::string error;
    ASSERT_TRUE(device.Start(&error)) << error;
    TMBus bus;
    ASSERT_EQ(bus.Connect(device.PortPath(), {115200, sLineSettings::Parity::None, /*TwoStopBits*/ false}, 1),
              ResultOk);
    ImageBuilder earlierBuilder;
    earlierBuilder.AddBlock({3, 2, "Прежний", {"П1"}, {"П2"}});
    earlierBuilder.AddEvent({3, 2, true, LogTime(17, 1, 2)});
    const std::vector<uint8_t> earlier = earlierBuilder.Build();
    TUdz model;
    RecordingReporter reporter;
    model.SetReporter(&reporter);
    model.SetBus(&bus);
    model.HoldImage(earlier, ImageOrigin::File);
    model.DecodeLog();
    const std::string before = Decodings(model);
    // Phase 2 goes on at the pace of a real line while this thread takes the decodings.
    device.SetPacing(115200);

    std::unique_ptr<TDeviceRead> read = model.BeginRead(DeviceReadKind::Image);
    ASSERT_TRUE(read);
    EXPECT_EQ(model.BeginRead(DeviceReadKind::Image), nullptr); // one read at a time
    DecodingsSignal signal;
    std::atomic<bool> ran{false};
    std::thread reading([&] {
        read->Run(&signal);
        ran = true;
    });
    // What a screen shows meanwhile is the model's as before the read: read it all along.
    bool unchanged = true;
    bool in = false;
    for (auto waited = 0ms; !in && waited < 120s; waited += 2ms) {
        unchanged = unchanged && Decodings(model) == before && model.ReadRunning();
        in = signal.WaitFor(2ms);
    }
    ASSERT_TRUE(in);
    EXPECT_TRUE(unchanged);

    model.TakeDecodings(*read);
    EXPECT_FALSE(ran); // phase 2 still runs beside
    EXPECT_EQ(Decodings(model), whole);
    EXPECT_TRUE(model.DecodesUnfinishedRead());
    EXPECT_TRUE(model.ReadRunning());
    EXPECT_TRUE(std::equal(earlier.begin(), earlier.end(), model.ImageBytes().begin()));
    model.SortLog();
    EXPECT_EQ(model.Log().Count, 9);

    device.SetPacing(0);
    reading.join();
    EXPECT_TRUE(model.EndRead(*read));
    EXPECT_EQ(signal.Count(), 1);
    EXPECT_TRUE(std::equal(served.begin(), served.end(), model.ImageBytes().begin()));
    EXPECT_TRUE(model.HoldsConnectedDeviceImage());
    EXPECT_FALSE(model.ReadRunning());
    EXPECT_FALSE(model.CanResumeImage());
    model.DecodeLog();
    EXPECT_EQ(Decodings(model), whole);
    EXPECT_TRUE(reporter.Calls.empty());
}

} // namespace
