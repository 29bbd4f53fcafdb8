/*
 * Turns the event journal into run figures for each signal. Events with an impossible time are set
 * aside and counted; the others become milliseconds since the start of 2000, are sorted by signal
 * and time, and each signal's group goes through a SignalRuns of its own, which pairs starts with
 * stops. The range limits what is counted, not what is paired, so a run begun before it is still
 * recognised. Names are added last, from the journal itself.
 */
#include "journal_analysis.h"

#include <algorithm>
#include <chrono>
#include <tuple>

#include "log_record.h"

namespace {

using namespace std::chrono;

constexpr int CenturyStart = 2000;
constexpr LogMilliseconds MillisecondsPerSecond = 1000;
constexpr LogMilliseconds MillisecondsPerDay = 86'400'000;
constexpr unsigned HoursPerDay = 24;
constexpr unsigned MinutesPerHour = 60;
constexpr unsigned SecondsPerMinute = 60;

// Negative before 2000; 1 February 2000 gives 31. The date must be a real one, since the
// conversion to sys_days promises no particular result for, say, month 13.
LogMilliseconds DaysSinceCenturyStart(const year_month_day& date) {
    return (sys_days(date) - sys_days(year(CenturyStart) / January / 1)).count();
}

// Walks one signal's events (in time order) and gathers its figures.
class SignalRuns {
  public:
    SignalRuns(const std::optional<sAnalysisRange>& range, LogMilliseconds journalEnd)
        : Range(range), JournalEnd(journalEnd) {}

    // Events must come in time order, those outside the range included: they open and close runs
    // that may reach into it.
    void Take(const sJournalEvent& event) {
        const bool inside = Inside(event.At);
        Listed = Listed || inside;
        if (event.Start)
            TakeStart(event, inside);
        else
            TakeStop(event, inside);
    }

    sSignalAnalysis Finish(const sSignalKey& signal, const sChatterRule& chatter) {
        // A run with no stop is taken to last until the journal's last event and is marked open,
        // with -1 for the missing stop's number.
        if (Running)
            CloseRun({RunStart, JournalEnd, true, RunStartNumber, -1});
        Result.Signal = signal;
        Result.Chattering = Chatters(chatter);
        // The result is moved out, so Finish can be called once only. IsListed stays valid
        // afterwards.
        return std::move(Result);
    }

    bool IsListed() const { return Listed; }

  private:
    bool Inside(LogMilliseconds at) const { return !Range || Range->Holds(at); }
    bool Overlaps(const sSignalRun& run) const {
        // Both ends count as touching. The Empty() test is needed because a long run can satisfy
        // both comparisons of a reversed range: with First 10 and Last 5, a run from 0 to 20
        // would.
        return !Range || (!Range->Empty() && run.Start <= Range->Last && run.Stop >= Range->First);
    }
    // The part of the run inside the range; the range's last millisecond lasts to midnight.
    LogMilliseconds InsidePart(const sSignalRun& run) const {
        if (!Range)
            return run.Stop - run.Start;
        // Meant for runs that passed Overlaps; for others the difference could be negative. A run
        // from 10 to 30 in a range from 20 to 24 gives min(30, 25) - max(10, 20) = 5.
        return std::min(run.Stop, Range->Last + 1) - std::max(run.Start, Range->First);
    }

    void TakeStart(const sJournalEvent& event, bool inside) {
        // A start during a run does not restart it: the run keeps its first start time, and the
        // repeat is counted only inside the range.
        if (Running) {
            Result.RepeatedStarts += inside;
            return;
        }
        Running = true;
        RunStart = event.At;
        RunStartNumber = event.Number;
        // A start outside the range opens the run all the same, but adds nothing to Starts or to
        // the chatter test.
        if (inside) {
            ++Result.Starts;
            StartTimes.push_back(event.At);
        }
    }

    void TakeStop(const sJournalEvent& event, bool inside) {
        if (!Running) {
            if (inside) {
                ++Result.UnmatchedStops;
                Result.UnmatchedStopTimes.push_back(event.At);
                Result.UnmatchedStopNumbers.push_back(event.Number);
            }
            return;
        }
        Running = false;
        // Closed wherever the stop lies; CloseRun decides whether the run touches the range.
        CloseRun({RunStart, event.At, false, RunStartNumber, event.Number});
    }

    void CloseRun(const sSignalRun& run) {
        if (!Overlaps(run))
            return;
        // A run spanning the range lists its signal even if none of its events falls inside.
        Listed = true;
        const LogMilliseconds part = InsidePart(run);
        ++Result.Runs;
        Result.TotalRun += part;
        Result.LongestRun = std::max(Result.LongestRun, part);
        Result.Running = Result.Running || run.Open;
        // The list keeps the run with its full times, while the totals above use only the part
        // inside the range.
        Result.RunList.push_back(run);
    }

