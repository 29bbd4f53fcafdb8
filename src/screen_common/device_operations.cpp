#include "screen_common/device_operations.h"

#include <QThread>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

#include "link/link_interrupt.h"
#include "link/mbus.h"
#include "link/progress.h"
#include "model/device_read.h"
#include "model/image_read.h"
#include "model/udz.h"
#include "screen_common/progress_window.h"

// The link's progress display as the worker drives it: what it shows goes to the window as
// queued calls, a call for each new value only (a read calls for the gauge at every chunk);
// the operator's cancel and stop come back as flags. The window closes when the operation
// ends, not between the reads of one operation (a continued read checks the chunks kept in a
// read of its own first).
class TDeviceOperations::TRelay final : public IProgress {
  public:
    explicit TRelay(TDeviceOperations& owner) : Owner(owner) {}

    void Reset() {
        Cancel = false;
        StopAsked = false;
        LastPercent = -1;
        LastRetries = 0;
    }
    void RaiseCancel() { Cancel = true; }
    void RaiseStop() { StopAsked = true; }

    void Show(std::u16string_view text) override {
        LastPercent = 0;
        LastRetries = 0;
        Post([text = std::u16string(text)](TProgressWindow& window) { window.Show(text); });
    }
    // In one call, so that the window never shows the 0 of Show in between.
    void ShowFrom(std::u16string_view text, int percent) override {
        LastPercent = percent;
        LastRetries = 0;
        Post([text = std::u16string(text), percent](TProgressWindow& window) {
            window.Show(text);
            window.SetPercent(percent);
        });
    }
    void SetPercent(int percent) override {
        if (percent == LastPercent)
            return;
        LastPercent = percent;
        Post([percent](TProgressWindow& window) { window.SetPercent(percent); });
    }
    void ProcessEvents() override {}
    bool CancelRequested() const override { return Cancel; }
    void Close() override {}
    void SetRetries(uint64_t retries) override {
        if (retries == LastRetries)
            return;
        LastRetries = retries;
        Post([retries](TProgressWindow& window) { window.SetRetries(retries); });
    }
    void OfferStop(std::u16string_view text) override {
        Post([text = std::u16string(text)](TProgressWindow& window) { window.OfferStop(text); });
    }
    bool StopRequested() const override { return StopAsked; }

  private:
    // Through the owner, which outlives every operation (it waits for the last one's end),
    // to the window as long as it is there; the window is looked at on the GUI thread only.
    template <typename Call> void Post(Call call) {
        TDeviceOperations* owner = &Owner;
        QMetaObject::invokeMethod(
            owner,
            [owner, call = std::move(call)] {
                if (owner->Progress)
                    call(*owner->Progress);
            },
            Qt::QueuedConnection);
    }

    TDeviceOperations& Owner;
    std::atomic<bool> Cancel{false};
    std::atomic<bool> StopAsked{false};
    // The worker's alone.
    int LastPercent = -1;
    uint64_t LastRetries = 0;
};

// The operation under way: its thread, its interrupt, and what its end does on the GUI thread.
struct TDeviceOperations::sRunning {
    std::unique_ptr<TLinkInterrupt> Interrupt;
    const TLinkInterrupt* OuterInterrupt = nullptr;
    IProgress* OuterProgress = nullptr;
    QThread* Thread = nullptr;
    // The model takes what the operation made, while it still counts as running; then the
    // caller hears of the end.
    std::function<void()> Finish;
    std::function<void()> Done;
    // A read of the model, whose decodings may come on the way.
    std::unique_ptr<TDeviceRead> Read;
};

namespace {

// Phase 1's decodings told to the GUI thread, where the model takes them.
class TDecodingsPoster final : public IImageReadObserver {
  public:
    explicit TDecodingsPoster(std::function<void()> post) : PostTaking(std::move(post)) {}
    void DecodingsIn() override { PostTaking(); }

  private:
    std::function<void()> PostTaking;
};

} // namespace

