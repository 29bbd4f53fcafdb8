// "Получить" on the journal screen as the operator meets it: the screen with its real device
// operations and progress window, against the simulator on a pseudo-terminal serving the
// sample image and pacing its answers at the line time of 19,200 bit/s (8N2, 11 bits a
// character) unless --bps says otherwise; the link is set to the same speed. It measures
//   - how long the click takes to return (the read runs beside the GUI thread);
//   - the time from the click to the journal on screen: the screen has handled
//     TDeviceOperations::DecodingsIn and its table holds a row for every event of the
//     journal, against the end of the whole read in the same run;
//   - the GUI thread's longest stall from the click to a moment after the end: a precise
//     timer ticks every 5 ms and the largest gap between two ticks, less the period, is
//     the longest time the event loop could not run (goal: under 50 ms); the time the
//     screen's own handling of the decodings and of the end took; and the five longest
//     events the GUI thread handled, with when each began: where a stall comes from.
// The GUI thread is forbidden to wait on the line, as in the program: a read that did would
// abort. A measurement, not a test; the whole read takes some 8 minutes at 19,200 bit/s.
//   Run: build/bench/journal_view/bench_journal_fetch [--bps N]
// (offscreen at 1920 x 1200 unless QT_QPA_PLATFORM is set).

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QScreen>
#include <QTableView>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "device_simulator.h"
#include "image_builder.h"
#include "journal_view/journal_screen.h"
#include "link/line_settings.h"
#include "link/mbus.h"
#include "model/reporter.h"
#include "model/udz.h"
#include "screen_common/device_operations.h"
#include "screen_common/progress_window.h"

namespace {

constexpr int TickMilliseconds = 5;
// The end's own handling (the table filled anew from the whole image) is part of the read
// as the operator sees it: the stall meter runs on this long after it.
constexpr int AfterEndMilliseconds = 500;
constexpr int CharactersPerChunk = 42;
constexpr int BitsPerCharacter = 11;

double LineSeconds(size_t chunks, int bps) {
    return static_cast<double>(chunks) * CharactersPerChunk * BitsPerCharacter / bps;
}

// A failure reported by the model goes to the terminal: a box would wait for a click.
class TerminalReporter final : public IErrorReporter {
  public:
    void ShowError(std::u16string_view caption, std::u16string_view text) override {
        std::fprintf(stderr, "%s: %s\n", QString::fromStdU16String(std::u16string(caption)).toUtf8().constData(),
                     QString::fromStdU16String(std::u16string(text)).toUtf8().constData());
        ++Errors;
    }
    int Errors = 0;
};

// The largest gap between two ticks of a precise timer on the GUI thread, and when it ended.
class StallMeter {
  public:
    explicit StallMeter(const QElapsedTimer& clock) : Clock(clock) {
        Timer.setTimerType(Qt::PreciseTimer);
        Timer.setInterval(TickMilliseconds);
        QObject::connect(&Timer, &QTimer::timeout, [this] { Tick(); });
    }
    void Start() {
        LastTick = Clock.nsecsElapsed();
        Timer.start();
    }
    void Stop() { Timer.stop(); }
    // Called at every tick.
    std::function<void()> OnTick;
    double LongestGapMs() const { return LongestGap / 1e6; }
    double LongestGapEndedAtS() const { return LongestGapEnd / 1e9; }
    long Ticks() const { return TickCount; }

  private:
    void Tick() {
        const qint64 now = Clock.nsecsElapsed();
        if (now - LastTick > LongestGap) {
            LongestGap = now - LastTick;
            LongestGapEnd = now;
        }
        LastTick = now;
        ++TickCount;
        if (OnTick)
            OnTick();
    }

    const QElapsedTimer& Clock;
    QTimer Timer;
    qint64 LastTick = 0;
    qint64 LongestGap = 0;
    qint64 LongestGapEnd = 0;
    long TickCount = 0;
};

// The longest events the GUI thread handled outside any other (a paint, a queued call, a
// timer) while on watch, with when each began: where a stall comes from.
class TimedApplication final : public QApplication {
  public:
    struct Handled {
        qint64 Took = 0;
        qint64 Began = 0;
        QString What;
    };
    static constexpr size_t Kept = 5;

    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override {
        // Events of other threads go through here too, on those threads.
        if (Clock == nullptr || Depth > 0 || QThread::currentThread() != thread())
            return QApplication::notify(receiver, event);
        // The event may end the watch.
        const QElapsedTimer* const clock = Clock;
        ++Depth;
        const qint64 began = clock->nsecsElapsed();
        const QEvent::Type type = event->type();
        const QString what = Describe(receiver, type);
        const bool handled = QApplication::notify(receiver, event);
        --Depth;
        Note({clock->nsecsElapsed() - began, began, what});
        return handled;
    }
    // Watches with `clock` until called with null.
    void Watch(const QElapsedTimer* clock) { Clock = clock; }
    const std::vector<Handled>& Longest() const { return LongestEvents; }

