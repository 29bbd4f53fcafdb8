/*
 * Draws a journal analysis as a timeline and turns wheel, pinch and drag into changes of the
 * visible time window and the top row. No layout is stored: painting, hit tests, zoom and pan each
 * work it out from the current Shown and TopRow, so a click is tested against what is drawn.
 * ZoomAt and PanBy only propose a view; SetShown brings it within limits and repaints. A left
 * press saves the view, movement past the drag distance pans from that saved view, and a release
 * without a drag is a click.
 */
#include "journal_view/timeline_widget.h"

#include <algorithm>
#include <cmath>

#include <QApplication>
#include <QFontMetricsF>
#include <QGestureEvent>
#include <QHelpEvent>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QPinchGesture>
#include <QToolTip>
#include <QWheelEvent>

namespace {

constexpr LogMilliseconds LeastSpan = 1000; // closest zoom: a second across the plot
constexpr double WheelStepFactor = 1.25;    // per notch (120 eighths of a degree)
constexpr double WheelNotch = 120.0;
constexpr double LeastRowLines = 1.4; // a row at least this many text lines high
// The painter spaces its axis labels for text of about 16 pixels: the timeline writes at
// three quarters of the screen's text size (22 pixels at 1920 x 1200).
constexpr double TextShare = 0.75;

LogMilliseconds Span(const sTimelineWindow& window) {
    return window.To - window.From;
}

} // namespace

TimelineWidget::TimelineWidget(QWidget* parent) : QWidget(parent) {
    // Qt no longer clears the background with this set, so paintEvent has to fill the whole
    // rectangle itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_AcceptTouchEvents);
    grabGesture(Qt::PinchGesture);
    setCursor(Qt::OpenHandCursor);
}

void TimelineWidget::SetAnalysis(const sJournalAnalysis* analysis) {
    Analysis = analysis;
    // Without an analysis both windows become default ones. The gaps are not touched here; SetGaps
    // replaces them separately.
    Whole = Analysis ? WholeTimelineWindow(*Analysis) : sTimelineWindow{};
    Shown = Whole;
    TopRow = 0;
    update();
}

void TimelineWidget::SetGaps(std::vector<sArchiveGap> gaps) {
    GapList = std::move(gaps);
    update();
}

QFont TimelineWidget::TextFont() const {
    QFont text = font();
    // A font sized in points reports a pixel size of -1, so each kind is scaled in its own unit.
    // 22 pixels become 16, the fraction being dropped.
    if (text.pixelSize() > 0) {
        text.setPixelSize(std::max(1, static_cast<int>(text.pixelSize() * TextShare)));
    } else {
        text.setPointSizeF(text.pointSizeF() * TextShare);
    }
    return text;
}

int TimelineWidget::RowsThatFit() const {
    const double line = QFontMetricsF(TextFont()).height();
    const double rowsHeight = height() - 2 * line; // the axis is two lines high
    return std::max(1, static_cast<int>(rowsHeight / (line * LeastRowLines)));
}

// The painter's layout for this widget's font, measured without painting the widget.
TimelineLayout TimelineWidget::CurrentLayout() const {
    // Stands in when no analysis is set, so that a layout can be asked for at any time.
    static const sJournalAnalysis none;
    // Qt lets a painter work on a widget only during its paint event; this one-pixel image gives
    // the font measuring a device at other times.
    QImage scratch(1, 1, QImage::Format_ARGB32_Premultiplied);
    QPainter measure(&scratch);
    measure.setFont(TextFont());
    return FitTimelineLayout(measure, QRectF(rect()), Analysis ? *Analysis : none, Shown, TopRow,
                             RowsThatFit());
}

void TimelineWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    if (!Analysis || Analysis->Signals.empty()) {
        painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("Нет работ сигналов для показа"));
        return;
    }
    // Set before the layout is fitted, as in CurrentLayout, so that both measure the same text.
    painter.setFont(TextFont());
    const TimelineLayout layout =
        FitTimelineLayout(painter, QRectF(rect()), *Analysis, Shown, TopRow, RowsThatFit());
    PaintTimeline(painter, layout, *Analysis, GapList);
}

void TimelineWidget::SetShown(sTimelineWindow window, int topRow) {
    if (!Analysis) {
        return;
    }
    const LogMilliseconds whole = std::max<LogMilliseconds>(Span(Whole), 1);
    // The lower limit must not exceed the upper: for a journal of 400 ms the least span becomes
    // 400, not 1000.
    const LogMilliseconds span = std::clamp(Span(window), std::min(LeastSpan, whole), whole);
    // Moves the window back inside without changing its span: in a whole of 0 to 10000, a window
    // of 8000 to 12000 becomes 6000 to 10000.
    window.From = std::clamp(window.From, Whole.From, Whole.To - span);
    window.To = window.From + span;
    const int signalCount = Analysis ? static_cast<int>(Analysis->Signals.size()) : 0;
    // With 30 signals and room for 12, the top row goes no further than 18; when all fit it stays
    // 0.
    TopRow = std::clamp(topRow, 0, std::max(0, signalCount - RowsThatFit()));
    Shown = window;
    update();
}

