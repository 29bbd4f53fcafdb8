// The journal screen switched to a device's archived history: an archive file of 100 visits
// to a device whose ring ran on by a whole ring between them (RingDevice, 1,520 events each,
// an event every ten minutes on average: some three years), the screen's date range set to
// one year and its order ascending. It measures
//   - the switch as the operator meets it: from "Архив: <device>" chosen to the year's rows
//     in the table, the columns fitted and the table painted (goal under 150 ms), with its
//     parts: the archive's reads of the year and of the whole history alone, and the
//     table's repaint;
//   - when the whole history, which the screen reads after the year, has taken the year's
//     place behind the table (the status line and the analysis describe it);
//   - the analysis over that year: from the click on the analysis button to the view
//     painted.
// Each figure is the median of a few runs; the archive is built once, in a scratch folder.
// A measurement, not a test.
//   Run: build/bench/journal_view/bench_archive_journal [--runs N]
// (offscreen at 1920 x 1200 unless QT_QPA_PLATFORM is set).

#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QElapsedTimer>
#include <QTableView>
#include <QToolButton>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "journal_view/analysis_view.h"
#include "journal_view/journal_screen.h"
#include "model/reporter.h"
#include "ring_device.h"
#include "screen_common/archive_keeper.h"
#include "support/scratch_dir.h"

namespace {

constexpr int Visits = 100;
const std::u16string Device = u"Котельная 3 / шкаф 1";

class TerminalReporter final : public IErrorReporter {
  public:
    void ShowError(std::u16string_view caption, std::u16string_view text) override {
        std::fprintf(stderr, "%s: %s\n",
                     QString::fromStdU16String(std::u16string(caption)).toUtf8().constData(),
                     QString::fromStdU16String(std::u16string(text)).toUtf8().constData());
    }
};

double Milliseconds(const QElapsedTimer& clock) {
    return static_cast<double>(clock.nsecsElapsed()) / 1e6;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The first year of the history: the date the device's first event fell on, and a year on.
std::pair<QDate, QDate> FirstYear(const RingDevice& device) {
    const sLogTime& first = device.History().front().Time;
    const QDate start(2000 + first.Year, first.Month, first.Day);
    return {start, start.addYears(1).addDays(-1)};
}

bool BuildArchive(const std::string& path, RingDevice& device, TerminalReporter& reporter) {
    auto archive = TArchive::Open(path, TArchive::OpenMode::CreateIfMissing, &reporter);
    if (!archive)
        return false;
    for (int visit = 0; visit < Visits; ++visit) {
        device.Run(MaxLogRecords);
        if (!archive->AddImage(Device, device.Read()))
            return false;
    }
    return true;
}

void WaitFor(TArchiveKeeper& keeper) {
    while (keeper.Busy())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// Until the screen shows the device's history, and then what that posted (the column fit).
void WaitForHistoryShown(const TJournalScreen& screen) {
    while (!screen.ArchivedDevice())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    QCoreApplication::processEvents();
}

sLogRange RangeOf(const std::pair<QDate, QDate>& days) {
    const auto date = [](const QDate& d) { return sCalendarDate{d.year(), d.month(), d.day()}; };
    return MakeLogRange(date(days.first), date(days.second));
}

struct sRun {
    double YearRead = 0; // the archive's reads alone, off the screen
    double HistoryRead = 0;
    double Switch = 0;       // chosen → rows in the table → painted
    double Repaint = 0;      // the table's part of it
    double WholeHistory = 0; // chosen → the whole history behind the table
    double Analysis = 0;     // click → view painted
    int Rows = 0;
};

sRun MeasureOnce(const std::string& path, const std::pair<QDate, QDate>& year, TerminalReporter& reporter) {
    sRun run;
    {
        auto archive = TArchive::Open(path, TArchive::OpenMode::ReadOnly, &reporter);
        QElapsedTimer clock;
        clock.start();
        const auto days = archive ? archive->History(Device, RangeOf(year)) : std::nullopt;
        run.YearRead = Milliseconds(clock);
        clock.restart();
        const auto history = archive ? archive->History(Device) : std::nullopt;
        run.HistoryRead = Milliseconds(clock);
    }
    TUdz model;
    model.SetReporter(&reporter);
    TArchiveKeeper keeper(&reporter);
    keeper.SetSettings({true, path});
    TJournalScreen screen;
    screen.SetModel(&model);
    screen.SetArchiveKeeper(&keeper);
    screen.show();
    WaitFor(keeper);
    auto* table = screen.findChild<QTableView*>("JournalTable");
    screen.findChild<QDateEdit*>("StartDatePicker")->setDate(year.first);
    screen.findChild<QDateEdit*>("EndDatePicker")->setDate(year.second);
    screen.findChild<QToolButton*>("DateRangeButton")->click();
    table->viewport()->repaint();

    QElapsedTimer clock;
    clock.start();
    if (!screen.ShowArchivedDevice(Device)) {
        std::fprintf(stderr, "the archive lists no %s\n",
                     QString::fromStdU16String(Device).toUtf8().constData());
        std::exit(1);
    }
    WaitForHistoryShown(screen);
    const double filled = Milliseconds(clock);
    table->viewport()->repaint();
    run.Switch = Milliseconds(clock);
    run.Repaint = run.Switch - filled;
    WaitFor(keeper);
    QCoreApplication::processEvents();
    run.WholeHistory = Milliseconds(clock);
    run.Rows = table->model()->rowCount();

    auto* analysis = screen.findChild<AnalysisView*>("JournalAnalysis");
    clock.restart();
    screen.findChild<QToolButton*>("AnalysisButton")->click();
    analysis->repaint();
    run.Analysis = Milliseconds(clock);
    return run;
}

} // namespace

int main(int argc, char** argv) {
    int runs = 5;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0)
            runs = std::max(1, std::atoi(argv[i + 1]));
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + REFERENCE_SCREEN);
    QApplication app(argc, argv);
    TerminalReporter reporter;
    ScratchDir scratch;
    const std::string path = (scratch.Path / "archive.sqlite").string();
    RingDevice device(RingDeviceBlocks());
    QElapsedTimer building;
    building.start();
    if (!BuildArchive(path, device, reporter))
        return 1;
    std::printf("archive of %d visits x %d events built in %.1f s\n", Visits, MaxLogRecords,
                Milliseconds(building) / 1000);
    const auto year = FirstYear(device);

