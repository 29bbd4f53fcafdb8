#pragma once

#include <QElapsedTimer>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

#include "link/progress.h"

namespace Ui {
class TProgressWindow;
}

// The progress window of the bulk reads: the operation's text, the gauge, the time spent
// and an estimate of the time left, the chunk retries so far, and "Отменить". While shown
// it is application-modal, so no second device operation can start under a running one; a
// request to close it (Alt+F4 through a window manager) acts as "Отменить", and it stays
// until the read ends.
class TProgressWindow : public QWidget, public IProgress {
    Q_OBJECT

  public:
    explicit TProgressWindow(QWidget* parent = nullptr);
    ~TProgressWindow() override;

    void CancelClicked();

    void Show(std::u16string_view text) override;
    void SetPercent(int percent) override;
    void ProcessEvents() override;
    bool CancelRequested() const override { return CancelRequestedFlag; }
    void Close() override;
    // "Повторов: N" at the bottom left while chunks have been retried; nothing before.
    void SetRetries(uint64_t retries) override;

    int Percent() const;
    QString Text() const;
    QString TimeText() const;
    QString RetriesText() const;
    // True from Show to Close: a read is running.
    bool Running() const { return ReadRunning; }

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void ShowTimes(int percent);
    void PlaceTopLine();
    void CentreOnScreen();
    void GiveBackActivation();

    std::unique_ptr<Ui::TProgressWindow> ui;
    QElapsedTimer Elapsed;
    QPointer<QWidget> ActiveBeforeShow;
    // The gauge's first value of this read: more than 0 for a read that goes on from part-way.
    std::optional<int> StartPercent;
    bool CancelRequestedFlag = false;
    bool ReadRunning = false;
};

// "Повторов: N"; empty for none.
QString RetriesText(uint64_t retries);
// "m:ss", or "h:mm:ss" from an hour on.
QString DurationText(qint64 milliseconds);
// The time line of the window: time spent, and once some work is done, the time left
// estimated from the pace so far. A read that goes on from part-way started at
// `startPercent`: the pace is that of its own chunks, not of those an earlier read brought.
QString ProgressTimeText(qint64 elapsedMilliseconds, int percent, int startPercent = 0);
