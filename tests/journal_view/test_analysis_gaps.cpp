// The gaps of an archived history in the analysis view: bands on the timeline, their text
// under the pointer and in the legend line under it.

#include <QApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QToolTip>
#include <QtTest>

#include "image_builder.h"
#include "journal_view/analysis_view.h"
#include "journal_view/timeline_widget.h"
#include "model/journal_analysis.h"

namespace {

// The test compares one grabbed pixel for equality with this colour, so a change to the band's
// colour in the widget must be repeated here.
const QRgb GapGround = qRgb(0xE6, 0xE1, 0xEE);

// A time on 1 August 2025: MakeLogTime takes the year less 2000, so At(3, 30) is 01.08.2025 03:30.
sLogTime At(int hour, int minute = 0) {
    return MakeLogTime(25, 8, 1, hour, minute);
}

// A pump that runs 01:00–03:00 and 05:00–09:00, a lamp that runs 02:00–06:00.
std::unique_ptr<TUdz> TwoSignals() {
    ImageBuilder builder;
    builder.AddBlock({3, 1, "Насос", {}, {"Насос"}}).AddBlock({7, 1, "Лампа", {}, {"Лампа"}});
    // Address, kind, start or stop, time. Kind 6 is a block's first output, even in these blocks
    // without input names.
    for (const ImageBuilder::Event& event : std::vector<ImageBuilder::Event>{{3, 6, true, At(1)},
                                                                             {7, 6, true, At(2)},
                                                                             {3, 6, false, At(3)},
                                                                             {3, 6, true, At(5)},
                                                                             {7, 6, false, At(6)},
                                                                             {3, 6, false, At(9)}})
        builder.AddEvent(event);
    auto model = std::make_unique<TUdz>();
    model->HoldImage(builder.Build(), ImageOrigin::File);
    model->DecodeLog();
    return model;
}

class TestAnalysisGaps : public QObject {
    Q_OBJECT

  private slots:
    void bandsTipAndLegend();
};

void TestAnalysisGaps::bandsTipAndLegend() {
    const auto model = TwoSignals();
    AnalysisView view;
    view.resize(1200, 800);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    view.ShowAnalysis(AnalyseJournal(*model));
    QVERIFY(view.GapLegend()->isHidden());

    const sArchiveGap inside{At(3, 30), At(4, 30)};
    // Ends at 02:00 the day before the first event (1 August, 01:00), so the legend expected below
    // names only the other gap.
    const sArchiveGap dayBefore{MakeLogTime(25, 7, 31, 1), MakeLogTime(25, 7, 31, 2)};
    view.SetGaps({dayBefore, inside});
    QVERIFY(view.GapLegend()->isVisible());
    QCOMPARE(view.GapLegend()->text(), TimelineGapLegend({inside}));

    TimelineWidget* timeline = view.Timeline();
    const TimelineLayout layout = timeline->CurrentLayout();
    const std::optional<std::pair<double, double>> span = TimelineGapSpan(layout, inside);
    QVERIFY(span);
    // The band's middle, 04:00, falls within the lamp's run. Sampling two pixels below the row's
    // top avoids the row's centre, where a run's bar is drawn.
    const QPoint middle(qRound((span->first + span->second) / 2), qRound(layout.RowRect(0).top() + 2));
    QCOMPARE(timeline->grab().toImage().pixel(middle), GapGround);

    // Sent directly, the event needs no real pointer and no hover delay.
    QHelpEvent overBand(QEvent::ToolTip, middle, timeline->mapToGlobal(middle));
    QApplication::sendEvent(timeline, &overBand);
    QVERIFY(QToolTip::isVisible());
    QCOMPARE(QToolTip::text(), QString::fromStdU16String(GapText(inside)));
    const QPoint beside(qRound(span->second) + 20, middle.y());
    QHelpEvent besideBand(QEvent::ToolTip, beside, timeline->mapToGlobal(beside));
    QApplication::sendEvent(timeline, &besideBand);
    // Qt hides a tooltip after a short delay, so this polls instead of checking once.
    QTRY_VERIFY(!QToolTip::isVisible());

    // A history without gaps: no band, no legend.
    view.SetGaps({});
    QVERIFY(view.GapLegend()->isHidden());
    // The same pixel loses the colour, which shows that the earlier match came from the band and
    // not from the row's own ground.
    QVERIFY(timeline->grab().toImage().pixel(middle) != GapGround);
}

} // namespace

QTEST_MAIN(TestAnalysisGaps)
#include "test_analysis_gaps.moc"
