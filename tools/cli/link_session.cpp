/*
 * Takes one command's link through trace, probe and reports. The expected order is OpenTrace,
 * Connect, the command's operations on Bus(), then CloseTrace. Failures are printed here except a
 * cancelled connect, which the caller reports through ReportCancelled.
 */
#include "link_session.h"

#include <cstdio>

#include "command.h"
#include "model/outside_path.h"
#include "model/port_fault_text.h"
#include "model/result_text.h"
#include "model/utf8.h"

// Keeps a reference to the options, which must outlive the session.
TLinkSession::TLinkSession(const LineOptions& line) : Line(line) {
    Signals.Watch(Link);
}

bool TLinkSession::OpenTrace() {
    if (Line.Trace.empty())
        return true;
    TFileHandle file;
    if (const std::optional<sFileError> refused = OpenStreamToWrite(Line.Trace, file)) {
        std::fprintf(stderr, "tavrenix-cli: cannot write the trace: %s\n",
                     DescribeFileError(*refused, Line.Trace).c_str());
        return false;
    }
    // A reader of a FIFO that stalls holds the trace only until an ending signal.
    Trace.Open(file.Release(), Line.Trace, &Signals.Link());
    Link.SetTrace(&Trace);
    return true;
}

bool TLinkSession::CloseTrace() {
    // Detached first, so the link cannot write to a trace that is closing.
    Link.SetTrace(nullptr);
    std::string error;
    if (Trace.Close(error))
        return true;
    std::fprintf(stderr, "tavrenix-cli: %s\n", error.c_str());
    return false;
}

bool TLinkSession::Connect() {
    if (Signals.Raised())
        return false;
    const int code = Link.Connect(Line.Port, Line.Line, Line.Address, Line.Echo);
    // A probe that succeeded counts even if a signal came meanwhile; a failed one with a signal
    // raised prints nothing.
    if (code == ResultOk || Signals.Raised())
        return code == ResultOk;
    ReportResult(code);
    return false;
}

void TLinkSession::ReportResult(int code) const {
    std::fprintf(stderr, "tavrenix-cli: %s\n", ToUtf8(ResultMessage(code)).c_str());
    if (const std::string fault = PortFaultText(Link); !fault.empty())
        std::fprintf(stderr, "tavrenix-cli: %s\n", fault.c_str());
}

int TLinkSession::ReportCancelled(const std::string& more) const {
    std::fprintf(stderr, "tavrenix-cli: cancelled by %s%s\n", Signals.SignalName(), more.c_str());
    return ExitFailure;
}
