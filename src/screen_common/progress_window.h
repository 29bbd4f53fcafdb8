#pragma once

#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

namespace Ui {
class TProgressWindow;
}

// The progress window of the device operations: the operation's text, the gauge, the time
// spent and an estimate of the time left, the chunk retries so far, "Отменить", and once a
// read offers it, "Остановить". The operation runs beside the screens (device_operations.h),
// which drive the window on their own thread. While shown it is application-modal; a
// request to close it (Alt+F4 through a window manager) acts as "Отменить", and it stays
// until the operation ends.
class TProgressWindow : public QWidget {
    Q_OBJECT

  public:
    explicit TProgressWindow(QWidget* parent = nullptr);
    ~TProgressWindow() override;

    // Sets the gauge to 0 and the text to `text`, hides "Остановить", and shows the window.
    void Show(std::u16string_view text);
    void SetPercent(int percent);
    // "Повторов: N" at the bottom left while chunks have been retried; nothing before.
    void SetRetries(uint64_t retries);
    // What the read was mainly for has arrived: `text` says so, "Остановить" appears.
    void OfferStop(std::u16string_view text);
    void Close();

    void CancelClicked();
    void StopClicked();

    int Percent() const;
    QString Text() const;
    QString TimeText() const;
    QString RetriesText() const;
    bool StopOffered() const;
    // True from Show to Close.
    bool Running() const { return ReadRunning; }

  signals:
    void CancelPressed();
    void StopPressed();

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void ShowTimes(int percent);
    void PlaceTopLine();
    void FitWidthToTopLine();
    void RestoreDesignWidth();
    void CentreOnScreen();
    void GiveBackActivation();

    std::unique_ptr<Ui::TProgressWindow> ui;
    QElapsedTimer Elapsed;
    // The time spent runs on while a chunk is retried or an answer awaited, with no new
    // percentage for seconds.
    QTimer TimeTick;
    QPointer<QWidget> ActiveBeforeShow;
    // The gauge's first value of this read: more than 0 for a read that goes on from part-way.
    std::optional<int> StartPercent;
    bool ReadRunning = false;
    int DesignWidth = 0;
};

// "Повторов: N"; empty for none.
QString RetriesText(uint64_t retries);
// "m:ss", or "h:mm:ss" from an hour on.
QString DurationText(qint64 milliseconds);
// The time line of the window: time spent, and once some work is done, the time left
// estimated from the pace so far. A read that goes on from part-way started at
// `startPercent`: the pace is that of its own chunks, not of those an earlier read brought.
QString ProgressTimeText(qint64 elapsedMilliseconds, int percent, int startPercent = 0);
