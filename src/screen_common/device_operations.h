#pragma once

#include <QObject>
#include <QWidget>
#include <QPointer>

#include <functional>
#include <memory>
#include <string>

#include "link/bus_scan.h"
#include "link/line_settings.h"
#include "screen_common/progress_window.h"

class QThread;
class TDeviceRead;
class TLinkInterrupt;
class TMBus;
class TProgressWindow;
class TUdz;
enum class DeviceReadKind : uint8_t;

// The device operations of the screens: the connect probe, the bus scan and the model's
// reads, each on a thread of its own beside the GUI thread, which never waits on the line.
// The operation's progress, phase 1's decodings and its end come back as queued calls; the
// model changes only on the GUI thread, when the decodings come (DecodingsIn) and at the
// end. One operation at a time: a start while one runs is refused, and the screens disable
// their device and file commands for as long as Busy() is true. "Отменить" (and closing the
// progress window) raises an interrupt of the operation's own, which the link's waits watch
// beside the program's ending signals, so that the exchange under way ends at once.
class TDeviceOperations : public QObject {
    Q_OBJECT

  public:
    TDeviceOperations(TMBus& link, TUdz& model, TProgressWindow* progress, QObject* parent = nullptr);
    // Cancels what runs and waits for its end: the link and the model outlive no operation.
    ~TDeviceOperations() override;
    TDeviceOperations(const TDeviceOperations&) = delete;
    TDeviceOperations& operator=(const TDeviceOperations&) = delete;

    TMBus& Link() const { return Bus; }
    TUdz& Model() const { return Udz; }
    TProgressWindow* ProgressWindow() const { return Progress; }
    // An operation runs, or one asked during a poll waits for the poll's end; a poll alone
    // does not count.
    bool Busy() const { return Running != nullptr || static_cast<bool>(Asked); }
    bool Polling() const { return PollRun != nullptr; }

    // Each starts its operation and returns at once: false, with nothing started, while
    // another runs. `done` comes on the GUI thread once the operation has ended (Busy() is
    // false by then, so `done` may start the next one), with what TMBus::Connect, ScanBus or
    // the model's read of that kind returned.
    bool Probe(const std::string& portName, const sLineSettings& line, int32_t address, EchoMode echo,
               std::function<void(int result)> done);
    bool Scan(const sScanPlan& plan, std::u16string_view progressText, std::function<void(const sScanOutcome&)> done);
    bool Read(DeviceReadKind kind, std::function<void(bool whole)> done);

    // A poll (of the journal, say): `work` on a thread of its own with the link, and no
    // progress window, then `done` on the GUI thread with what `work` returned (Polling() is
    // false by then). A poll is short and does not count as Busy(): the screens' commands
    // stay as they are. False, with nothing started, while an operation or another poll
    // runs. A Probe, Scan or Read asked while a poll runs is never refused for it: the
    // poll's interrupt is raised (it ends as soon as its exchange does), and the operation
    // starts once the poll's `done` ran.
    bool Poll(std::function<int()> work, std::function<void(int result)> done);
    // Ends the poll under way as soon as its exchange does (`done` still comes).
    void InterruptPoll();

    // "Отменить": ends the operation under way as a cancel.
    void Cancel();
    // "Остановить": ends a whole-image read after phase 1 keeping what arrived.
    void Stop();

  signals:
    // Busy() changed.
    void BusyChanged(bool busy);
    // A Probe, Scan or Read was asked and is about to start (or, during a poll, to wait
    // for the poll's end): told before anything of it happens, so that polling can stop.
    void OperationAsked();
    // A whole-image read's phase 1 is done: the model's decodings now describe the device
    // (Nodes, AddressMap, and Log in record-area order), while the rest is still read.
    void DecodingsIn();
    // A read has ended and the screen that started it has heard (its `done` ran): `whole`
    // as `done` had it.
    void ReadEnded(DeviceReadKind kind, bool whole);

  private:
    class TRelay;
    struct sRunning;

    // `work` on the operation's thread; then on this one `finish` while the operation still
    // counts as running, and `done` once it no longer does.
    bool Start(std::function<void()> work, std::function<void()> finish, std::function<void()> done);
    // Runs `start` at once, or once the poll under way has ended: true unless an operation
    // runs or waits already.
    bool StartOrAsk(std::function<bool()> start);
    bool StartProbe(const std::string& portName, const sLineSettings& line, int32_t address, EchoMode echo,
                    std::function<void(int result)> done);
    bool StartScan(const sScanPlan& plan, std::u16string_view progressText,
                   std::function<void(const sScanOutcome&)> done);
    bool StartRead(DeviceReadKind kind, std::function<void(bool whole)> done);
    void WorkEnded();
    void PollEnded();
    // The link back to what it watched before the operation or poll `run`.
    void RestoreLink(const sRunning& run);
    void TakeDecodings();

    TMBus& Bus;
    TUdz& Udz;
    QPointer<TProgressWindow> Progress;
    std::unique_ptr<TRelay> Relay;
    std::unique_ptr<sRunning> Running;
    std::unique_ptr<sRunning> PollRun;
    // The operation asked while a poll ran, started at the poll's end.
    std::function<bool()> Asked;
};

// Hands `screen` the operations `next` in place of `current` (either may be null): from now
// on `commandsChanged` runs at every change of Busy(), and once now, and `decodingsIn` when
// phase 1's decodings come while the screen is shown; the earlier operations reach it no more.
void FollowDeviceOperations(QWidget& screen, TDeviceOperations*& current, TDeviceOperations* next,
                            const std::function<void()>& commandsChanged, const std::function<void()>& decodingsIn);
// No operation runs through `operations`; none given runs none.
bool OperationsIdle(const TDeviceOperations* operations);

