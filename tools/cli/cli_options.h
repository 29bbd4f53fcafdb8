#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/journal_analysis.h"
#include "model/journal_filter.h"
#include "model/journal_table.h"
#include "stderr_reporter.h"

// Option values that several commands take.

// A whole decimal number from `least` to `most`; nothing otherwise.
std::optional<int> ParseNumber(const std::string& text, int least, int most);

// One of the journal filters journal and archive journal take (--signal PATTERN, --block N,
// --event start|stop) into `filter`, with its value (null when it has none); false with
// `error` set on a bad or missing value.
bool ParseFilterValue(const std::string& option, const std::string* value, sLogFilter& filter,
                      std::string& error);

// What runtime and report take besides the image: the date range and the chattering rule.
struct AnalysisOptions {
    std::optional<sCalendarDate> From, To;
    sChatterRule Chatter;

    std::optional<sAnalysisRange> Range() const;
};

enum class OptionTaken { No, Yes, Bad };
// Takes args[i] with its value when it is an analysis option; Bad sets `error`.
OptionTaken TakeAnalysisOption(const std::vector<std::string>& args, size_t& i, AnalysisOptions& options,
                               std::string& error);
// The usage error of options that make no sense together; empty when none.
std::string AnalysisOptionsError(const AnalysisOptions& options);

// The analysis as runtime prints it: a line per signal (tab-separated, or CSV with the
// column titles first), then "не учтено" and the number of records left out.
void PrintRuntime(const sJournalAnalysis& analysis, bool csv);

inline constexpr const char* AnalysisUsage =
    "[--from YYYY-MM-DD --to YYYY-MM-DD] [--chatter-starts N] [--chatter-seconds W]";

// Parses what runtime and report take: one image file, the analysis options and the
// command's own, which `own` takes (false when args[i] is none of them; it may step `i`
// past a value). False with `error` set on a usage error.
using OwnOption = std::function<bool(const std::vector<std::string>& args, size_t& i)>;
bool ParseAnalysisCommand(const std::vector<std::string>& args, std::string& image, AnalysisOptions& options,
                          const OwnOption& own, std::string& error);

// The image file loaded, its journal decoded and analysed; nothing when the file cannot be
// read (the reason is on standard error). `reporter` must outlive the model.
struct AnalysedImage {
    std::unique_ptr<TUdz> Model;
    sJournalAnalysis Analysis;
};
std::optional<AnalysedImage> LoadAndAnalyse(const std::string& image, const AnalysisOptions& options,
                                            StderrReporter& reporter);