  private:
    // "event 77 to TJournalScreen", and for a helper object without a class of its own,
    // whose child it is ("event 43 to QObject of FixedColumnTable JournalTable").
    static QString Describe(const QObject* receiver, QEvent::Type type) {
        QString what = QStringLiteral("event %1 to %2").arg(static_cast<int>(type)).arg(
            QString::fromLatin1(receiver->metaObject()->className()));
        if (receiver->metaObject() == &QObject::staticMetaObject && receiver->parent() != nullptr)
            what += QStringLiteral(" of %1 %2").arg(QString::fromLatin1(receiver->parent()->metaObject()->className()),
                                                   receiver->parent()->objectName());
        return what;
    }

    void Note(Handled handled) {
        if (LongestEvents.size() == Kept && handled.Took <= LongestEvents.back().Took)
            return;
        LongestEvents.push_back(std::move(handled));
        std::sort(LongestEvents.begin(), LongestEvents.end(),
                  [](const Handled& a, const Handled& b) { return a.Took > b.Took; });
        if (LongestEvents.size() > Kept)
            LongestEvents.pop_back();
    }

    const QElapsedTimer* Clock = nullptr;
    int Depth = 0;
    std::vector<Handled> LongestEvents;
};

struct Options {
    int Bps = PresetLine.BitsPerSecond;
};

bool ParseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--bps") == 0 && i + 1 < argc) {
            options.Bps = std::atoi(argv[++i]);
            if (SpeedIndexOf(options.Bps) < 0) {
                std::fprintf(stderr, "--bps takes 2400, 4800, 9600, 19200, 38400, 57600 or 115200\n");
                return false;
            }
        } else {
            std::fprintf(stderr, "usage: bench_journal_fetch [--bps N]\n");
            return false;
        }
    }
    return true;
}

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "bench_journal_fetch: %s\n", what.c_str());
    std::exit(1);
}

