#pragma once

// Port entries that name a device behind a network gateway instead of a serial port:
//   tcp://HOST:PORT[?timeout=MS]    RTU frames, CRC included, through a serial device server
//                                   that tunnels the serial bytes unchanged
//   mbtcp://HOST:PORT[?timeout=MS]  MODBUS TCP to a gateway that forwards each request to the
//                                   RTU device by its unit id (the MODBUS address)
// HOST is a name, an IPv4 address or an IPv6 address in brackets ([fe80::1]). MS is the
// answer time-out, which counts the gateway's own delay.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

enum class NetworkFraming {
    RtuOverTcp, // tcp://
    ModbusTcp,  // mbtcp://
};

inline constexpr std::chrono::milliseconds DefaultNetworkAnswerTimeout{1000};
inline constexpr std::chrono::milliseconds MaxNetworkAnswerTimeout{600'000};
// A gateway on the plant network accepts within milliseconds; one that is switched off or
// cut off by a firewall that drops packets is given up after this.
inline constexpr std::chrono::milliseconds NetworkConnectTimeout{3000};

struct sNetworkEntry {
    NetworkFraming Framing = NetworkFraming::RtuOverTcp;
    std::string Host; // without the brackets of an IPv6 address
    uint16_t Port = 0;
    std::chrono::milliseconds AnswerTimeout = DefaultNetworkAnswerTimeout;
};

// True when `name` starts with tcp:// or mbtcp:// (any case): the link then opens a network
// connection, whether or not the rest of the entry is well-formed.
bool IsNetworkEntry(std::string_view name);

// Reads a network entry; false with `error` saying what is wrong with it, for the operator
// who typed it.
bool ParseNetworkEntry(std::string_view name, sNetworkEntry& entry, std::string& error);

// The entry as the link writes it: scheme, host (an IPv6 address in brackets), port and a
// time-out that is not the default.
std::string NetworkEntryText(const sNetworkEntry& entry);

// The port entries of a list such as TAVRENIX_PORTS: separated by ':', as paths always were,
// where a network entry runs whole up to the ':' after its port and time-out
// ("/dev/pts/3:tcp://10.0.0.5:4001:mbtcp://[fe80::1]:502?timeout=2000"). Empty items are
// skipped.
std::vector<std::string> SplitPortList(std::string_view list);