void TimelineWidget::ZoomAt(double x, double factor) {
    // The span is divided by the factor, so zero and negative ones are ignored.
    if (factor <= 0) {
        return;
    }
    const TimelineLayout layout = CurrentLayout();
    const QRectF plot = layout.PlotRect();
    // A pointer beside the plot, over the labels for instance, zooms about the nearer edge.
    const double share = std::clamp((x - plot.left()) / plot.width(), 0.0, 1.0);
    const LogMilliseconds at = layout.TimeAt(std::clamp(x, plot.left(), plot.right()));
    // From a window of 0 to 10000 with the pointer a quarter of the way in, factor 1.25 gives a
    // span of 8000 starting at 2500 - 2000 = 500, so 2500 stays at the quarter.
    const auto span = static_cast<LogMilliseconds>(std::llround(static_cast<double>(Span(Shown)) / factor));
    const LogMilliseconds from =
        at - static_cast<LogMilliseconds>(std::llround(share * static_cast<double>(span)));
    SetShown({from, from + std::max<LogMilliseconds>(span, 1)}, TopRow);
}

void TimelineWidget::PanBy(double dx, int rows) {
    const double width = std::max(CurrentLayout().PlotRect().width(), 1.0);
    // On a plot 800 pixels wide showing 8000 ms, 100 pixels to the right move the window 1000 ms
    // earlier.
    const auto shift =
        static_cast<LogMilliseconds>(std::llround(dx / width * static_cast<double>(Span(Shown))));
    SetShown({Shown.From - shift, Shown.To - shift}, TopRow + rows);
}

void TimelineWidget::wheelEvent(QWheelEvent* event) {
    const double notches = event->angleDelta().y() / WheelNotch;
    if (notches != 0) {
        // The power lets part notches add up: two half notches zoom as much as a whole one, and a
        // negative notch undoes a positive one.
        ZoomAt(event->position().x(), std::pow(WheelStepFactor, notches));
    }
    event->accept();
}

void TimelineWidget::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    PressedAt = event->position();
    PressedWindow = Shown;
    PressedTopRow = TopRow;
    Dragging = false;
}

void TimelineWidget::mouseMoveEvent(QMouseEvent* event) {
    if (!PressedAt) {
        return;
    }
    const QPointF moved = event->position() - *PressedAt;
    // The distance matters only until the drag starts; after that, coming back near the press
    // still moves the view.
    if (!Dragging && moved.manhattanLength() < QApplication::startDragDistance()) {
        return;
    }
    if (!Dragging) {
        Dragging = true;
        setCursor(Qt::ClosedHandCursor);
    }
    // From where the press began, so that the view stays under the finger.
    const TimelineLayout layout = CurrentLayout();
    const double rowHeight = layout.RowCount() > 0 ? layout.PlotRect().height() / layout.RowCount() : 1;
    // The offset covers the whole way since the press, so the saved view is put back first;
    // otherwise each move would add the earlier ones again.
    Shown = PressedWindow;
    TopRow = PressedTopRow;
    // Dragging down brings earlier rows into view, hence the minus: 60 pixels down over rows of 30
    // is two rows up.
    PanBy(moved.x(), -static_cast<int>(std::lround(moved.y() / rowHeight)));
}

void TimelineWidget::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !PressedAt) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    // Read before the drag state is cleared below.
    const bool wasClick = !Dragging;
    PressedAt.reset();
    Dragging = false;
    setCursor(Qt::OpenHandCursor);
    if (wasClick) {
        ClickAt(event->position());
    }
}

void TimelineWidget::ClickAt(const QPointF& point) {
    if (!Analysis) {
        return;
    }
    const std::optional<sTimelineHit> hit = TimelineRunAt(CurrentLayout(), *Analysis, point);
    // A negative run index means the hit is a stop without a start, named by its own index.
    if (hit && hit->Run >= 0) {
        emit RunClicked(hit->Signal, hit->Run);
    } else if (hit) {
        emit UnmatchedStopClicked(hit->Signal, hit->UnmatchedStop);
    }
}

bool TimelineWidget::event(QEvent* event) {
    if (event->type() == QEvent::Gesture) {
        HandlePinch(static_cast<QGestureEvent*>(event));
        return true;
    }
    if (event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        // Away from a gap, a tip still open is taken down.
        if (!ShowGapTip(help->pos(), help->globalPos())) {
            QToolTip::hideText();
            event->ignore();
        }
        return true;
    }
    return QWidget::event(event);
}

// The text of the gap under the pointer; false where there is none.
bool TimelineWidget::ShowGapTip(const QPoint& at, const QPoint& globalAt) {
    if (!Analysis || Analysis->Signals.empty()) {
        return false;
    }
    const std::optional<size_t> gap = TimelineGapAt(CurrentLayout(), GapList, QPointF(at));
    if (!gap) {
        return false;
    }
    QToolTip::showText(globalAt, QString::fromStdU16String(GapText(GapList[*gap])), this);
    return true;
}

void TimelineWidget::HandlePinch(QGestureEvent* event) {
    auto* pinch = static_cast<QPinchGesture*>(event->gesture(Qt::PinchGesture));
    if (!pinch) {
        event->ignore();
        return;
    }
    event->accept(pinch);
    // A pinch also reports turning and moving of the fingers; only a change of scale zooms. The
    // factor is the step since the last change, not the total, so it can be applied to the current
    // view each time.
    if (pinch->changeFlags() & QPinchGesture::ScaleFactorChanged) {
        ZoomAt(mapFromGlobal(pinch->centerPoint()).x(), pinch->scaleFactor());
    }
}
