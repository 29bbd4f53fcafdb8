#pragma once

// Why one exchange with the device did not give a good answer. The link counts its
// retries by these causes, and each maps to the result code the operator is shown.

#include <cstdint>

enum class LinkFault : uint8_t {
    None,
    NoAnswer,     // nothing came back
    Short,        // the answer stopped before its end
    BadCrc,       // whole, but its CRC does not match
    WrongAddress, // another device answered
    Exception,    // a MODBUS exception answer
    EchoMismatch, // the line's echo of the request came back changed: a collision
    Malformed,    // another function code, byte count or header
    // A MODBUS TCP answer under another transaction id: the answer to some other request.
    WrongTransaction,
    // The gateway's exception answers: it has no path to the unit (0x0A), or the unit did
    // not answer it (0x0B).
    GatewayNoPath,
    GatewayNoAnswer,
    PortLost,  // the port went away (an adapter pulled out): nothing to retry against
    Cancelled, // the operator or a signal asked to stop
};

// The causes that are counted, in the order a summary names them.
inline constexpr LinkFault RetryCauses[] = {
    LinkFault::NoAnswer,      LinkFault::Short,           LinkFault::BadCrc,    LinkFault::WrongAddress,
    LinkFault::Exception,     LinkFault::EchoMismatch,    LinkFault::Malformed, LinkFault::WrongTransaction,
    LinkFault::GatewayNoPath, LinkFault::GatewayNoAnswer,
};
inline constexpr int LinkFaultCount = static_cast<int>(LinkFault::Cancelled) + 1;