TDeviceOperations::TDeviceOperations(TMBus& link, TUdz& model, TProgressWindow* progress, QObject* parent)
    : QObject(parent), Bus(link), Udz(model), Progress(progress), Relay(std::make_unique<TRelay>(*this)) {
    if (progress != nullptr) {
        connect(progress, &TProgressWindow::CancelPressed, this, &TDeviceOperations::Cancel);
        connect(progress, &TProgressWindow::StopPressed, this, &TDeviceOperations::Stop);
    }
}

TDeviceOperations::~TDeviceOperations() {
    Asked = nullptr;
    if (PollRun) {
        PollRun->Interrupt->Raise();
        PollRun->Thread->wait();
        delete PollRun->Thread;
        RestoreLink(*PollRun);
    }
    if (!Running)
        return;
    Cancel();
    Running->Thread->wait();
    delete Running->Thread;
    RestoreLink(*Running);
}

void TDeviceOperations::RestoreLink(const sRunning& run) {
    Bus.SetInterrupt(run.OuterInterrupt);
    Bus.SetProgress(run.OuterProgress);
}

bool TDeviceOperations::Start(std::function<void()> work, std::function<void()> finish,
                              std::function<void()> done) {
    if (Running)
        return false;
    Running = std::make_unique<sRunning>();
    Running->OuterInterrupt = Bus.WatchedInterrupt();
    Running->OuterProgress = Bus.ProgressDisplay();
    Running->Interrupt = std::make_unique<TLinkInterrupt>(Running->OuterInterrupt);
    Running->Finish = std::move(finish);
    Running->Done = std::move(done);
    Relay->Reset();
    Bus.SetInterrupt(Running->Interrupt.get());
    Bus.SetProgress(Relay.get());
    Running->Thread = QThread::create(std::move(work));
    connect(Running->Thread, &QThread::finished, this, &TDeviceOperations::WorkEnded, Qt::QueuedConnection);
    // An operation that waited for a poll's end was Busy() already.
    if (!Asked)
        emit BusyChanged(true);
    Running->Thread->start();
    return true;
}

bool TDeviceOperations::StartOrAsk(std::function<bool()> start) {
    if (Busy())
        return false;
    emit OperationAsked();
    if (!PollRun)
        return start();
    Asked = std::move(start);
    PollRun->Interrupt->Raise();
    emit BusyChanged(true);
    return true;
}

bool TDeviceOperations::Poll(std::function<int()> work, std::function<void(int result)> done) {
    if (Busy() || PollRun)
        return false;
    PollRun = std::make_unique<sRunning>();
    PollRun->OuterInterrupt = Bus.WatchedInterrupt();
    PollRun->OuterProgress = Bus.ProgressDisplay();
    PollRun->Interrupt = std::make_unique<TLinkInterrupt>(PollRun->OuterInterrupt);
    auto result = std::make_shared<int>(ResultOk);
    PollRun->Done = [result, done = std::move(done)] {
        if (done)
            done(*result);
    };
    Bus.SetInterrupt(PollRun->Interrupt.get());
    Bus.SetProgress(nullptr); // a poll shows no progress window
    PollRun->Thread = QThread::create([work = std::move(work), result] { *result = work(); });
    connect(PollRun->Thread, &QThread::finished, this, &TDeviceOperations::PollEnded, Qt::QueuedConnection);
    PollRun->Thread->start();
    return true;
}

void TDeviceOperations::InterruptPoll() {
    if (PollRun)
        PollRun->Interrupt->Raise();
}

void TDeviceOperations::PollEnded() {
    if (!PollRun)
        return;
    PollRun->Thread->wait();
    delete PollRun->Thread;
    RestoreLink(*PollRun);
    const std::unique_ptr<sRunning> ended = std::move(PollRun);
    ended->Done();
    if (!Asked)
        return;
    // Still asked while it starts, so that its start does not tell of Busy() twice.
    const bool started = Asked();
    Asked = nullptr;
    if (!started)
        emit BusyChanged(false);
}

// The thread has finished its work: waiting for it costs nothing now.
void TDeviceOperations::WorkEnded() {
    if (!Running)
        return;
    Running->Thread->wait();
    delete Running->Thread;
    RestoreLink(*Running);
    if (Progress)
        Progress->Close();
    TakeDecodings();
    if (Running->Finish)
        Running->Finish();
    // The read it ended, if any, goes once the caller has heard; `Done` may start the next
    // operation.
    const std::unique_ptr<sRunning> ended = std::move(Running);
    emit BusyChanged(false);
    if (ended->Done)
        ended->Done();
}

