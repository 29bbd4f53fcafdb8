// "Продолжить чтение": a whole-image read started with "Получить" on the journal screen
// that failed or was cancelled goes on from where it stopped when the operator chooses so,
// through the progress window and the house error box, against the simulator. The reads
// run through the screen's device operations beside the GUI thread, as in the program.
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>

#include <algorithm>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "device_simulator.h"
#include "image_builder.h"
#include "journal_view/journal_screen.h"
#include "link/mbus.h"
#include "model/resume_check.h"
#include "model/udz.h"
#include "screen_common/device_operations.h"
#include "screen_common/error_box.h"
#include "screen_common/image_read.h"
#include "screen_common/progress_window.h"
#include "support/decoding_chunks.h"
#include "support/device_operations.h"
#include "support/message_boxes.h"

namespace {

constexpr int CancelAtPercent = 30;
constexpr uint32_t FailingChunk = 9000;

// The chunks' addresses as the device saw them selected, a retry's repeat of the same chunk
// (the fault injected, or an answer a busy machine took too long over) taken once, in
// address order: each chunk of the image once when no chunk was read twice. A continued
// read first reads again the chunks it kept that can change, to compare them with the
// device: those may come twice, and so may the chunk the first read ended on (`endedOn`:
// the one it gave up on, or the one whose exchange the cancel cut short), which the
// continued read asks for again after that check.
std::vector<uint32_t> ChunksSelected(const DeviceSimulator& device, const std::vector<uint8_t>& served,
                                     std::optional<uint32_t> endedOn = std::nullopt) {
    std::vector<uint32_t> selected = device.GetStats().SelectedAddresses;
    // A retry the busy machine causes repeats a chunk at once: it counts once. The journal
    // is read first, so the chunks come in no single order.
    selected.erase(std::unique(selected.begin(), selected.end()), selected.end());
    std::sort(selected.begin(), selected.end());
    TChunkMap allButOne;
    for (int32_t chunk = 1; chunk < ImageChunks; ++chunk)
        allButOne.Mark(chunk);
    std::vector<uint32_t> checkable = CheckedOnResume(served, allButOne);
    if (endedOn)
        checkable.insert(std::upper_bound(checkable.begin(), checkable.end(), *endedOn), *endedOn);
    std::vector<uint32_t> once;
    for (size_t i = 0; i < selected.size(); ++i) {
        const bool checkedAgain = i > 0 && selected[i] == selected[i - 1] &&
                                  std::binary_search(checkable.begin(), checkable.end(), selected[i]) &&
                                  (i < 2 || selected[i - 2] != selected[i]);
        if (!checkedAgain)
            once.push_back(selected[i]);
    }
    return once;
}

std::vector<uint32_t> EveryChunkOnce() {
    std::vector<uint32_t> addresses;
    for (uint32_t chunk = 0; chunk < ImageChunks; ++chunk) {
        addresses.push_back(chunk * ChunkSize);
    }
    return addresses;
}

} // namespace

class ContinueReadTest : public QObject {
    Q_OBJECT

  private slots:
    void init();
    void cleanup();
    void continuingCompletesTheImageReadingEachChunkOnce_data();
    void continuingCompletesTheImageReadingEachChunkOnce();
    void acknowledgingKeepsTheImageHeldAndTheChunksForLater();
    void gaugeGoesOnFromWhereTheReadStopped();

  private:
    // "Получить", and the read it starts (with any continued read chosen in a box) waited for.
    void PressGet() {
        Screen->findChild<QPushButton*>("FetchButton")->click();
        QVERIFY(Operations->Busy());
        QVERIFY(FinishDeviceOperations(*Operations));
    }
    // Presses "Отменить" once, when the gauge first reaches `percent`.
    void CancelAt(int percent);

    std::vector<uint8_t> Served = MakeSampleImage();
    std::unique_ptr<DeviceSimulator> Device;
    std::unique_ptr<TMBus> Link;
    std::unique_ptr<TUdz> Model;
    std::unique_ptr<TProgressWindow> Progress;
    std::unique_ptr<TDeviceOperations> Operations;
    std::unique_ptr<TJournalScreen> Screen;
    TErrorBox Errors;
    QTimer CancelPoll;
};

void ContinueReadTest::init() {
    Device = std::make_unique<DeviceSimulator>(Served);
    std::string error;
    QVERIFY2(Device->Start(&error), error.c_str());
    Link = std::make_unique<TMBus>();
    Model = std::make_unique<TUdz>();
    Progress = std::make_unique<TProgressWindow>();
    Model->SetBus(Link.get());
    Model->SetReporter(&Errors);
    QCOMPARE(
        Link->Connect(Device->PortPath(), {115200, sLineSettings::Parity::None, /*TwoStopBits*/ true}, 1),
        int(ResultOk));
    // From here on the link must never wait on the line on this, the GUI, thread.
    Link->ForbidThread(std::this_thread::get_id());
    Operations = std::make_unique<TDeviceOperations>(*Link, *Model, Progress.get());
    Screen = std::make_unique<TJournalScreen>();
    Screen->SetModel(Model.get());
    Screen->SetDeviceOperations(Operations.get());
    Device->ResetStats();
}

void ContinueReadTest::cleanup() {
    CancelPoll.stop();
    CancelPoll.disconnect();
    Screen.reset();
    Operations.reset();
    Progress.reset();
    Device.reset();
}

void ContinueReadTest::CancelAt(int percent) {
    connect(&CancelPoll, &QTimer::timeout, this, [this, percent] {
        if (Progress->Running() && Progress->Percent() >= percent) {
            CancelPoll.stop();
            Progress->findChild<QPushButton*>("CancelButton")->click();
        }
    });
    CancelPoll.start(0);
}