    // At least N starts whose first and last lie at most W seconds apart: some N
    // consecutive starts do.
    bool Chatters(const sChatterRule& chatter) const {
        // At least 1, because with 0 the index i + n - 1 would wrap below zero. With 1, a single
        // start is enough for any window of zero or more.
        const size_t n = static_cast<size_t>(std::max(chatter.Starts, 1));
        const LogMilliseconds window = static_cast<LogMilliseconds>(chatter.Seconds) * MillisecondsPerSecond;
        // Written as a sum so that fewer than n starts end the loop at once, where an unsigned
        // size - n would wrap. For 3 starts in 10 seconds, times 0, 4000 and 9000 span 9000 ms and
        // chatter.
        for (size_t i = 0; i + n <= StartTimes.size(); ++i) {
            if (StartTimes[i + n - 1] - StartTimes[i] <= window)
                return true;
        }
        return false;
    }

    // A reference: the range given must outlive this object.
    const std::optional<sAnalysisRange>& Range;
    const LogMilliseconds JournalEnd;
    sSignalAnalysis Result;
    std::vector<LogMilliseconds> StartTimes; // of the runs begun inside the range
    bool Running = false;
    bool Listed = false;
    LogMilliseconds RunStart = 0;
    int32_t RunStartNumber = -1;
};

constexpr std::array<std::u16string_view, SignalColumns> ColumnTitles = {
    u"Адрес",           u"Вид",          u"Сигнал",          u"Пуски",
    u"Работы",          u"Наработка, с", u"Самая долгая, с", u"Повторные пуски",
    u"Стопы без пуска", u"В работе",     u"Дребезг"};

// Pads with zeros on the left and never cuts: 7 at width 3 gives 007, 1234 stays 1234.
std::u16string Digits(LogMilliseconds value, int width = 1) {
    std::string text = std::to_string(value);
    if (static_cast<int>(text.size()) < width)
        text.insert(0, width - text.size(), '0');
    return {text.begin(), text.end()};
}

// The number settles equal times, since std::sort does not keep the order of equal elements.
bool BySignalThenTime(const sJournalEvent& a, const sJournalEvent& b) {
    return std::tie(a.Signal, a.At, a.Number) < std::tie(b.Signal, b.At, b.Number);
}

// Counts events, not runs, so repeated starts and stops without a start are included.
void CountEventTypes(sJournalAnalysis& analysis, const std::vector<sJournalEvent>& events) {
    for (const sJournalEvent& event : events) {
        if (analysis.Range && !analysis.Range->Holds(event.At))
            continue;
        ++analysis.CountedEvents;
        ++(event.Start ? analysis.StartEvents : analysis.StopEvents);
    }
}

// Names each signal as its latest event in the journal does: the journal is in time order,
// so walking it from the end meets that event first. `signals` are in key order.
void NameAtLatestEvent(std::vector<sSignalAnalysis>& signals, const sEventJournal& journal) {
    std::vector<bool> named(signals.size(), false);
    size_t unnamed = signals.size();
    for (auto event = journal.Events.rbegin(); event != journal.Events.rend() && unnamed > 0; ++event) {
        const sSignalKey key{event->Address, event->Kind};
        // The search relies on the key order that the sort in AnalyseJournal gives. A signal left
        // out of the list is not found and is skipped.
        const auto signal =
            std::lower_bound(signals.begin(), signals.end(), key,
                             [](const sSignalAnalysis& s, const sSignalKey& k) { return s.Signal < k; });
        if (signal == signals.end() || signal->Signal != key || named[signal - signals.begin()])
            continue;
        signal->Name = journal.SignalOf(*event);
        named[signal - signals.begin()] = true;
        --unnamed;
    }
}

} // namespace

// Nothing for a time that cannot exist, such as 30 February or hour 24. 2 January 2000,
// 00:00:01.500 gives 86,400,000 + 1,000 + 500 = 86,401,500.
std::optional<LogMilliseconds> LogTimeMilliseconds(const sLogTime& time) {
    const year_month_day date{year(CenturyStart + time.Year), month(time.Month), day(time.Day)};
    if (!date.ok() || time.Hour >= HoursPerDay || time.Minute >= MinutesPerHour ||
        time.Second >= SecondsPerMinute || time.SubSecond >= MillisecondsPerSecond)
        return std::nullopt;
    const LogMilliseconds seconds =
        (time.Hour * MinutesPerHour + time.Minute) * SecondsPerMinute + time.Second;
    return DaysSinceCenturyStart(date) * MillisecondsPerDay + seconds * MillisecondsPerSecond +
           time.SubSecond;
}

// The midnight that begins the date, which must be a real calendar date: it is not checked here.
LogMilliseconds CalendarDateMilliseconds(const sCalendarDate& date) {
    const year_month_day civil{year(date.Year), month(static_cast<unsigned>(date.Month)),
                               day(static_cast<unsigned>(date.Day))};
    return DaysSinceCenturyStart(civil) * MillisecondsPerDay;
}

