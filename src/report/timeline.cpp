/*
 * Places a journal's signals on a time axis and draws them, and finds the run or gap under a
 * point. FitTimelineLayout measures the names and builds a TimelineLayout, which holds the window,
 * the rows shown and the rectangles for labels, plot and axis. Painting and hit tests both go
 * through its conversions between time and x, and they share the spans of the marks that are drawn
 * wider or longer than their times. For that reason a hit test needs the same layout, analysis and
 * gaps that were painted. Rows are numbered by their place in the analysis, also when a layout
 * shows just part of them.
 */
#include "timeline.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QStringList>

#include "model/journal_table.h"

namespace {

// Times and steps are in milliseconds, so the constants build on one another from 1000.
constexpr LogMilliseconds Second = 1000;
constexpr LogMilliseconds Minute = 60 * Second;
constexpr LogMilliseconds Hour = 60 * Minute;
constexpr LogMilliseconds Day = 24 * Hour;
constexpr LogMilliseconds LeastWindow = Minute;
// Of the drawing's width: in a picture 980 wide, the names get at most 392.
constexpr double MostLabelShare = 0.4;
constexpr double BarShare = 0.6;        // of the row height
constexpr double LeastBarWidth = 1.5;   // a run of a few seconds in a month still shows
constexpr double OpenEndLength = 12;    // the fade of an open end
constexpr double LeastTickSpacing = 90; // between axis labels
constexpr double LeastBandWidth = 4;    // a gap of seconds in a year's view still shows
constexpr size_t MostLegendGaps = 3;    // the legend names these, then counts the rest

const QColor RowShade(0xF2, 0xF4, 0xF7);
const QColor ChatterShade(0xFF, 0xE9, 0xD6);
const QColor ChatterFlag(0xD9, 0x48, 0x1A);
const QColor BarFill(0x2F, 0x6F, 0xB0);
const QColor BarEdge(0x15, 0x3A, 0x63);
const QColor GridLine(0xD0, 0xD5, 0xDC);
const QColor TextColour(0x20, 0x20, 0x20);
const QColor GapGround(0xE6, 0xE1, 0xEE);
const QColor GapHatch(0x8C, 0x80, 0xA6);
const QColor GapEdge(0x6A, 0x5E, 0x88);

// Steps the axis may use, from a second to a month (30 days).
constexpr std::array<LogMilliseconds, 21> TickSteps = {
    Second,     2 * Second, 5 * Second,  10 * Second, 15 * Second, 30 * Second, Minute,
    2 * Minute, 5 * Minute, 10 * Minute, 15 * Minute, 30 * Minute, Hour,        2 * Hour,
    3 * Hour,   6 * Hour,   12 * Hour,   Day,         2 * Day,     7 * Day,     30 * Day};

QString TwoDigits(int value) {
    return QString::number(value).rightJustified(2, u'0');
}

// The tick's label: the date for steps of a day and more, else the time with the date at
// midnight.
QString TickLabel(LogMilliseconds at, LogMilliseconds step) {
    const sLogTime t = LogTimeAt(at);
    // The clock's year counts from 2000, so 24 is written as 2024.
    const QString date = TwoDigits(t.Day) + u'.' + TwoDigits(t.Month) + u'.' + QString::number(2000 + t.Year);
    if (step >= Day)
        return date;
    const QString time = TwoDigits(t.Hour) + u':' + TwoDigits(t.Minute) +
                         (step < Minute ? u':' + TwoDigits(t.Second) : QString());
    // Among steps shorter than a day, the tick at midnight shows the date, so the reader can tell
    // the days apart without a date on each label.
    return t.Hour == 0 && t.Minute == 0 && t.Second == 0 ? date : time;
}

LogMilliseconds TickStep(const TimelineLayout& layout) {
    const double width = std::max(layout.PlotRect().width(), 1.0);
    const double span = static_cast<double>(layout.Window().To - layout.Window().From);
    // The time that 90 pixels cover; a smaller step would crowd the labels. For a day on a plot
    // 720 wide it is 3 hours, which is itself a step, so the ticks stand 3 hours apart.
    const double least = span * LeastTickSpacing / width;
    for (LogMilliseconds step : TickSteps) {
        if (step >= least)
            return step;
    }
    // Beyond the table the step is a whole number of 30-day units, rounded up: a least step of 45
    // days becomes 60.
    return static_cast<LogMilliseconds>(std::ceil(least / (30.0 * Day))) * 30 * Day;
}

// Calls `paint` with each tick's time inside the window; ticks fall on whole steps of the
// device's clock (days from 2000-01-01).
template <typename Paint> void ForEachTick(const TimelineLayout& layout, LogMilliseconds step, Paint paint) {
    const sTimelineWindow& window = layout.Window();
    // Adding the step and taking the remainder again makes it non-negative for times before 2000
    // too, so the tick starts at or before the window. With a step of 100, From = 250 gives 200
    // and then 300, while From = -30 gives -100 and then 0.
    LogMilliseconds tick = window.From - ((window.From % step) + step) % step;
    if (tick < window.From)
        tick += step;
    // The window's end counts, so a tick exactly at To is drawn on the plot's right edge.
    for (; tick <= window.To; tick += step)
        paint(tick);
}

void PaintGrid(QPainter& painter, const TimelineLayout& layout) {
    const QRectF plot = layout.PlotRect();
    painter.setPen(QPen(GridLine, 1));
    // Takes its step from TickStep as PaintAxis does, so the grid lines run into the marks of the
    // axis.
    ForEachTick(layout, TickStep(layout), [&](LogMilliseconds tick) {
        const double x = layout.X(tick);
        painter.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
    });
}

// A label centred under its tick, moved inwards where it would stand out of the drawing:
// the ticks at the window's ends lie on the plot's edges.
QRectF TickLabelRect(const TimelineLayout& layout, double textWidth, double x) {
    const QRectF axis = layout.AxisRect();
    const double width = std::max(LeastTickSpacing, textWidth + 2);
    const double right = axis.right();
    const double left = layout.LabelRect().left();
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp
    // requires, when the drawing is narrower than the label. With the right edge at 980 and a
    // label 90 wide, a tick at 980 would start its label at 935; it is moved to 890.
    const double start = std::clamp(x - width / 2, left, std::max(left, right - width));
    // The top quarter of the axis is kept clear for the tick marks, which reach a fifth of the way
    // down.
    return QRectF(start, axis.top() + axis.height() * 0.25, width, axis.height() * 0.75);
}

void PaintAxis(QPainter& painter, const TimelineLayout& layout) {
    const LogMilliseconds step = TickStep(layout);
    const QRectF axis = layout.AxisRect();
    painter.setPen(QPen(TextColour, 1));
    painter.drawLine(axis.topLeft(), axis.topRight());
    ForEachTick(layout, step, [&](LogMilliseconds tick) {
        const double x = layout.X(tick);
        painter.drawLine(QPointF(x, axis.top()), QPointF(x, axis.top() + axis.height() * 0.2));
        const QString label = TickLabel(tick, step);
        painter.drawText(TickLabelRect(layout, painter.fontMetrics().horizontalAdvance(label), x),
                         Qt::AlignHCenter | Qt::AlignTop, label);
    });
}

// A bar from x1 to x2; each end closed (an edge), open (a fade) or cut by the window (flat).
enum class End { Closed, Open, Cut };

void PaintBar(QPainter& painter, double x1, double x2, double top, double height, End left, End right) {
    // Widened evenly about its middle, so a short run stays at its time: a bar from 100 to 100.5
    // becomes one from 99.5 to 101.
    if (x2 - x1 < LeastBarWidth) {
        const double middle = (x1 + x2) / 2;
        x1 = middle - LeastBarWidth / 2;
        x2 = middle + LeastBarWidth / 2;
    }
    const QRectF bar(x1, top, x2 - x1, height);
    if (left == End::Open || right == End::Open) {
        QLinearGradient fade(bar.topLeft(), bar.topRight());
        // At most half the bar, so that the fades of two open ends do not cross. A bar 60 wide
        // fades over 0.2 of its width; one 16 wide would need 0.75 and gets 0.5.
        const double fadeShare = std::min(0.5, OpenEndLength / bar.width());
        // The same colour with no opacity, so the end fades into whatever is behind it, be it a
        // row shade or a gap band.
        QColor clear = BarFill;
        clear.setAlpha(0);
        fade.setColorAt(0, left == End::Open ? clear : BarFill);
        fade.setColorAt(fadeShare, BarFill);
        fade.setColorAt(1 - fadeShare, BarFill);
        fade.setColorAt(1, right == End::Open ? clear : BarFill);
        painter.fillRect(bar, fade);
    } else {
        painter.fillRect(bar, BarFill);
    }
    painter.setPen(QPen(BarEdge, 1));
    // A cut end gets neither edge nor fade, which tells a run that goes on outside the window from
    // one that stops there.
    if (left == End::Closed)
        painter.drawLine(bar.topLeft(), bar.bottomLeft());
    if (right == End::Closed)
        painter.drawLine(bar.topRight(), bar.bottomRight());
}

// A stop with no start is drawn as a short bar that fades in from the left and ends at the
// stop; the painter and the hit test share its span.
std::pair<double, double> UnmatchedStopSpan(const TimelineLayout& layout, LogMilliseconds stop) {
    const double x = layout.X(stop);
    // Goes back 24 pixels from the stop, but not past the plot's left edge. The length is a mark
    // and says nothing about when the run began.
    return {std::max(x - 2 * OpenEndLength, layout.PlotRect().left()), x};
}

void PaintRuns(QPainter& painter, const TimelineLayout& layout, const sSignalAnalysis& signal,
               const QRectF& row) {
    const sTimelineWindow& window = layout.Window();
    const double height = row.height() * BarShare;
    const double top = row.top() + (row.height() - height) / 2;
    for (const sSignalRun& run : signal.RunList) {
        // A run that just touches the window's edge is still drawn.
        if (run.Stop < window.From || run.Start > window.To)
            continue;
        const End left = run.Start < window.From ? End::Cut : End::Closed;
        // An open run is tested first, so it fades at the right even when its Stop lies beyond the
        // window.
        const End right = run.Open ? End::Open : run.Stop > window.To ? End::Cut : End::Closed;
        // Both ends are brought into the window before conversion, since X itself would place them
        // outside the plot.
        PaintBar(painter, layout.X(std::max(run.Start, window.From)), layout.X(std::min(run.Stop, window.To)),
                 top, height, left, right);
    }
    // A stop with no start: it ran before what the journal holds.
    for (LogMilliseconds stop : signal.UnmatchedStopTimes) {
        if (stop < window.From || stop > window.To)
            continue;
        const auto [left, right] = UnmatchedStopSpan(layout, stop);
        PaintBar(painter, left, right, top, height, End::Open, End::Closed);
    }
}

// The two ends of a gap on the axis, in milliseconds. GapTimes fills them so that After is not
// later than Before, and the window test and the band's span rely on that.
struct sGapTimes {
    LogMilliseconds After = 0;
    LogMilliseconds Before = 0;
};

// A gap lies between two archived events, whose times are calendar times; a gap that
// names another time has no place on the axis.
std::optional<sGapTimes> GapTimes(const sArchiveGap& gap) {
    const std::optional<LogMilliseconds> after = LogTimeMilliseconds(gap.After);
    const std::optional<LogMilliseconds> before = LogTimeMilliseconds(gap.Before);
    if (!after || !before)
        return std::nullopt;
    // Put in time order here, so a gap whose ends come the other way round still gives a band of
    // positive width.
    return sGapTimes{std::min(*after, *before), std::max(*after, *before)};
}

bool InWindow(const sGapTimes& gap, const sTimelineWindow& window) {
    // A gap that merely touches an edge of the window counts as inside it.
    return gap.Before >= window.From && gap.After <= window.To;
}

// The band is as high as the rows; an end the window cuts has no edge.
void PaintGapBand(QPainter& painter, const TimelineLayout& layout, const sArchiveGap& gap) {
    const std::optional<std::pair<double, double>> span = TimelineGapSpan(layout, gap);
    if (!span)
        return;
    const QRectF plot = layout.PlotRect();
    const QRectF band(span->first, plot.top(), span->second - span->first, plot.height());
    // The ground is opaque and hides the row shade, and the hatch goes over it. That is why the
    // bands have to be painted after the shades and before the bars and names.
    painter.fillRect(band, GapGround);
    painter.fillRect(band, QBrush(GapHatch, Qt::BDiagPattern));
    // Can be read without a test, because TimelineGapSpan gives a span only for a gap whose times
    // GapTimes accepts.
    const sGapTimes times = *GapTimes(gap);
    painter.setPen(QPen(GapEdge, 1));
    if (times.After >= layout.Window().From)
        painter.drawLine(band.topLeft(), band.bottomLeft());
    if (times.Before <= layout.Window().To)
        painter.drawLine(band.topRight(), band.bottomRight());
}

void PaintRowShade(QPainter& painter, const TimelineLayout& layout, const sSignalAnalysis& signal, int row) {
    const QRectF whole = layout.RowRect(row);
    // The chatter shade takes the place of the striping. The stripe goes by the row's number in
    // the analysis, not by its place in this layout.
    if (signal.Chattering)
        painter.fillRect(whole, ChatterShade);
    else if (row % 2 == 1)
        painter.fillRect(whole, RowShade);
}

// Draws the name and the runs but not the shade: PaintTimeline lays the gap bands between the two,
// so shade and row are painted in separate passes.
void PaintRow(QPainter& painter, const TimelineLayout& layout, const sSignalAnalysis& signal, int row) {
    const QRectF whole = layout.RowRect(row);
    QRectF label = whole.intersected(layout.LabelRect()).adjusted(4, 0, -4, 0);
    if (signal.Chattering) {
        // Half the label's height and at most 8 pixels; the name then starts 4 pixels to the right
        // of it.
        const double flag = std::min(label.height() * 0.5, 8.0);
        painter.fillRect(QRectF(label.left(), label.center().y() - flag / 2, flag, flag), ChatterFlag);
        label.setLeft(label.left() + flag + 4);
    }
    painter.setPen(signal.Chattering ? ChatterFlag : TextColour);
    // A signal without a name is shown by its numbers, so address 12 with kind 3 reads "12/3".
    const QString name = signal.Name.empty()
                             ? QStringLiteral("%1/%2").arg(signal.Signal.Address).arg(signal.Signal.Kind)
                             : QString::fromStdU16String(signal.Name);
    painter.drawText(label, Qt::AlignVCenter | Qt::AlignLeft,
                     painter.fontMetrics().elidedText(name, Qt::ElideRight, static_cast<int>(label.width())));
    painter.save();
    // A bar widened to its least width may stand out of the plot at the edges; the clip keeps it
    // off the names. Restoring afterwards frees the next row's label from this clip.
    painter.setClipRect(whole.intersected(layout.PlotRect()));
    PaintRuns(painter, layout, signal, whole.intersected(layout.PlotRect()));
    painter.restore();
}

} // namespace

