/*
 * Resolves a host in up to two steps: as a numeric address on the calling thread, then by name on
 * a detached one. That thread leaves its result in a shared sLookup and signals the eventfd in it,
 * on which LookUpHost waits together with the interrupt. Whichever side lets go last destroys the
 * record and closes the eventfd, so the caller may leave early. AddressText stands apart and
 * formats an address as text.
 */
#include "host_lookup.h"

#include <arpa/inet.h>
#include <cstring>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <system_error>
#include <thread>
#include <unistd.h>

#include "fd_wait.h"

namespace {

// What the lookup thread hands back; shared, so that a lookup given up can still finish.
struct sLookup {
    std::mutex Lock;
    int Status = 0; // getaddrinfo's
    int SystemError = 0;
    std::vector<sSocketAddress> Found;
    // Stays -1 when no eventfd can be had; LookUpHost then resolves on its own thread.
    int Done = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);

    ~sLookup() {
        if (Done >= 0)
            ::close(Done);
    }
};

// Appends the addresses to `found` in the resolver's order and returns getaddrinfo's status.
// `systemError` means something only when that status is EAI_SYSTEM.
int Resolve(const std::string& host, uint16_t port, int flags, std::vector<sSocketAddress>& found,
            int& systemError) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // The port is passed as digits, so no service name needs looking up.
    hints.ai_flags = flags | AI_NUMERICSERV;
    addrinfo* list = nullptr;
    const int status = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list);
    // Taken at once, before the allocations and freeaddrinfo below can change errno.
    systemError = errno;
    for (const addrinfo* item = list; status == 0 && item != nullptr; item = item->ai_next) {
        sSocketAddress address;
        std::memcpy(&address.Address, item->ai_addr, item->ai_addrlen);
        address.Length = item->ai_addrlen;
        found.push_back(address);
    }
    if (list != nullptr)
        freeaddrinfo(list);
    return status;
}

std::string ReasonOf(int status, int systemError) {
    return status == EAI_SYSTEM ? std::strerror(systemError) : gai_strerror(status);
}

void RunLookup(const std::shared_ptr<sLookup>& lookup, const std::string& host, uint16_t port) {
    std::vector<sSocketAddress> found;
    int systemError = 0;
    const int status = Resolve(host, port, 0, found, systemError);
    {
        const std::lock_guard guard(lookup->Lock);
        lookup->Status = status;
        lookup->SystemError = systemError;
        lookup->Found = std::move(found);
    }
    // Signalled only after the result is stored and the lock released, so the woken caller finds
    // it complete.
    const uint64_t one = 1;
    (void)!::write(lookup->Done, &one, sizeof one);
}

} // namespace

LookupResult LookUpHost(const std::string& host, uint16_t port,
                        std::chrono::steady_clock::time_point deadline, const TLinkInterrupt* interrupt,
                        std::vector<sSocketAddress>& found, std::string& reason) {
    // Results of an earlier call do not mix in, and after a time-out or an interrupt the list is
    // empty.
    found.clear();
    int systemError = 0;
    // A numeric address needs no name server.
    int status = Resolve(host, port, AI_NUMERICHOST, found, systemError);
    if (status == 0)
        return LookupResult::Found;
    auto lookup = std::make_shared<sLookup>();
    try {
        if (lookup->Done < 0)
            throw std::system_error(errno, std::generic_category());
        // std::thread copies its arguments, so a lookup that was given up does not depend on the
        // caller's string.
        std::thread(RunLookup, lookup, host, port).detach();
    } catch (const std::system_error&) {
        // No thread to spare: look it up here, unbounded, rather than not at all.
        status = Resolve(host, port, 0, found, systemError);
        reason = ReasonOf(status, systemError);
        return status == 0 ? LookupResult::Found : LookupResult::NotFound;
    }
    switch (WaitForFd(lookup->Done, POLLIN, deadline, interrupt)) {
    case FdReadiness::Ready:
        break;
    case FdReadiness::Interrupted:
        return LookupResult::Interrupted;
    // A wait that fails or hangs up is reported as a time-out too.
    default:
        return LookupResult::TimedOut;
    }
    const std::lock_guard guard(lookup->Lock);
    found = std::move(lookup->Found);
    // Filled on success as well, so the returned LookupResult decides, not whether `reason` is
    // empty.
    reason = ReasonOf(lookup->Status, lookup->SystemError);
    return lookup->Status == 0 ? LookupResult::Found : LookupResult::NotFound;
}

std::string AddressText(const sSocketAddress& address) {
    char text[INET6_ADDRSTRLEN] = "?";
    const auto& storage = address.Address;
    if (storage.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(storage);
        inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
        // The brackets keep the address's own colons apart from the one before the port. Ports are
        // stored in network order: the bytes 01 F6 read as 502.
        return "[" + std::string(text) + "]:" + std::to_string(ntohs(v6.sin6_port));
    }
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(storage);
    inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(v4.sin_port));
}
