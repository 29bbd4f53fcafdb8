/*
 * Turns the text of a network port entry into its framing, host, port and answer time-out, turns
 * such an entry back into text, and cuts a colon-separated port list into items. Parsing works
 * inward: the scheme picks the framing, the first '?' splits off the settings, and what is left is
 * host and port. Splitting a list only finds where each item ends, so a malformed network entry
 * passes through it and is refused when it is parsed.
 */
#include "network_entry.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace {

constexpr std::string_view RtuScheme = "tcp://";
constexpr std::string_view ModbusTcpScheme = "mbtcp://";
constexpr std::string_view TimeoutSetting = "timeout=";

// Only `text` is lowered, so the prefix must be in lower case: a capital in it would match
// nothing.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(),
                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(b)) == a; });
}

// The number must fill the whole text: "502x", " 502" and "+502" fail, as does one too large for
// int64_t. A number outside the range is still written to `value`, which therefore counts only
// when the result is true.
bool ParseWhole(std::string_view text, int64_t least, int64_t most, int64_t& value) {
    const char* end = text.data() + text.size();
    const auto [stop, failure] = std::from_chars(text.data(), end, value);
    return !text.empty() && failure == std::errc() && stop == end && value >= least && value <= most;
}

// "timeout=MS", several settings separated by '&', each once: of two values given, neither
// would be the operator's clear choice.
bool ParseSettings(std::string_view query, sNetworkEntry& entry, std::string& error) {
    if (query.empty()) {
        error = "nothing after '?' (timeout=MS)";
        return false;
    }
    bool timeoutGiven = false;
    // A trailing '&' leaves an empty last setting, so "timeout=500&" is refused as an unknown
    // setting.
    for (bool more = true; more;) {
        const size_t amp = query.find('&');
        const std::string_view setting = query.substr(0, amp);
        more = amp != std::string_view::npos;
        query = more ? query.substr(amp + 1) : std::string_view();
        int64_t ms = 0;
        if (setting.starts_with(TimeoutSetting) && timeoutGiven) {
            error = "timeout is given twice";
            return false;
        }
        if (!setting.starts_with(TimeoutSetting)) {
            error = "unknown setting '" + std::string(setting) + "' (only timeout=MS)";
            return false;
        }
        if (!ParseWhole(setting.substr(TimeoutSetting.size()), 1, MaxNetworkAnswerTimeout.count(), ms)) {
            error = "timeout must be a number of milliseconds from 1 to " +
                    std::to_string(MaxNetworkAnswerTimeout.count());
            return false;
        }
        entry.AnswerTimeout = std::chrono::milliseconds(ms);
        timeoutGiven = true;
    }
    return true;
}

// "HOST:PORT" or "[V6]:PORT".
bool ParseHostAndPort(std::string_view text, sNetworkEntry& entry, std::string& error) {
    size_t colon = std::string_view::npos;
    if (text.starts_with('[')) {
        const size_t closing = text.find(']');
        if (closing == std::string_view::npos || closing == 1) {
            error = "an IPv6 address goes in brackets: [fe80::1]:502";
            return false;
        }
        entry.Host = std::string(text.substr(1, closing - 1));
        // In "[fe80::1]:502" the bracket closes at 8 and the colon is at 9. Anything but a colon
        // behind the bracket ends in the port error below.
        colon = closing + 1 < text.size() && text[closing + 1] == ':' ? closing + 1 : std::string_view::npos;
    } else {
        // The last colon is taken as the port's: "fe80::1:502" leaves "fe80::1" as the host, and
        // the colons still in it show that the brackets are missing. Without any colon the whole
        // text becomes the host and the port check refuses it.
        colon = text.rfind(':');
        entry.Host = std::string(text.substr(0, colon));
        if (entry.Host.find(':') != std::string::npos) {
            error = "an IPv6 address goes in brackets: [fe80::1]:502";
            return false;
        }
    }
    if (entry.Host.empty()) {
        error = "no host";
        return false;
    }
    int64_t port = 0;
    if (colon == std::string_view::npos || !ParseWhole(text.substr(colon + 1), 1, 65535, port)) {
        error = "no port number from 1 to 65535 after the host";
        return false;
    }
    entry.Port = static_cast<uint16_t>(port);
    return true;
}

// Where the network entry that starts `list` ends: after its port digits and its settings.
size_t NetworkEntryLength(std::string_view list) {
    size_t at = list.find("://") + 3;
    if (at < list.size() && list[at] == '[') {
        const size_t closing = list.find(']', at);
        // An unclosed bracket takes the rest of the list, since its colons cannot be told from
        // separators.
        at = closing == std::string_view::npos ? list.size() : closing + 1;
    } else {
        at = std::min(list.find(':', at), list.size());
    }
    if (at < list.size() && list[at] == ':')
        ++at; // the colon before the port
    const size_t next = list.find(':', at);
    return next == std::string_view::npos ? list.size() : next;
}

} // namespace

bool IsNetworkEntry(std::string_view name) {
    return StartsWithNoCase(name, RtuScheme) || StartsWithNoCase(name, ModbusTcpScheme);
}

// On failure `entry` may be partly filled; `error` is written only then.
bool ParseNetworkEntry(std::string_view name, sNetworkEntry& entry, std::string& error) {
    entry = sNetworkEntry{};
    const std::string quoted = "'" + std::string(name) + "': ";
    std::string_view rest;
    if (StartsWithNoCase(name, RtuScheme)) {
        entry.Framing = NetworkFraming::RtuOverTcp;
        rest = name.substr(RtuScheme.size());
    } else if (StartsWithNoCase(name, ModbusTcpScheme)) {
        entry.Framing = NetworkFraming::ModbusTcp;
        rest = name.substr(ModbusTcpScheme.size());
    } else {
        error = quoted + "a network entry starts with tcp:// or mbtcp://";
        return false;
    }
    // Cut off first, so that a colon in the settings is not taken for the port's.
    const size_t question = rest.find('?');
    if (!ParseHostAndPort(rest.substr(0, question), entry, error) ||
        (question != std::string_view::npos && !ParseSettings(rest.substr(question + 1), entry, error))) {
        error = quoted + error;
        return false;
    }
    return true;
}

// Brackets go back around a host with a colon, without which the parser would refuse the text.
std::string NetworkEntryText(const sNetworkEntry& entry) {
    std::string text = entry.Framing == NetworkFraming::ModbusTcp ? "mbtcp://" : "tcp://";
    text += entry.Host.find(':') != std::string::npos ? "[" + entry.Host + "]" : entry.Host;
    text += ":" + std::to_string(entry.Port);
    if (entry.AnswerTimeout != DefaultNetworkAnswerTimeout)
        text += "?timeout=" + std::to_string(entry.AnswerTimeout.count());
    return text;
}

std::vector<std::string> SplitPortList(std::string_view list) {
    std::vector<std::string> entries;
    while (!list.empty()) {
        const size_t length = IsNetworkEntry(list) ? NetworkEntryLength(list) : list.find(':');
        const std::string_view item = list.substr(0, length);
        if (!item.empty())
            entries.emplace_back(item);
        // Skips the separator too, so each turn shortens the list even when the item was empty.
        list = length >= list.size() ? std::string_view() : list.substr(length + 1);
    }
    return entries;
}