void TDeviceOperations::Cancel() {
    if (!Running)
        return;
    Relay->RaiseCancel();
    Running->Interrupt->Raise();
}

void TDeviceOperations::Stop() {
    if (Running)
        Relay->RaiseStop();
}

void TDeviceOperations::TakeDecodings() {
    if (Running && Running->Read) {
        Udz.TakeDecodings(*Running->Read);
    }
}

bool TDeviceOperations::Probe(const std::string& portName, const sLineSettings& line, int32_t address,
                              EchoMode echo, std::function<void(int result)> done) {
    return StartOrAsk([this, portName, line, address, echo, done = std::move(done)]() mutable {
        return StartProbe(portName, line, address, echo, std::move(done));
    });
}

bool TDeviceOperations::StartProbe(const std::string& portName, const sLineSettings& line, int32_t address,
                                   EchoMode echo, std::function<void(int result)> done) {
    auto result = std::make_shared<int>(ResultOk);
    return Start([this, portName, line, address, echo, result] { *result = Bus.Connect(portName, line, address, echo); },
                 {},
                 [result, done = std::move(done)] {
                     if (done)
                         done(*result);
                 });
}

bool TDeviceOperations::Scan(const sScanPlan& plan, std::u16string_view progressText,
                             std::function<void(const sScanOutcome&)> done) {
    return StartOrAsk([this, plan, text = std::u16string(progressText), done = std::move(done)]() mutable {
        return StartScan(plan, text, std::move(done));
    });
}

bool TDeviceOperations::StartScan(const sScanPlan& plan, std::u16string_view progressText,
                                  std::function<void(const sScanOutcome&)> done) {
    auto outcome = std::make_shared<sScanOutcome>();
    return Start([this, plan, text = std::u16string(progressText),
                  outcome] { *outcome = ScanBus(Bus, plan, Relay.get(), text); },
                 {},
                 [outcome, done = std::move(done)] {
                     if (done)
                         done(*outcome);
                 });
}

bool TDeviceOperations::Read(DeviceReadKind kind, std::function<void(bool whole)> done) {
    if (Udz.ReadRunning())
        return false;
    return StartOrAsk(
        [this, kind, done = std::move(done)]() mutable { return StartRead(kind, std::move(done)); });
}

bool TDeviceOperations::StartRead(DeviceReadKind kind, std::function<void(bool whole)> done) {
    if (Running)
        return false;
    std::unique_ptr<TDeviceRead> read = Udz.BeginRead(kind);
    if (!read)
        return false;
    TDeviceRead* const reading = read.get();
    auto poster = std::make_shared<TDecodingsPoster>([this] {
        QMetaObject::invokeMethod(
            this,
            [this] {
                TakeDecodings();
                emit DecodingsIn();
            },
            Qt::QueuedConnection);
    });
    auto whole = std::make_shared<bool>(false);
    Start([reading, poster] { reading->Run(poster.get()); },
          [this, reading, whole] { *whole = Udz.EndRead(*reading); },
          [this, kind, whole, done = std::move(done)] {
              if (done)
                  done(*whole);
              emit ReadEnded(kind, *whole);
          });
    // The operation holds the read until its end has run.
    Running->Read = std::move(read);
    return true;
}

void FollowDeviceOperations(QWidget& screen, TDeviceOperations*& current, TDeviceOperations* next,
                            const std::function<void()>& commandsChanged, const std::function<void()>& decodingsIn) {
    if (current)
        current->disconnect(&screen);
    current = next;
    if (current) {
        QObject::connect(current, &TDeviceOperations::BusyChanged, &screen, [commandsChanged] { commandsChanged(); });
        // Behind the progress window, as soon as the decodings are in.
        QObject::connect(current, &TDeviceOperations::DecodingsIn, &screen, [&screen, decodingsIn] {
            if (screen.isVisible())
                decodingsIn();
        });
    }
    commandsChanged();
}

bool OperationsIdle(const TDeviceOperations* operations) {
    return operations == nullptr || !operations->Busy();
}

