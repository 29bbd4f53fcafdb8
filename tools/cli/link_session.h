#pragma once

#include <string>

#include "command_interrupt.h"
#include "line_options.h"
#include "link/frame_trace.h"
#include "link/mbus.h"

// What the commands that talk to the device share: the link watched by the command's
// signal handling, the frame trace when asked for, the connect probe with its messages.
class TLinkSession {
  public:
    explicit TLinkSession(const LineOptions& line);

    // Opens the trace file if one was asked for; false with the error printed.
    bool OpenTrace();
    // The connect probe; false with the result's message (and the port's reason) printed,
    // or "cancelled" when a signal stopped it.
    bool Connect();
    // Closes the trace; false with the error printed when some of it could not be written.
    bool CloseTrace();
    // "tavrenix-cli: cancelled by SIGINT" and the exit status of a cancelled command.
    int ReportCancelled(const std::string& more = {}) const;

    TMBus& Bus() { return Link; }
    const TCommandInterrupt& Interrupt() const { return Signals; }
    // Prints the message of a failed operation's code, and the port's reason where the
    // link has one (a port that would not open or went away, what a gateway said).
    void ReportResult(int code) const;

  private:
    const LineOptions& Line;
    TMBus Link; // declared before Signals: the handler is gone before the link
    TCommandInterrupt Signals;
    TFrameTrace Trace;
};
