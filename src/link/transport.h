#pragma once

// What the link needs of whatever carries its frames, in the manner of a libmodbus
// backend: open, close, flush, send, receive with a deadline, and how long sending takes.
// The serial port is the one transport today. A network transport fits beside it: RTU
// frames over TCP to a gateway as they are, or MODBUS TCP by wrapping each request's PDU
// under an MBAP header (unit id = the address byte) and handing the answer back as address,
// PDU and CRC, so the frame checks above it stay as they are. Such a transport answers in
// whole frames, so it reports no sending time and no gaps within an answer.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "line_settings.h"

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
    // How long `characters` take on the wire after they were handed over.
    virtual Clock::duration SendTime(size_t characters) const = 0;
    // Waits for bytes also end when this is raised; none when null.
    virtual void SetInterrupt(const TLinkInterrupt* interrupt) = 0;
};