// Takes the analysis's range when it has one that is not empty, otherwise the time from the first
// event to the last. It relies on LastEvent being set wherever FirstEvent is.
sTimelineWindow WholeTimelineWindow(const sJournalAnalysis& analysis) {
    sTimelineWindow window;
    if (analysis.Range && !analysis.Range->Empty())
        window = {analysis.Range->First, analysis.Range->Last + 1};
    else if (analysis.FirstEvent)
        window = {*analysis.FirstEvent, *analysis.LastEvent};
    // A journal with a single event would give a window of no length; it is shown as the minute
    // that starts at that event.
    if (window.To - window.From < LeastWindow)
        window.To = window.From + LeastWindow;
    return window;
}

TimelineLayout::TimelineLayout(const QRectF& area, const sJournalAnalysis& analysis,
                               const sTimelineWindow& window, double labelWidth, double axisHeight,
                               int firstRow, int rowCount)
    : Shown(window) {
    const int signals_ = static_cast<int>(analysis.Signals.size());
    First = std::clamp(firstRow, 0, signals_);
    // A negative count asks for the rows from `firstRow` to the end. Otherwise the count is cut to
    // what is there: with 80 signals, 36 rows from row 72 become 8.
    Count = rowCount < 0 ? signals_ - First : std::clamp(rowCount, 0, signals_ - First);
    // X divides by the window's length and TimeAt by the plot's width, so both are kept above zero
    // here.
    if (Shown.To <= Shown.From)
        Shown.To = Shown.From + 1;
    const double rowsHeight = std::max(area.height() - axisHeight, 0.0);
    Labels = QRectF(area.left(), area.top(), labelWidth, rowsHeight);
    Plot = QRectF(area.left() + labelWidth, area.top(), std::max(area.width() - labelWidth, 1.0), rowsHeight);
    Axis = QRectF(Plot.left(), Plot.bottom(), Plot.width(), axisHeight);
    RowHeight = Count > 0 ? rowsHeight / Count : rowsHeight;
}

