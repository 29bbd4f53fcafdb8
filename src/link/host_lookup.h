#pragma once

// Finding a gateway's addresses by its host name without letting a slow or absent name
// server hang the tool: the lookup runs on a thread of its own and is given up at a deadline
// or when the link's interrupt is raised (the thread then finishes on its own).

#include <chrono>
#include <cstdint>
#include <string>
#include <sys/socket.h>
#include <vector>

class TLinkInterrupt;

struct sSocketAddress {
    sockaddr_storage Address{};
    socklen_t Length = 0;
};

enum class LookupResult { Found, NotFound, TimedOut, Interrupted };

// The TCP addresses of `host` (a name or a numeric address) at `port`, in the order the
// resolver prefers them. NotFound sets `reason` (the resolver's own text).
LookupResult LookUpHost(const std::string& host, uint16_t port,
                        std::chrono::steady_clock::time_point deadline, const TLinkInterrupt* interrupt,
                        std::vector<sSocketAddress>& found, std::string& reason);

// "192.0.2.7:502" or "[fe80::1]:502".
std::string AddressText(const sSocketAddress& address);
