#pragma once

// Watching the connected device's journal from the screens: a poll of what can have changed
// (model/journal_follow.h) every interval, each poll a short device operation beside the GUI
// thread, the events it found taken into the model's journal on the GUI thread. The line is
// free between polls, and the port is held only for a poll. Any other device operation asked
// while watching ends the watch: it starts once the poll under way (at most one) has ended.

#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "model/journal_follow.h"

class QTimer;
class TDeviceOperations;

inline constexpr std::chrono::milliseconds DefaultWatchInterval{1000};

class TJournalWatch : public QObject {
    Q_OBJECT

  public:
    explicit TJournalWatch(TDeviceOperations& operations, QObject* parent = nullptr);
    // Ends watching; a poll under way is waited for (its events are dropped).
    ~TJournalWatch() override;

    // Starts watching the journal of the model's image of the connected device
    // (TUdz::HoldsConnectedDeviceImage), the first poll one interval from now. False, with
    // nothing started, without such an image or while a device operation runs.
    bool Start(std::chrono::milliseconds interval = DefaultWatchInterval);
    // Ends watching at once; a poll under way ends as soon as its exchange does, and what it
    // found is still taken into the journal.
    void Stop();
    bool Watching() const;

    // The events the last poll added, in the order the device logged them.
    const std::vector<sFollowedEvent>& LastEvents() const;

  signals:
    // The model's journal (its held image's counters and record area, and its decodings) has
    // the events of LastEvents() now; the model's ImageChanges() moved on.
    void JournalGrew();
    // A poll saw what the ring's rules do not explain and read the whole journal area again
    // (JournalRereadText): the model's journal is that journal now.
    void JournalReread();
    // Watching ended: `reason` empty for Stop() or another device operation asked; else why
    // (the device or port lost), said in the error box already.
    void Stopped(const QString& reason);

  private:
    struct sPoll;

    void Tick();
    void PollEnded(const std::shared_ptr<sPoll>& poll);
    // Takes what `poll` found into the model; false when the model's journal is no longer
    // the one the follower follows.
    bool TakeFound(const sPoll& poll);
    void End(const QString& reason);
    // The model still holds the connected device's image, as it did when watching started.
    bool ModelStillFollowed() const;

    TDeviceOperations& Operations;
    QTimer* Timer;
    bool IsWatching = false;
    // The follower, shared with the poll under way.
    std::shared_ptr<sPoll> Current;
    // The model's ImageChanges() once it last took the follower's journal.
    uint32_t TakenChanges = 0;
    std::vector<sFollowedEvent> Last;
};
