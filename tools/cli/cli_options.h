#pragma once

#include <optional>
#include <string>
#include <vector>

#include "model/journal_analysis.h"
#include "model/journal_table.h"

// Option values that several commands take.

// A calendar date YYYY-MM-DD; nothing when the text is not one.
std::optional<sCalendarDate> ParseDate(const std::string& text);

// A whole decimal number from `least` to `most`; nothing otherwise.
std::optional<int> ParseNumber(const std::string& text, int least, int most);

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

inline constexpr const char* AnalysisUsage =
    "[--from YYYY-MM-DD --to YYYY-MM-DD] [--chatter-starts N] [--chatter-seconds W]";
