#pragma once

#include <QPointF>
#include <QWidget>

#include <optional>
#include <vector>

#include "archive/archive_events.h"
#include "model/journal_analysis.h"
#include "report/timeline.h"

class QGestureEvent;

// The timeline of run intervals on the screen: the report's painter (report/timeline.h)
// drawn into a widget that zooms with the mouse wheel or a pinch and pans with a drag. A
// click on a bar names its run. Rows that do not fit at a readable height scroll with a
// vertical drag. The gaps of an archived history are hatched bands under the runs; the
// pointer held over one shows its text.
class TimelineWidget : public QWidget {
    Q_OBJECT

  public:
    explicit TimelineWidget(QWidget* parent = nullptr);

    // The analysis to draw (kept by the caller, alive while shown); the view goes back to
    // all of it: its date range when it has one, else the whole journal.
    void SetAnalysis(const sJournalAnalysis* analysis);

    // Where the history shown may have been overwritten unseen; none for an image.
    void SetGaps(std::vector<sArchiveGap> gaps);
    const std::vector<sArchiveGap>& Gaps() const { return GapList; }

    const sTimelineWindow& Window() const { return Shown; }
    const sTimelineWindow& WholeWindow() const { return Whole; }
    int FirstRow() const { return TopRow; }
    // Where things lie as the widget draws them now.
    TimelineLayout CurrentLayout() const;

    // Zooms by `factor` (above 1: closer) keeping the time under `x` where it is.
    void ZoomAt(double x, double factor);
    // Moves the view by `dx` pixels of time (positive: earlier times come into view) and
    // `rows` rows down.
    void PanBy(double dx, int rows = 0);

  signals:
    // A click on a bar: the signal's index in the analysis and the run's in its RunList.
    void RunClicked(int signal, int run);
    // A click on the faded bar of a stop whose start the journal no longer holds: its
    // index in UnmatchedStopTimes.
    void UnmatchedStopClicked(int signal, int stop);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;

  private:
    QFont TextFont() const;
    int RowsThatFit() const;
    void SetShown(sTimelineWindow window, int topRow);
    void HandlePinch(QGestureEvent* event);
    void ClickAt(const QPointF& point);
    bool ShowGapTip(const QPoint& at, const QPoint& globalAt);

    const sJournalAnalysis* Analysis = nullptr;
    std::vector<sArchiveGap> GapList;
    sTimelineWindow Whole;
    sTimelineWindow Shown;
    int TopRow = 0;

    // A press becomes a drag once it moves further than the platform's drag distance.
    std::optional<QPointF> PressedAt;
    sTimelineWindow PressedWindow;
    int PressedTopRow = 0;
    bool Dragging = false;
};