    std::vector<double> yearReads, reads, switches, repaints, wholes, analyses;
    int rows = 0;
    for (int i = 0; i < runs; ++i) {
        const sRun run = MeasureOnce(path, year, reporter);
        yearReads.push_back(run.YearRead);
        reads.push_back(run.HistoryRead);
        wholes.push_back(run.WholeHistory);
        switches.push_back(run.Switch);
        repaints.push_back(run.Repaint);
        analyses.push_back(run.Analysis);
        rows = run.Rows;
    }
    std::printf("one year (%s .. %s): %d rows\n", qPrintable(year.first.toString(Qt::ISODate)),
                qPrintable(year.second.toString(Qt::ISODate)), rows);
    std::printf("median of %d runs:\n", runs);
    std::printf("  the archive's read of the year, alone                         %.1f ms\n",
                Median(yearReads));
    std::printf("  the archive's read of the whole history (%zu events), alone  %.1f ms\n",
                device.History().size(), Median(reads));
    std::printf("  switch: chosen -> the year's rows in the table -> painted     %.1f ms (goal < 150 ms)\n",
                Median(switches));
    std::printf("    of it, the table's repaint                                  %.1f ms\n",
                Median(repaints));
    std::printf("  chosen -> the whole history behind the table                  %.1f ms\n", Median(wholes));
    std::printf("  the analysis over the year: click -> view painted            %.1f ms\n", Median(analyses));
    return 0;
}
