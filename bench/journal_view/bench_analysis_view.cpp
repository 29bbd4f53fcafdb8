// The journal screen's analysis view with the sample's full journal (1520 records) on the
// offscreen platform at 1920 x 1200: the timeline's first paint of a new analysis, as the
// screen lays it out and filling the whole screen, and the view opened (the analysis made,
// the signal table filled, everything painted).

#include <QApplication>
#include <QTableWidget>
#include <QToolButton>

#include "image_builder.h"
#include "journal_view/analysis_view.h"
#include "journal_view/timeline_widget.h"
#include "screen_fixture.h"

namespace {

struct SampleScreen : bench::JournalScreen {
    SampleScreen() : JournalScreen(MakeSampleImage()) {
        Form.findChild<QToolButton*>("AnalysisButton")->click();
        QApplication::processEvents();
    }
    AnalysisView* View() { return Form.findChild<AnalysisView*>("JournalAnalysis"); }
};

// Made once and never destroyed: a widget left for the exit's static destructors would be
// torn down after the application object, which crashed every run at its end.
SampleScreen& Screen() {
    static SampleScreen* const screen = new SampleScreen;
    return *screen;
}

// Arg 0: the timeline where the screen puts it; 1: a timeline of its own filling the screen.
void TimelineFirstPaint(benchmark::State& state) {
    SampleScreen& screen = Screen();
    const sJournalAnalysis analysis = AnalyseJournal(screen.Model);
    TimelineWidget alone;
    alone.setFont(screen.View()->Timeline()->font());
    alone.resize(1920, 1200);
    TimelineWidget* timeline = state.range(0) == 0 ? screen.View()->Timeline() : &alone;
    if (timeline == &alone) {
        alone.show();
        QApplication::processEvents();
    }
    for (auto _ : state) {
        timeline->SetAnalysis(&analysis);
        timeline->repaint();
    }
    state.counters["width"] = timeline->width();
    state.counters["height"] = timeline->height();
    state.counters["rows"] = static_cast<double>(analysis.Signals.size());
    screen.View()->Timeline()->SetAnalysis(&screen.View()->Analysis());
}
BENCHMARK(TimelineFirstPaint)->ArgName("alone")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void AnalysisViewShown(benchmark::State& state) {
    SampleScreen& screen = Screen();
    for (auto _ : state) {
        screen.View()->ShowAnalysis(AnalyseJournal(screen.Model));
        screen.View()->repaint();
        screen.View()->SignalTable()->viewport()->repaint();
        screen.View()->Timeline()->repaint();
    }
}
BENCHMARK(AnalysisViewShown)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return bench::RunOnReferenceScreen(argc, argv);
}
