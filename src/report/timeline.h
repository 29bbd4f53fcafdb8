#pragma once

#include <optional>
#include <utility>
#include <vector>

#include <QRectF>
#include <QString>

#include "archive/archive_events.h"
#include "model/journal_analysis.h"

class QPainter;

// The timeline of run intervals: one row per signal, a bar per run. Painted the same way
// for the report's picture and for the journal screen.

// The stretch of time shown, From to To in journal milliseconds.
struct sTimelineWindow {
    LogMilliseconds From = 0;
    LogMilliseconds To = 0;
};

// What the analysis covers: its date range when it has one, else from the first counted
// event to the last (at least a minute, so a lone event still has room).
sTimelineWindow WholeTimelineWindow(const sJournalAnalysis& analysis);

// Where things lie on a timeline drawn in `area`: the name column, the rows, the time
// axis along the bottom. Rows FirstRow .. FirstRow + RowCount - 1 of the analysis.
class TimelineLayout {
  public:
    TimelineLayout(const QRectF& area, const sJournalAnalysis& analysis, const sTimelineWindow& window,
                   double labelWidth, double axisHeight, int firstRow = 0, int rowCount = -1);

    double X(LogMilliseconds at) const;
    LogMilliseconds TimeAt(double x) const;
    QRectF RowRect(int row) const; // the whole row, name column included
    QRectF PlotRect() const { return Plot; }
    QRectF LabelRect() const { return Labels; }
    QRectF AxisRect() const { return Axis; }
    int FirstRow() const { return First; }
    int RowCount() const { return Count; }
    const sTimelineWindow& Window() const { return Shown; }

  private:
    QRectF Labels, Plot, Axis;
    sTimelineWindow Shown;
    int First = 0;
    int Count = 0;
    double RowHeight = 0;
};

// A bar under a point: its signal (index in analysis.Signals) and either a run (its index
// in RunList) or a stop whose start the journal no longer holds (its index in
// UnmatchedStopTimes); the other index is -1.
struct sTimelineHit {
    int Signal = -1;
    int Run = -1;
    int UnmatchedStop = -1;
};
std::optional<sTimelineHit> TimelineRunAt(const TimelineLayout& layout, const sJournalAnalysis& analysis,
                                          const QPointF& point);

// A gap of an archived history (archive_events.h) is drawn as a hatched band across every
// row, under the runs. Its place in x: from After to Before, clipped at the window's ends
// and at least a few pixels wide; nothing when the gap lies wholly outside the window.
std::optional<std::pair<double, double>> TimelineGapSpan(const TimelineLayout& layout,
                                                         const sArchiveGap& gap);

// The gap whose band is under a point of the plot: its index in `gaps`.
std::optional<size_t> TimelineGapAt(const TimelineLayout& layout, const std::vector<sArchiveGap>& gaps,
                                    const QPointF& point);

// The gaps with a band in the window, in their order.
std::vector<sArchiveGap> GapsInWindow(const std::vector<sArchiveGap>& gaps, const sTimelineWindow& window);

// The legend line of the bands: "Штриховка — пропуски в истории: " and the gaps' texts
// (GapText), the first few of them; empty without gaps.
QString TimelineGapLegend(const std::vector<sArchiveGap>& gaps);

// A layout that fits the painter's font: the name column as wide as the longest name
// (at most 40% of the area), the axis two lines high.
TimelineLayout FitTimelineLayout(const QPainter& painter, const QRectF& area,
                                 const sJournalAnalysis& analysis, const sTimelineWindow& window,
                                 int firstRow = 0, int rowCount = -1);

// Paints the rows of `layout` with the painter's font: names, bars (a closed end has an
// edge, an open end fades out: a run still going, or a stop whose start the ring no
// longer holds), chattering rows tinted and flagged, the bands of `gaps`, and a time axis
// with a grid.
void PaintTimeline(QPainter& painter, const TimelineLayout& layout, const sJournalAnalysis& analysis,
                   const std::vector<sArchiveGap>& gaps = {});
