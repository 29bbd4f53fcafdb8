// The journal table with a full journal of 1520 events: the first fill, a refill in the
// other order, the range switched on and off, a picker changed under a range, and the
// same with the repaint that follows, and a name filter typed and cleared, on the offscreen
// platform at 1920 x 1200.

#include <QApplication>
#include <QDateEdit>
#include <QLineEdit>
#include <QTableView>
#include <QToolButton>

#include "image_builder.h"
#include "screen_fixture.h"

namespace {

// 1520 events a quarter of an hour apart from 1 March 2018, so that the default range
// day and its neighbours hold some of them.
std::vector<uint8_t> FullJournalImage() {
    ImageBuilder builder;
    builder.AddBlock({1, 1, "Насос", {"Давление на входе", "Уровень в резервуаре"}, {"Насос 1", "Насос 2"}});
    for (int i = 0; i < MaxLogRecords; ++i) {
        sLogTime time;
        const int minutes = 15 * i;
        time.Year = 18;
        time.Month = 3 + minutes / (60 * 24 * 31);
        time.Day = 1 + minutes / (60 * 24) % 31;
        time.Hour = minutes / 60 % 24;
        time.Minute = minutes % 60;
        time.SubSecond = static_cast<uint16_t>(i);
        builder.AddEvent({1, static_cast<uint8_t>(i % 2 == 0 ? 2 : 7), i % 3 != 0, time});
    }
    return builder.Build();
}

struct FullJournalScreen : bench::JournalScreen {
    FullJournalScreen() : JournalScreen(FullJournalImage()) {
        Form.ShowJournalStatus();
        Form.FillJournalTable();
        QApplication::processEvents();
    }
    QTableView* Grid() { return Form.findChild<QTableView*>("JournalTable"); }
    QToolButton* Button(const char* name) { return Form.findChild<QToolButton*>(name); }
    // Back to the blank row alone, the way the screen gets there: a range that holds no
    // event. The range is left off again (its button not clicked, so nothing refills).
    void ShowBlankRow() {
        QToolButton* range = Button("DateRangeButton");
        range->setChecked(true);
        Form.findChild<QDateEdit*>("EndDatePicker")->setDate(QDate(2030, 1, 2));
        Form.findChild<QDateEdit*>("StartDatePicker")->setDate(QDate(2030, 1, 1));
        range->setChecked(false);
    }
    void Paint() { Grid()->viewport()->repaint(); }
};

// Made once and never destroyed: a widget left for the exit's static destructors would be
// torn down after the application object, which crashed every run at its end.
FullJournalScreen& Screen() {
    static FullJournalScreen* const screen = new FullJournalScreen;
    return *screen;
}

void FirstFill(benchmark::State& state) {
    FullJournalScreen& screen = Screen();
    for (auto _ : state) {
        state.PauseTiming();
        screen.ShowBlankRow();
        state.ResumeTiming();
        screen.Form.FillJournalTable();
        if (state.range(0)) {
            screen.Paint();
        }
    }
    state.counters["rows"] = screen.Grid()->model()->rowCount();
}
BENCHMARK(FirstFill)->ArgName("paint")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void SwitchOrder(benchmark::State& state) {
    FullJournalScreen& screen = Screen();
    bool descending = false;
    for (auto _ : state) {
        descending = !descending;
        screen.Button(descending ? "DescendingButton" : "AscendingButton")->click();
        if (state.range(0)) {
            screen.Paint();
        }
    }
    screen.Button("AscendingButton")->click();
    state.counters["rows"] = screen.Grid()->model()->rowCount();
}
BENCHMARK(SwitchOrder)->ArgName("paint")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void ToggleRange(benchmark::State& state) {
    FullJournalScreen& screen = Screen();
    screen.Form.findChild<QDateEdit*>("StartDatePicker")->setDate(QDate(2018, 3, 1));
    screen.Form.findChild<QDateEdit*>("EndDatePicker")->setDate(QDate(2018, 3, 8));
    for (auto _ : state) {
        screen.Button("DateRangeButton")->click();
        if (state.range(0)) {
            screen.Paint();
        }
    }
    if (screen.Button("DateRangeButton")->isChecked()) {
        screen.Button("DateRangeButton")->click();
    }
}
BENCHMARK(ToggleRange)->ArgName("paint")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void ChangePickerUnderRange(benchmark::State& state) {
    FullJournalScreen& screen = Screen();
    auto* end = screen.Form.findChild<QDateEdit*>("EndDatePicker");
    screen.Form.findChild<QDateEdit*>("StartDatePicker")->setDate(QDate(2018, 3, 1));
    screen.Button("DateRangeButton")->click();
    int day = 0;
    for (auto _ : state) {
        day = (day + 1) % 16;
        end->setDate(QDate(2018, 3, 1).addDays(day));
    }
    screen.Button("DateRangeButton")->click();
}
BENCHMARK(ChangePickerUnderRange)->Unit(benchmark::kMillisecond);

// A signal name pattern typed and cleared: half the rows shown, then all again.
void Refilter(benchmark::State& state) {
    FullJournalScreen& screen = Screen();
    auto* pattern = screen.Form.findChild<QLineEdit*>("SignalPattern");
    bool filtered = false;
    for (auto _ : state) {
        filtered = !filtered;
        pattern->setText(filtered ? QStringLiteral("насос*") : QString());
        if (state.range(0)) {
            screen.Paint();
        }
    }
    pattern->clear();
}
BENCHMARK(Refilter)->ArgName("paint")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return bench::RunOnReferenceScreen(argc, argv);
}