int Run(const Options& options, TimedApplication& application) {
    DeviceSimulator simulator(MakeSampleImage());
    std::string error;
    if (!simulator.Start(&error))
        Fail("simulator: " + error);
    simulator.SetPacing(options.Bps);
    TMBus bus;
    // Connected here, before the GUI thread is forbidden the line, as the main screen's probe
    // would have done through the operations.
    if (bus.Connect(simulator.PortPath(), {options.Bps, PresetLine.LineParity, PresetLine.TwoStopBits}, 1) !=
        ResultOk)
        Fail("the probe of " + simulator.PortPath() + " failed");
    bus.ForbidThread(std::this_thread::get_id());
    simulator.ResetStats();

    TUdz model;
    TerminalReporter reporter;
    model.SetBus(&bus);
    model.SetReporter(&reporter);
    TProgressWindow progress;
    TDeviceOperations operations(bus, model, &progress);
    TJournalScreen screen;
    QElapsedTimer clock;
    qint64 decodingsAt = -1;
    qint64 decodingsHandledAt = -1;
    qint64 endAt = -1;
    qint64 endHandledAt = -1;
    size_t phase1Chunks = 0;
    int rowsAtDecodings = -1;
    // Connected before the screen's own handler and after it: Qt calls them in that order.
    QObject::connect(&operations, &TDeviceOperations::DecodingsIn, [&] { decodingsAt = clock.nsecsElapsed(); });
    screen.SetModel(&model);
    screen.SetDeviceOperations(&operations);
    auto* table = screen.findChild<QTableView*>("JournalTable");
    auto* fetch = screen.findChild<QPushButton*>("FetchButton");
    if (!table || !fetch)
        Fail("the journal screen has no JournalTable or FetchButton");
    // The simulator's statistics take a lock its serving thread holds while it answers:
    // asked for on a thread of their own, so that the GUI thread measured never waits.
    std::thread chunksCounter;
    QObject::connect(&operations, &TDeviceOperations::DecodingsIn, [&] {
        decodingsHandledAt = clock.nsecsElapsed();
        rowsAtDecodings = table->model()->rowCount();
        chunksCounter = std::thread([&] { phase1Chunks = simulator.GetStats().SelectedAddresses.size(); });
    });
    StallMeter stalls(clock);
    qint64 progressShownAt = -1;
    stalls.OnTick = [&] {
        if (progressShownAt < 0 && progress.isVisible())
            progressShownAt = clock.nsecsElapsed();
    };
    QObject::connect(&operations, &TDeviceOperations::BusyChanged, [&](bool busy) {
        if (busy)
            return;
        endAt = clock.nsecsElapsed();
        // After the screen's end handler, which runs in this turn of the loop.
        QTimer::singleShot(0, [&] {
            endHandledAt = clock.nsecsElapsed();
            QTimer::singleShot(AfterEndMilliseconds, [&] {
                stalls.Stop();
                application.Watch(nullptr);
                QApplication::quit();
            });
        });
    });
    screen.showMaximized();
    QApplication::processEvents();

    const QSize size = screen.screen()->geometry().size();
    std::printf("sample image, line and simulator paced at %d bit/s, 8N2; screen %d x %d\n", options.Bps,
                size.width(), size.height());
    std::fflush(stdout);
    QTimer::singleShot(0, [&] {
        clock.start();
        application.Watch(&clock);
        stalls.Start();
        fetch->click();
        const double clickMs = clock.nsecsElapsed() / 1e6;
        std::printf("  %-44s %8.2f ms\n", "the click returned after", clickMs);
        std::fflush(stdout);
        if (!operations.Busy())
            Fail("the click started no read");
    });
    QApplication::exec();
    if (chunksCounter.joinable())
        chunksCounter.join();

    if (reporter.Errors > 0 || !model.ImageLoaded())
        Fail("the read did not end with the whole image");
    if (decodingsHandledAt < 0)
        Fail("the screen was never told that the journal was in");
    const int events = model.Log().Count;
    const size_t chunks = simulator.GetStats().SelectedAddresses.size();
    const double journalS = decodingsHandledAt / 1e9;
    const double wholeS = endAt / 1e9;
    std::printf("  %-44s %8.1f ms\n", "click -> progress window shown", progressShownAt / 1e6);
    std::printf("  %-44s %8.1f s  %6zu chunks (line time %6.1f s)\n", "click -> journal on screen", journalS,
                phase1Chunks, LineSeconds(phase1Chunks, options.Bps));
    std::printf("  %-44s %d rows for %d events %s\n", "  table at that moment", rowsAtDecodings, events,
                rowsAtDecodings == events ? "(all)" : "(NOT all)");
    std::printf("  %-44s %8.1f s  %6zu chunks (line time %6.1f s)\n", "click -> whole read's end", wholeS, chunks,
                LineSeconds(chunks, options.Bps));
    std::printf("  %-44s %8.1f %%\n", "journal on screen within the whole read", 100.0 * journalS / wholeS);
    std::printf("  %-44s %8.1f ms\n", "screen's handling of the decodings (fill)", (decodingsHandledAt - decodingsAt) / 1e6);
    std::printf("  %-44s %8.1f ms\n", "the end's handling on the GUI thread", (endHandledAt - endAt) / 1e6);
    std::printf("  %-44s %8.1f ms  (gap of %.1f ms between ticks of %d ms, ending at %.1f s; %ld ticks;"
                " goal < 50 ms)\n",
                "GUI thread's longest stall, click to end", std::max(0.0, stalls.LongestGapMs() - TickMilliseconds),
                stalls.LongestGapMs(), TickMilliseconds, stalls.LongestGapEndedAtS(), stalls.Ticks());
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) == 3)
        std::printf("  %-44s %.1f %.1f %.1f on %u CPUs\n", "load average at the end (1, 5, 15 min)", load[0],
                    load[1], load[2], std::thread::hardware_concurrency());
    std::printf("  longest events the GUI thread handled (43: a queued call, 77: a paint):\n");
    for (const TimedApplication::Handled& handled : application.Longest())
        std::printf("    %8.1f ms  at %7.2f s  %s\n", handled.Took / 1e6, handled.Began / 1e9,
                    qPrintable(handled.What));
    screen.SetDeviceOperations(nullptr);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, options))
        return 2;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + REFERENCE_SCREEN);
    }
    TimedApplication application(argc, argv);
    return Run(options, application);
}