void ContinueReadTest::continuingCompletesTheImageReadingEachChunkOnce_data() {
    QTest::addColumn<bool>("cancelled");
    QTest::addColumn<QMessageBox::Icon>("icon");
    QTest::addColumn<QString>("textStart");
    QTest::newRow("cancelled by the operator")
        << true << QMessageBox::Information << "Чтение образа памяти отменено, прочитано ";
    QTest::newRow("a chunk the device would not give")
        << false << QMessageBox::Critical << "Ошибка обмена данными с устройством";
}

void ContinueReadTest::continuingCompletesTheImageReadingEachChunkOnce() {
    QFETCH(bool, cancelled);
    QFETCH(QMessageBox::Icon, icon);
    QFETCH(QString, textStart);
    if (cancelled) {
        CancelAt(CancelAtPercent);
    } else {
        // The first read gives up on the chunk after its retries; the continued one gets it.
        Device->FailWindowAt(FailingChunk * ChunkSize, 5, DeviceSimulator::Fault::BadCrc);
    }
    MessageBoxCatcher boxes;
    boxes.Press("Продолжить чтение");
    // "Отменить" ends the exchange under way at once: the chunk it was on is not stored, and
    // the continued read asks for it again. It is the last one the first read selected.
    std::optional<uint32_t> endedOn;
    QObject firstReadEnd;
    connect(Operations.get(), &TDeviceOperations::BusyChanged, &firstReadEnd, [&](bool busy) {
        const std::vector<uint32_t> selected = Device->GetStats().SelectedAddresses;
        if (!busy && !endedOn && !selected.empty())
            endedOn = selected.back();
    });

    PressGet();

    QVERIFY(endedOn);
    QCOMPARE(boxes.Boxes().size(), 1);
    const MessageBoxCatcher::Box& box = boxes.Boxes()[0];
    QCOMPARE(box.Icon, icon);
    QVERIFY2(box.Text.startsWith(textStart), qPrintable(box.Text));
    QVERIFY(box.Buttons.contains("Продолжить чтение"));
    QCOMPARE(box.Buttons.size(), 2);
    QVERIFY(Model->ImageLoaded());
    QVERIFY(std::equal(Served.begin(), Served.end(), Model->ImageBytes().data()));
    QVERIFY(!Model->CanResumeImage());
    // Each chunk was read once, beyond the check of what was kept: the continued read asked
    // only for those still missing.
    if (!cancelled)
        QCOMPARE(*endedOn, FailingChunk * ChunkSize);
    QVERIFY(ChunksSelected(*Device, Served, endedOn) == EveryChunkOnce());
    QVERIFY(!Progress->isVisible());
}

// "OK" leaves the image held as it was and keeps what arrived; a later "Получить" reads anew.
void ContinueReadTest::acknowledgingKeepsTheImageHeldAndTheChunksForLater() {
    CancelAt(CancelAtPercent);
    MessageBoxCatcher boxes;

    PressGet();

    QCOMPARE(boxes.Boxes().size(), 1);
    QVERIFY(!Model->ImageLoaded());
    QVERIFY(Model->CanResumeImage());
    QVERIFY(Device->GetStats().WindowReads < uint64_t(ImageChunks));

    CancelPoll.disconnect();
    Device->ResetStats();
    PressGet();
    QCOMPARE(boxes.Boxes().size(), 1);
    QVERIFY(Model->ImageLoaded());
    QVERIFY(std::equal(Served.begin(), Served.end(), Model->ImageBytes().data()));
    QVERIFY(ChunksSelected(*Device, Served) == EveryChunkOnce());
}

// The continued read counts the chunks the first one brought: its gauge starts where the
// cancelled one stood, never back near 0, and only grows.
void ContinueReadTest::gaugeGoesOnFromWhereTheReadStopped() {
    int shownAtCancel = -1;
    connect(&CancelPoll, &QTimer::timeout, this, [this, &shownAtCancel] {
        if (Progress->Running() && Progress->Percent() >= CancelAtPercent) {
            CancelPoll.stop();
            shownAtCancel = Progress->Percent();
            Progress->findChild<QPushButton*>("CancelButton")->click();
        }
    });
    CancelPoll.start(0);
    MessageBoxCatcher boxes;
    boxes.Press("Продолжить чтение");
    std::vector<int> shownWhileContinued;
    QTimer gaugePoll;
    connect(&gaugePoll, &QTimer::timeout, this, [&] {
        // The check of the chunks kept against the device comes first, with a gauge of its own.
        if (boxes.Boxes().size() == 1 && Progress->Running() &&
            Progress->Text() != QString::fromStdU16String(std::u16string(ResumeCheckText)))
            shownWhileContinued.push_back(Progress->Percent());
    });
    gaugePoll.start(0);

    PressGet();

    QCOMPARE(boxes.Boxes().size(), 1);
    QVERIFY(Model->ImageLoaded());
    QVERIFY(shownAtCancel >= CancelAtPercent);
    QVERIFY(!shownWhileContinued.empty());
    QVERIFY2(shownWhileContinued.front() >= shownAtCancel,
             qPrintable(QString::number(shownWhileContinued.front())));
    QVERIFY(std::is_sorted(shownWhileContinued.begin(), shownWhileContinued.end()));
    QCOMPARE(shownWhileContinued.back(), 99);
}

QTEST_MAIN(ContinueReadTest)
#include "test_continue_read.moc"
