#pragma once

// What the link knows of why the port, the connection or an exchange let the last
// operation down, kept as data: the words the operator reads are made above the link
// (model/port_fault_text.h), the same for the screens and tavrenix-cli.

#include <chrono>
#include <cstddef>
#include <string>
#include <utility>

struct sPortFault {
    enum class Kind {
        None,
        // The port or the connection would not open, or went away: Reason holds the path or
        // entry, the step and the system's words.
        System,
        // The link's own words, said as they are: a line setting the link has no speed for,
        // a gateway's exception, a frame a network transport refused.
        Plain,
        // A network entry's answer time-out passed with nothing received (Waited).
        NoAnswerWithin,
        // A network entry's answer time-out passed with BytesHeard bytes received, no answer.
        NotAnAnswerWithin,
        // Echo handling is on, but the answer came where the request's echo should: the line
        // has no echo.
        EchoMissing,
    };

    Kind What = Kind::None;
    std::string Where; // the port's path or the network entry
    // In English, starting with Where: the whole cause as the link and the system say it.
    std::string Reason;
    // A port refused as busy: what the program's busy-port finder (busy_port.h) said of who
    // holds it; empty when it found nothing or the port was not busy.
    std::string BusyCause;
    std::chrono::milliseconds Waited{0};
    size_t BytesHeard = 0;

    bool operator==(const sPortFault&) const = default;
};

inline sPortFault PortFaultOf(sPortFault::Kind kind, const std::string& where, std::string reason) {
    sPortFault fault;
    fault.What = kind;
    fault.Where = where;
    fault.Reason = std::move(reason);
    return fault;
}