// Does not hold the result inside the plot: a time outside the window gives an x outside it, so
// callers limit the time first. With the plot starting at 200, 800 wide, and a window of an hour,
// a quarter past gives 400.
double TimelineLayout::X(LogMilliseconds at) const {
    return Plot.left() +
           Plot.width() * static_cast<double>(at - Shown.From) / static_cast<double>(Shown.To - Shown.From);
}

// The inverse of X, rounded to the nearest millisecond. An x outside the plot gives a time outside
// the window.
LogMilliseconds TimelineLayout::TimeAt(double x) const {
    return Shown.From + static_cast<LogMilliseconds>(std::llround(
                            (x - Plot.left()) / Plot.width() * static_cast<double>(Shown.To - Shown.From)));
}

QRectF TimelineLayout::RowRect(int row) const {
    // `row` is the number in the analysis, so the first row shown is subtracted: in a layout that
    // starts at row 36, row 36 lies at the top.
    return QRectF(Labels.left(), Plot.top() + RowHeight * (row - First), Labels.width() + Plot.width(),
                  RowHeight);
}

std::optional<sTimelineHit> TimelineRunAt(const TimelineLayout& layout, const sJournalAnalysis& analysis,
                                          const QPointF& point) {
    if (!layout.PlotRect().contains(point) || layout.RowCount() == 0)
        return std::nullopt;
    // A point on the plot's lower edge would come out one row past the last, so the result is
    // clamped to the rows shown before it is used as an index.
    const int row =
        layout.FirstRow() + std::clamp(static_cast<int>((point.y() - layout.PlotRect().top()) /
                                                        (layout.PlotRect().height() / layout.RowCount())),
                                       0, layout.RowCount() - 1);
    const sSignalAnalysis& signal = analysis.Signals[row];
    // A run thinner than a pixel is hit within the width it is drawn with.
    const LogMilliseconds slack =
        layout.TimeAt(layout.PlotRect().left() + LeastBarWidth) - layout.Window().From;
    const LogMilliseconds at = layout.TimeAt(point.x());
    // The first run that fits is taken, and runs go before unmatched stops where the two overlap.
    // The whole height of the row answers, not just the bar's share of it.
    for (size_t i = 0; i < signal.RunList.size(); ++i) {
        if (at >= signal.RunList[i].Start - slack && at <= signal.RunList[i].Stop + slack)
            return sTimelineHit{row, static_cast<int>(i)};
    }
    for (size_t i = 0; i < signal.UnmatchedStopTimes.size(); ++i) {
        const LogMilliseconds stop = signal.UnmatchedStopTimes[i];
        // Stops outside the window are passed over as PaintRuns does, so a stop that is not drawn
        // cannot be hit.
        if (stop < layout.Window().From || stop > layout.Window().To)
            continue;
        const auto [left, right] = UnmatchedStopSpan(layout, stop);
        if (point.x() >= left - LeastBarWidth && point.x() <= right + LeastBarWidth)
            return sTimelineHit{row, -1, static_cast<int>(i)};
    }
    return std::nullopt;
}

