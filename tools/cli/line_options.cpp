/*
 * Turns command-line words into line settings, one option and value at a time. ParseLineOptions
 * walks the arguments, hands each known option with its value to ApplyOption, and collects the
 * rest for the command. The first error ends the walk and leaves the options applied so far in
 * place. A repeated option overwrites its earlier value.
 */
#include "line_options.h"

#include <charconv>

#include "link/line_settings.h"
#include "link/network_entry.h"

namespace {

constexpr const char* ParityNames[ParityCount] = {"none", "even", "odd"};
constexpr const char* StopBitsNames[StopBitsCount] = {"1", "2"};
// In the order of EchoMode.
constexpr const char* EchoNames[] = {"off", "on", "auto"};

// The whole text must be a decimal number: "12" passes, while "12x" stops before the end, and
// "+12", " 12" and numbers beyond 32 bits fail in from_chars.
bool ParseInteger(const std::string& text, int32_t& value) {
    const char* end = text.data() + text.size();
    const auto [stop, failure] = std::from_chars(text.data(), end, value);
    return failure == std::errc() && stop == end && !text.empty();
}

// The return value is just whether error is empty, so the caller must clear it first.
bool ApplyOption(const std::string& name, const std::string& value, LineOptions& options,
                 std::string& error) {
    if (name == "--port") {
        options.Port = value;
        // Parsed only to check the syntax; options.Port keeps the text as typed.
        sNetworkEntry entry;
        if (value.empty())
            error = "--port needs a port name";
        else if (IsNetworkEntry(value) && !ParseNetworkEntry(value, entry, error))
            error = "--port " + error; // a mistyped entry is the command line's fault, not the gateway's
    } else if (name == "--speed") {
        int32_t bitsPerSecond = 0;
        if (ParseInteger(value, bitsPerSecond) && SpeedIndexOf(bitsPerSecond) >= 0)
            options.Line.BitsPerSecond = bitsPerSecond;
        else
            error = "--speed must be one of " + SpeedList() + ", not '" + value + "'";
    } else if (name == "--parity") {
        int32_t parity = 0;
        if (IndexOfName(ParityNames, value, parity))
            options.Line.LineParity = static_cast<sLineSettings::Parity>(parity);
        else
            error = "--parity must be none, even or odd, not '" + value + "'";
    } else if (name == "--stop-bits") {
        // Holds the index, not the number: "2" is found at index 1, which sets TwoStopBits.
        int32_t stopBits = 0;
        if (IndexOfName(StopBitsNames, value, stopBits))
            options.Line.TwoStopBits = stopBits == 1;
        else
            error = "--stop-bits must be 1 or 2, not '" + value + "'";
    } else if (name == "--echo") {
        int32_t mode = 0;
        if (!IndexOfName(EchoNames, value, mode))
            error = "--echo must be off, on or auto, not '" + value + "'";
        options.Echo = static_cast<EchoMode>(mode);
    } else if (name == "--trace") {
        options.Trace = value;
        if (value.empty())
            error = "--trace needs a file name";
    } else if (name == "--address") {
        if (!ParseInteger(value, options.Address) || options.Address < AddressMin ||
            options.Address > AddressMax)
            error = "--address must be a number from " + std::to_string(AddressMin) + " to " +
                    std::to_string(AddressMax) + ", not '" + value + "'";
    }
    return error.empty();
}

// Must name the same options as ApplyOption: one missing here ends up in rest, and one missing
// there is accepted with its value ignored.
bool IsLineOption(const std::string& name) {
    return name == "--port" || name == "--speed" || name == "--parity" || name == "--stop-bits" ||
           name == "--address" || name == "--echo" || name == "--trace";
}

} // namespace

std::string SpeedList() {
    std::string list;
    for (const sSpeedEntry& entry : SpeedTable)
        list += (list.empty() ? "" : ", ") + std::to_string(entry.BitsPerSecond);
    return list;
}

bool ParseLineOptions(const std::vector<std::string>& args, LineOptions& options,
                      std::vector<std::string>& rest, std::string& error) {
    error.clear();
    // Tracked apart from options.Port, so a name already in options does not count as given.
    bool portGiven = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& name = args[i];
        if (!IsLineOption(name)) {
            rest.push_back(name);
            continue;
        }
        if (i + 1 >= args.size()) {
            error = name + " needs a value";
            return false;
        }
        // The next argument is the value whatever it looks like, so "--trace --port" names a trace
        // file "--port".
        if (!ApplyOption(name, args[++i], options, error))
            return false;
        portGiven = portGiven || name == "--port";
    }
    if (!portGiven) {
        error = "--port is required";
        return false;
    }
    return true;
}
