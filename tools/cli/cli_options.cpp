/*
 * Turns option words into checked values for the commands that share them, and prepares an
 * analysed image for runtime and report. Parsers report failure through their result and an error
 * text, leaving it to the command to print the usage. ParseAnalysisCommand walks the arguments,
 * offering each first to TakeAnalysisOption and then to the command's own handler before taking it
 * as the image name. LoadAndAnalyse comes after that, once the dates are known to be paired.
 */
#include "cli_options.h"

#include <charconv>

#include "model/image_file.h"
#include "model/utf8.h"
#include "model_commands.h"

std::optional<int> ParseNumber(const std::string& text, int least, int most) {
    int value = 0;
    const char* end = text.data() + text.size();
    // from_chars skips no spaces and takes no plus sign, and an overflow comes back as an error.
    // Comparing `stop` with the end refuses trailing characters: "12x" stops at the x.
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || stop != end || value < least || value > most)
        return std::nullopt;
    return value;
}

bool ParseFilterValue(const std::string& option, const std::string* value, sLogFilter& filter,
                      std::string& error) {
    if (option == "--signal" && value) {
        filter.SignalPattern = FromUtf8(*value);
    } else if (option == "--block" && value && ParseNumber(*value, 1, LastBlockAddress)) {
        // The range check above, up to 127, is what keeps this narrowing from losing bits.
        filter.BlockAddress = static_cast<uint8_t>(*ParseNumber(*value, 1, LastBlockAddress));
    } else if (option == "--event" && value && (*value == "start" || *value == "stop")) {
        filter.Event = *value == "start" ? LogEventFilter::Start : LogEventFilter::Stop;
    } else {
        // Missing values land here too, because each branch above first tests that `value` is not
        // null.
        error = option + (option == "--signal"  ? " needs a pattern"
                          : option == "--block" ? " needs a block address 1..127"
                                                : " needs start or stop");
        return false;
    }
    return true;
}

namespace {

// The error text in TakeAnalysisOption spells out both upper limits as digits (366 * 24 * 3600 =
// 31622400), so a change here needs one there.
constexpr int MostChatterStarts = MaxLogRecords;
constexpr int MostChatterSeconds = 366 * 24 * 3600;

} // namespace

std::optional<sAnalysisRange> AnalysisOptions::Range() const {
    if (!From || !To)
        return std::nullopt;
    return sAnalysisRange::Days(*From, *To);
}

OptionTaken TakeAnalysisOption(const std::vector<std::string>& args, size_t& i, AnalysisOptions& options,
                               std::string& error) {
    const std::string& arg = args[i];
    // Other words are turned away before `i` moves, so the caller can still offer the same
    // argument elsewhere.
    if (arg != "--from" && arg != "--to" && arg != "--chatter-starts" && arg != "--chatter-seconds")
        return OptionTaken::No;
    const std::string value = i + 1 < args.size() ? args[++i] : std::string();
    if (arg == "--from" || arg == "--to") {
        const std::optional<sCalendarDate> date = ParseCalendarDate(value);
        if (!date) {
            error = arg + " needs a date YYYY-MM-DD";
            return OptionTaken::Bad;
        }
        (arg == "--from" ? options.From : options.To) = date;
        return OptionTaken::Yes;
    }
    const bool starts = arg == "--chatter-starts";
    // The lower bounds differ: one start is refused, while a window of zero seconds is accepted.
    const std::optional<int> number =
        ParseNumber(value, starts ? 2 : 0, starts ? MostChatterStarts : MostChatterSeconds);
    if (!number) {
        error =
            arg + (starts ? " needs a number of starts 2..1520" : " needs a number of seconds 0..31622400");
        return OptionTaken::Bad;
    }
    (starts ? options.Chatter.Starts : options.Chatter.Seconds) = *number;
    return OptionTaken::Yes;
}

std::string AnalysisOptionsError(const AnalysisOptions& options) {
    if (options.From.has_value() != options.To.has_value())
        return "--from and --to go together";
    return {};
}

bool ParseAnalysisCommand(const std::vector<std::string>& args, std::string& image, AnalysisOptions& options,
                          const OwnOption& own, std::string& error) {
    for (size_t i = 0; i < args.size(); ++i) {
        const OptionTaken taken = TakeAnalysisOption(args, i, options, error);
        if (taken == OptionTaken::Bad)
            return false;
        // A handler that returns false must leave `i` alone, as the same word is then judged as an
        // image name.
        if (taken == OptionTaken::Yes || own(args, i))
            continue;
        if (args[i].starts_with("--") || !image.empty()) {
            error = "unexpected argument '" + args[i] + "'";
            return false;
        }
        image = args[i];
    }
    error = image.empty() ? "no image file given" : AnalysisOptionsError(options);
    return error.empty();
}

std::optional<AnalysedImage> LoadAndAnalyse(const std::string& image, const AnalysisOptions& options,
                                            StderrReporter& reporter) {
    AnalysedImage analysed{MakeModel(reporter), {}};
    if (!LoadImageFile(*analysed.Model, image) || !analysed.Model->DecodeLog())
        return std::nullopt;
    analysed.Analysis = AnalyseJournal(*analysed.Model, options.Range(), options.Chatter);
    return analysed;
}
