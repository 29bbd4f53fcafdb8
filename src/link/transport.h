#pragma once

// What the link needs of whatever carries its frames, in the manner of a libmodbus
// backend: open, close, flush, send, receive with a deadline, and how long sending takes.
// Three transports fit it: the serial port; RTU frames over TCP to a gateway that tunnels
// them as they are (tcp://); and MODBUS TCP (mbtcp://), which wraps each request's PDU
// under an MBAP header (unit id = the address byte) and hands the answer back as address,
// PDU and CRC, so the frame checks above it stay as they are. A network transport has no
// line time of its own and a time-out of its own (the gateway's delay is in it).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "line_settings.h"
#include "link_fault.h"
#include "port_fault.h"

class TLinkInterrupt;

class ILinkTransport {
  public:
    using Clock = std::chrono::steady_clock;

    // How a write or a wait for bytes ended.
    enum class IoStatus {
        Done,        // the bytes went out, or some came in
        TimedOut,    // the deadline passed first
        Interrupted, // the link's interrupt was raised (a signal, the operator)
        Gone,        // the port failed or went away: no later call can succeed
        // What came is no answer to the request: the transport's own check refused it (a
        // MODBUS TCP transaction id that is not the request's, a header that is no MODBUS TCP
        // or disagrees with its PDU). RejectReason() says why, RejectedAs() as what.
        Rejected,
    };
    struct sIo {
        IoStatus Status = IoStatus::TimedOut;
        size_t Count = 0;
    };

    virtual ~ILinkTransport() = default;

    // Opens `path` for this process alone with `line`. On failure nothing stays open and
    // `error` names the path, the step and the system's reason.
    virtual bool Open(const std::string& path, const sLineSettings& line, std::string& error) = 0;
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;
    // Discards whatever waits in both directions.
    virtual bool Purge() = 0;
    // Writes all of `data` unless the deadline passes first.
    virtual sIo Write(const uint8_t* data, size_t count, Clock::time_point deadline) = 0;
    // Reads what is there, up to `count` bytes, waiting for the first until the deadline.
    virtual sIo ReadSome(uint8_t* data, size_t count, Clock::time_point deadline) = 0;
    // Why the port was found gone: the path and the system's reason.
    virtual const std::string& LostReason() const = 0;
    // After an Open refused as busy: who holds the port, as the busy-port finder says it;
    // empty otherwise.
    virtual const std::string& BusyCause() const {
        static const std::string none;
        return none;
    }
    // How long `characters` take on the wire after they were handed over.
    virtual Clock::duration SendTime(size_t characters) const = 0;
    // Waits for bytes also end when this is raised; none when null.
    virtual void SetInterrupt(const TLinkInterrupt* interrupt) = 0;

    // The answer time-out of a network entry (?timeout=MS), counted from the request and
    // holding the gateway's delay; zero for a serial port, whose time-outs follow its speed.
    // A stream loses no bytes, so a pause inside an answer does not end it there.
    virtual Clock::duration AnswerTimeout() const { return Clock::duration::zero(); }
    // Why the last read ended Rejected.
    virtual const std::string& RejectReason() const {
        static const std::string none;
        return none;
    }
    // The fault a Rejected read counts as.
    virtual LinkFault RejectedAs() const { return LinkFault::WrongTransaction; }
    // For a transport with an answer time-out of its own: the entry, how long the answer was
    // waited for (`waited`: that time-out, or a scan's shorter wait) and how many bytes came
    // within it instead since the last Write; None where the line's own time-outs apply.
    virtual sPortFault MissedAnswer(std::chrono::milliseconds waited) const {
        (void)waited;
        return {};
    }
    // Where the transport wraps frames for the wire (MODBUS TCP), the bytes as they went out
    // with the last Write and as they came in since; empty when frames go as they are.
    virtual std::span<const uint8_t> WireSent() const { return {}; }
    virtual std::span<const uint8_t> WireReceived() const { return {}; }
};