// Gives the band's left and right x, or nothing for a gap outside the window or without calendar
// times. PaintGapBand and TimelineGapAt both use it, so a widened band can be hit over the width
// it is drawn with.
std::optional<std::pair<double, double>> TimelineGapSpan(const TimelineLayout& layout,
                                                         const sArchiveGap& gap) {
    const std::optional<sGapTimes> times = GapTimes(gap);
    const sTimelineWindow& window = layout.Window();
    if (!times || !InWindow(*times, window))
        return std::nullopt;
    const QRectF plot = layout.PlotRect();
    double left = layout.X(std::max(times->After, window.From));
    double right = layout.X(std::min(times->Before, window.To));
    // A narrow band is widened about its middle, and the middle is moved inwards at the edges. On
    // a plot from 200 to 1000, a gap at 1000 gets a band from 996 to 1000.
    if (right - left < LeastBandWidth) {
        const double middle = std::clamp((left + right) / 2, plot.left() + LeastBandWidth / 2,
                                         std::max(plot.left(), plot.right() - LeastBandWidth / 2));
        left = std::max(middle - LeastBandWidth / 2, plot.left());
        right = std::min(middle + LeastBandWidth / 2, plot.right());
    }
    return std::pair(left, right);
}

std::optional<size_t> TimelineGapAt(const TimelineLayout& layout, const std::vector<sArchiveGap>& gaps,
                                    const QPointF& point) {
    if (!layout.PlotRect().contains(point))
        return std::nullopt;
    // Where bands overlap, the first in the list is returned. The index refers to the list passed
    // in, and the height plays no part because a band spans the plot from top to bottom.
    for (size_t i = 0; i < gaps.size(); ++i) {
        const std::optional<std::pair<double, double>> span = TimelineGapSpan(layout, gaps[i]);
        if (span && point.x() >= span->first && point.x() <= span->second)
            return i;
    }
    return std::nullopt;
}

