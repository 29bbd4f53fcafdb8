#include "screen_common/journal_watch.h"

#include <QPointer>
#include <QTimer>

#include "link/link_interrupt.h"
#include "link/mbus.h"
#include "model/reporter.h"
#include "model/udz.h"
#include "screen_common/device_operations.h"

// The follower and what its last poll found: the poll's thread has them while the poll
// runs, the GUI thread before and after.
struct TJournalWatch::sPoll {
    explicit sPoll(TJournalFollower follower) : Follower(std::move(follower)) {}
    TJournalFollower Follower;
    sJournalPollResult Found;
};

TJournalWatch::TJournalWatch(TDeviceOperations& operations, QObject* parent)
    : QObject(parent), Operations(operations), Timer(new QTimer(this)) {
    connect(Timer, &QTimer::timeout, this, &TJournalWatch::Tick);
    // Any other operation ends watching before it starts (it waits for the poll under way).
    connect(&Operations, &TDeviceOperations::OperationAsked, this, [this] {
        if (IsWatching)
            End({});
    });
}

TJournalWatch::~TJournalWatch() {
    IsWatching = false;
    Timer->stop();
    // The poll's `done` finds this watch gone; the operations wait for the poll itself.
    Operations.InterruptPoll();
}

bool TJournalWatch::Start(std::chrono::milliseconds interval) {
    const TUdz& model = Operations.Model();
    if (IsWatching || Operations.Busy() || Operations.Polling() || !model.HoldsConnectedDeviceImage())
        return false;
    Current = std::make_shared<sPoll>(FollowerOf(model));
    TakenChanges = model.ImageChanges();
    Last.clear();
    IsWatching = true;
    Timer->start(interval);
    return true;
}

void TJournalWatch::Stop() {
    if (IsWatching)
        End({});
}

bool TJournalWatch::Watching() const {
    return IsWatching;
}

const std::vector<sFollowedEvent>& TJournalWatch::LastEvents() const {
    return Last;
}

bool TJournalWatch::ModelStillFollowed() const {
    const TUdz& model = Operations.Model();
    return model.HoldsConnectedDeviceImage() && model.ImageChanges() == TakenChanges &&
           Operations.Link().Port().Connected;
}

void TJournalWatch::Tick() {
    if (!IsWatching || Operations.Busy() || Operations.Polling())
        return; // the next tick tries again; an operation asked ends the watch
    if (!ModelStillFollowed()) {
        End({});
        return;
    }
    const std::shared_ptr<sPoll> poll = Current;
    TMBus& link = Operations.Link();
    const QPointer<TJournalWatch> self(this);
    Operations.Poll(
        [poll, &link] {
            poll->Found = PollJournal(poll->Follower, link);
            return poll->Found.Result;
        },
        [self, poll](int) {
            if (self)
                self->PollEnded(poll);
        });
}

void TJournalWatch::PollEnded(const std::shared_ptr<sPoll>& poll) {
    const sJournalPoll& found = poll->Found.Poll;
    const bool taken = TakeFound(*poll);
    if (!IsWatching || poll != Current)
        return; // stopped while the poll ran: what it found is in, nothing more is said
    if (!taken && (!found.Events.empty() || found.Reread)) {
        End({}); // the model holds another journal now (a new read, another device)
        return;
    }
    if (!found.Failed)
        return;
    const TLinkInterrupt* outer = Operations.Link().WatchedInterrupt();
    if (!Operations.Link().Port().Connected || (outer && outer->Raised())) {
        End({}); // "Отключено" while the poll ran, or the program is ending
        return;
    }
    const int code = poll->Found.Result != ResultOk ? poll->Found.Result : ResultReceiveError;
    TUdz& model = Operations.Model();
    const std::u16string text = model.DeviceErrorText(code);
    if (IErrorReporter* errors = model.Reporter())
        errors->ShowError(ErrorCaption, text);
    End(QString::fromStdU16String(text));
}

bool TJournalWatch::TakeFound(const sPoll& poll) {
    const sJournalPoll& found = poll.Found.Poll;
    if (found.Events.empty() && !found.Reread)
        return true;
    TUdz& model = Operations.Model();
    if (model.ImageChanges() != TakenChanges || !model.TakeFollowedJournal(poll.Follower))
        return false;
    TakenChanges = model.ImageChanges();
    Last = found.Events;
    if (found.Reread)
        emit JournalReread();
    else
        emit JournalGrew();
    return true;
}

void TJournalWatch::End(const QString& reason) {
    IsWatching = false;
    Timer->stop();
    Operations.InterruptPoll();
    emit Stopped(reason);
}
