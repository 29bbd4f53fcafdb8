/*
 * Reads the decodings over a link that is opened, probed and closed here, or over one the caller
 * already holds.
 */
#include "device_decodings.h"

#include <algorithm>
#include <cstdio>

#include "command.h"
#include "link_session.h"
#include "model_commands.h"
#include "terminal_progress.h"

int ReadDecodingsInSession(TUdz& model, TLinkSession& session) {
    TerminalProgress progress(session.Interrupt().Link());
    session.Bus().SetProgress(&progress);
    model.SetBus(&session.Bus());
    const bool read = model.FetchDecodings();
    ReportKeptFailure(model);
    // The progress object lives in this stack frame, so the bus must drop its pointer before the
    // return; the session and its bus live on.
    session.Bus().SetProgress(nullptr);
    model.SetBus(nullptr);
    std::fprintf(stderr, "%s\n", FormatLinkStats(model.LastReadOutcome().Stats).c_str());
    if (read)
        return ExitOk;
    return session.Interrupt().Raised() ? session.ReportCancelled() : ExitFailure;
}

int ReadDecodingsFromDevice(TUdz& model, const LineOptions& line) {
    TLinkSession session(line);
    if (!session.OpenTrace())
        return ExitFailure;
    int status = ExitFailure;
    if (session.Connect())
        status = ReadDecodingsInSession(model, session);
    else if (session.Interrupt().Raised())
        status = session.ReportCancelled("; nothing was read");
    // A trace that fails to close turns even a successful read into ExitFailure.
    return session.CloseTrace() ? status : ExitFailure;
}

bool NamesDevice(const std::vector<std::string>& args) {
    return std::find(args.begin(), args.end(), "--port") != args.end();
}