// Keeps the order of the gaps and uses the same test as the painting, so a gap listed from the
// result is one that has a band.
std::vector<sArchiveGap> GapsInWindow(const std::vector<sArchiveGap>& gaps, const sTimelineWindow& window) {
    std::vector<sArchiveGap> shown;
    for (const sArchiveGap& gap : gaps) {
        const std::optional<sGapTimes> times = GapTimes(gap);
        if (times && InWindow(*times, window))
            shown.push_back(gap);
    }
    return shown;
}

// Does not look at the window, so the list should first be narrowed with GapsInWindow, as
// BuildJournalReport does. Of five gaps, three are named and the text closes with "и ещё 2".
QString TimelineGapLegend(const std::vector<sArchiveGap>& gaps) {
    if (gaps.empty())
        return QString();
    QStringList texts;
    for (size_t i = 0; i < std::min(gaps.size(), MostLegendGaps); ++i)
        texts << QString::fromStdU16String(GapText(gaps[i]));
    if (gaps.size() > MostLegendGaps)
        texts << QStringLiteral("и ещё %1").arg(gaps.size() - MostLegendGaps);
    return QStringLiteral("Штриховка — пропуски в истории: ") + texts.join(QStringLiteral("; ")) + u'.';
}

TimelineLayout FitTimelineLayout(const QPainter& painter, const QRectF& area,
                                 const sJournalAnalysis& analysis, const sTimelineWindow& window,
                                 int firstRow, int rowCount) {
    const QFontMetricsF metrics(painter.font());
    double widest = 0;
    // Measured over the whole analysis, not just the rows asked for, so pictures that split one
    // timeline get the same label width and their time axes line up.
    for (const sSignalAnalysis& signal : analysis.Signals)
        widest = std::max(widest, metrics.horizontalAdvance(QString::fromStdU16String(signal.Name)));
    // Covers what PaintRow puts around a name: 4 pixels on either side, a flag of up to 8 and the
    // 4 after it.
    const double flagAndMargins = 24;
    const double labelWidth = std::min(widest + flagAndMargins, area.width() * MostLabelShare);
    // The axis gets two font heights, which TimelinePicture adds to its rows when it works out the
    // picture's height.
    return TimelineLayout(area, analysis, window, labelWidth, metrics.height() * 2, firstRow, rowCount);
}

// Paints from back to front: shades, gap bands, grid, then names and bars, and the axis last.
// Changing the order would let the opaque bands cover the grid or the runs.
void PaintTimeline(QPainter& painter, const TimelineLayout& layout, const sJournalAnalysis& analysis,
                   const std::vector<sArchiveGap>& gaps) {
    painter.save();
    // Without smoothing, the lines one pixel wide stay sharp instead of being spread over two.
    painter.setRenderHint(QPainter::Antialiasing, false);
    const int end = layout.FirstRow() + layout.RowCount();
    // The rows index analysis.Signals directly, so `analysis` must be the one the layout was made
    // from.
    for (int row = layout.FirstRow(); row < end; ++row)
        PaintRowShade(painter, layout, analysis.Signals[row], row);
    for (const sArchiveGap& gap : gaps)
        PaintGapBand(painter, layout, gap);
    PaintGrid(painter, layout);
    for (int row = layout.FirstRow(); row < end; ++row)
        PaintRow(painter, layout, analysis.Signals[row], row);
    PaintAxis(painter, layout);
    painter.restore();
}
