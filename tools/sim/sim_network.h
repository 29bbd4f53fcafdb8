#pragma once

// What the simulator needs to serve over TCP: a listening socket, MODBUS TCP frames taken
// apart and made, and a connection ended as a gateway that loses power ends it.

#include <cstdint>
#include <string>
#include <vector>

namespace simnet {

using Frame = std::vector<uint8_t>;

// A listening TCP socket on `host` (a numeric IPv4 or IPv6 address) and `port` (0: one the
// system chooses); -1 with `error` set on failure. `hostAndPort` is what a client connects
// to: "127.0.0.1:5020", "[::1]:5020".
int ListenOn(const std::string& host, uint16_t port, std::string& hostAndPort, std::string& error);

// The next client of `listener`, non-blocking; -1 when none could be taken.
int Accept(int listener);

// How long the MODBUS TCP frame at the start of `pending` is; 0 while its header is not in.
size_t FrameLength(const Frame& pending);
// The RTU request a MODBUS TCP frame carries (unit id as the address, the PDU, a CRC made
// for it) and its transaction id.
Frame RtuRequestOf(const Frame& frame, uint16_t& transaction);
// An RTU answer as a MODBUS TCP answer under `transaction` (its CRC dropped).
Frame ModbusTcpAnswerOf(const Frame& rtuAnswer, uint16_t transaction);

// Closes a connection with a reset: the client's next read fails with ECONNRESET.
void Reset(int fd);

} // namespace simnet