sLogTime LogTimeAt(LogMilliseconds at) {
    // Rounds down for times before 2000 too, where plain division would round towards zero and
    // leave a negative time of day: -1 gives day -1 and 86,399,999 ms into it.
    const LogMilliseconds dayNumber = at >= 0 ? at / MillisecondsPerDay : (at + 1) / MillisecondsPerDay - 1;
    const LogMilliseconds ofDay = at - dayNumber * MillisecondsPerDay;
    const year_month_day date{sys_days(year(CenturyStart) / January / 1) + days(dayNumber)};
    const LogMilliseconds second = ofDay / MillisecondsPerSecond;
    sLogTime time;
    time.Year = static_cast<uint8_t>(static_cast<int>(date.year()) - CenturyStart);
    time.Month = static_cast<uint8_t>(static_cast<unsigned>(date.month()));
    time.Day = static_cast<uint8_t>(static_cast<unsigned>(date.day()));
    time.Hour = static_cast<uint8_t>(second / (MinutesPerHour * SecondsPerMinute));
    time.Minute = static_cast<uint8_t>(second / SecondsPerMinute % MinutesPerHour);
    time.Second = static_cast<uint8_t>(second % SecondsPerMinute);
    time.SubSecond = static_cast<uint16_t>(ofDay % MillisecondsPerSecond);
    return time;
}

std::u16string FormatSeconds(LogMilliseconds duration) {
    return Digits(duration / MillisecondsPerSecond) + u'.' + Digits(duration % MillisecondsPerSecond, 3);
}

// Hours are neither padded nor wrapped into days: 90,061,005 ms gives 25:01:01.005.
std::u16string FormatDuration(LogMilliseconds duration) {
    const LogMilliseconds seconds = duration / MillisecondsPerSecond;
    return Digits(seconds / (MinutesPerHour * SecondsPerMinute)) + u':' +
           Digits(seconds / SecondsPerMinute % MinutesPerHour, 2) + u':' +
           Digits(seconds % SecondsPerMinute, 2) + u'.' + Digits(duration % MillisecondsPerSecond, 3);
}

const std::array<std::u16string_view, SignalColumns>& SignalColumnTitles() {
    return ColumnTitles;
}

sAnalysisRange sAnalysisRange::Days(const sCalendarDate& from, const sCalendarDate& to) {
    // Both days are included whole: 1 January 2000 for both gives 0 to 86,399,999. A `to` before
    // `from` puts Last below First.
    return {CalendarDateMilliseconds(from), CalendarDateMilliseconds(to) + MillisecondsPerDay - 1};
}

sJournalEvents CountedJournalEvents(const sEventJournal& journal) {
    sJournalEvents counted;
    // Starts from the records that could not be decoded; events with an impossible time are added
    // below.
    counted.NotCounted = journal.NotDecoded;
    counted.Events.reserve(journal.Events.size());
    // The journal is in time order, equal times in record order: the journal table's.
    for (const sJournalEntry& event : journal.Events) {
        const std::optional<LogMilliseconds> at = LogTimeMilliseconds(event.Time);
        if (!at) {
            ++counted.NotCounted;
            continue;
        }
        counted.Events.push_back({event.Number, {event.Address, event.Kind}, event.Start, *at});
    }
    return counted;
}

sJournalEvents CountedJournalEvents(const TUdz& model) {
    return CountedJournalEvents(EventJournalOf(model));
}

sJournalAnalysis AnalyseJournal(const sEventJournal& journal, const std::optional<sAnalysisRange>& range,
                                const sChatterRule& chatter) {
    sJournalAnalysis analysis;
    analysis.Range = range;
    analysis.Chatter = chatter;
    analysis.Records = journal.Records();
    sJournalEvents counted = CountedJournalEvents(journal);
    analysis.NotCounted = counted.NotCounted;
    std::vector<sJournalEvent>& events = counted.Events;
    if (events.empty())
        return analysis;
    // Taken before the sort, while the events are still in time order, and from the whole journal
    // whatever the range.
    analysis.FirstEvent = events.front().At;
    analysis.LastEvent = events.back().At;
    CountEventTypes(analysis, events);

    // Grouped by signal, each signal's events keep the journal's order.
    std::sort(events.begin(), events.end(), BySignalThenTime);
    for (auto first = events.begin(); first != events.end();) {
        const sSignalKey signal = first->Signal;
        // The end passed is the last event of all signals, so a signal still running is counted
        // beyond its own last event.
        SignalRuns runs(range, *analysis.LastEvent);
        auto next = first;
        for (; next != events.end() && next->Signal == signal; ++next)
            runs.Take(*next);
        sSignalAnalysis result = runs.Finish(signal, chatter);
        // Asked after Finish, because closing an open run there may be what lists the signal.
        if (runs.IsListed())
            analysis.Signals.push_back(std::move(result));
        first = next;
    }
    NameAtLatestEvent(analysis.Signals, journal);
    return analysis;
}

sJournalAnalysis AnalyseJournal(const TUdz& model, const std::optional<sAnalysisRange>& range,
                                const sChatterRule& chatter) {
    return AnalyseJournal(EventJournalOf(model), range, chatter);
}
