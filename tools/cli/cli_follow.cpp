/*
 * Reads the journal from the device once, prints it, then polls the device and prints the new
 * events as they come. FollowJournal opens the trace and closes it however the work ends; between
 * the two, ReadAndWatch connects, fills the model and prints the table, and Watch repeats the
 * polls over the same session. The model must be filled before the watch starts, because the
 * follower is made from it and it supplies the signal names and the filter's data. The watch has
 * no normal end: it stops on an interrupt, a failed poll or a failed write.
 */
#include "cli_follow.h"

#include <cstdio>

#include "command.h"
#include "device_decodings.h"
#include "link_session.h"
#include "model/journal_follow.h"
#include "model/utf8.h"
#include "model_commands.h"

namespace {

// The journal table's row of an event, as the journal decoding makes it.
sLogRecord RowOf(const TUdz& model, const sFollowedEvent& event) {
    sLogRecord row;
    if (event.Record.Skipped())
        return row; // a record not decoded shows as a fresh slot
    row.Number = event.Slot;
    row.Time = event.Record.Time;
    row.EventType = event.Record.Start ? LogEventStart : LogEventStop;
    row.Signal = model.SignalName(event.Record.Address, event.Record.Kind);
    return row;
}

// Treats the event as a table of one row, so that the range, the filter and the formatting are
// those of the whole journal. The row is printed only if it passes both the range and the filter.
void PrintEvent(const TUdz& model, const sFollowedEvent& event, const sJournalOutput& output) {
    const sLogRecord row = RowOf(model, event);
    const std::span<const sLogRecord> events(&row, 1);
    const std::vector<int> rows = SelectLogRows(events, LogOrder::Ascending, output.Range);
    if (rows.empty() || !LogEventPassesFilter(model, event.Record, row.Signal, output.Filter))
        return;
    if (!output.Csv) {
        PrintLogRows(events, rows, output.TimeStyle);
        return;
    }
    // The CSV text begins with a title line, which must not be repeated for each event. For
    // "A,B\r\n1,2\r\n" the search finds 3 and printing starts at 5, with "1,2".
    const std::string csv = FormatLogCsv(events, rows, ',', output.TimeStyle);
    const size_t titlesEnd = csv.find("\r\n");
    std::fputs(csv.c_str() + (titlesEnd == std::string::npos ? 0 : titlesEnd + 2), stdout);
}

int Watch(TUdz& model, TLinkSession& session, const sJournalOutput& output,
          std::chrono::milliseconds interval) {
    TJournalFollower follower = FollowerOf(model);
    const TLinkInterrupt& interrupt = session.Interrupt().Link();
    auto next = std::chrono::steady_clock::now() + interval;
    for (;;) {
        if (!PauseUnlessRaised(&interrupt, next))
            return session.ReportCancelled();
        // Keeps a steady beat without catching up on missed polls. With an interval of 1000 ms, a
        // poll due and started at 5000 sets 6000; if it lasts until 7500, the next starts at once,
        // and the maximum of 7000 and 7500 drops the missed beat.
        next = std::max(next + interval, std::chrono::steady_clock::now());
        const auto [poll, code] = PollJournal(follower, session.Bus());
        if (poll.Reread)
            std::fprintf(stderr, "tavrenix-cli: %s\n", ToUtf8(JournalRereadText).c_str());
        // Printed before the failure is looked at, so events that came with a failed poll are not
        // lost.
        for (const sFollowedEvent& event : poll.Events)
            PrintEvent(model, event, output);
        // Flushed after each poll, or a reader at the other end of a pipe would see events only
        // when the buffer fills.
        if (std::fflush(stdout) != 0 || std::ferror(stdout))
            return FinishOutput();
        // Comes before the failure test, so that a poll broken off by an interrupt is reported as
        // cancelled and not as a link error.
        if (session.Interrupt().Raised())
            return session.ReportCancelled();
        if (poll.Failed) {
            // A failed poll may carry ResultOk as its code; a receive error is then reported in
            // its place.
            session.ReportResult(code != ResultOk ? code : ResultReceiveError);
            return ExitFailure;
        }
    }
}

int ReadAndWatch(TUdz& model, TLinkSession& session, const sJournalOutput& output,
                 std::chrono::milliseconds interval) {
    if (!session.Connect())
        return session.Interrupt().Raised() ? session.ReportCancelled("; nothing was read") : ExitFailure;
    const int status = ReadDecodingsInSession(model, session);
    if (status != ExitOk)
        return status;
    // Sorted before printing, as the rows are taken from the model's log.
    model.SortLog();
    PrintJournal(model, output);
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        return FinishOutput();
    return Watch(model, session, output, interval);
}

} // namespace

int FollowJournal(const LineOptions& line, const sJournalOutput& output, std::chrono::milliseconds interval) {
    StderrReporter reporter;
    auto model = MakeModel(reporter);
    TLinkSession session(line);
    if (!session.OpenTrace())
        return ExitFailure;
    const int status = ReadAndWatch(*model, session, output, interval);
    // A trace that cannot be closed properly turns even a successful status into a failure.
    return session.CloseTrace() ? status : ExitFailure;
}
