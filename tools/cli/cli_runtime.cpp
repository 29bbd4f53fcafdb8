// tavrenix-cli runtime: per signal, how often it started and how long it ran, from the
// journal of an image file; archive runtime prints the same of an archived history.

#include <cstdio>

#include "cli_options.h"
#include "command.h"
#include "model/journal_analysis.h"
#include "model/utf8.h"
#include "model_commands.h"

namespace {

constexpr const char* RuntimeUsage =
    "runtime IMAGE [--from YYYY-MM-DD --to YYYY-MM-DD] [--chatter-starts N] [--chatter-seconds W] [--csv]"
    "  (address, kind, name, starts, runs, total s, longest s, repeated starts, unmatched stops,"
    " running, chattering; then \"не учтено\" and the records left out)";

struct RuntimeOptions {
    std::string Image;
    AnalysisOptions Analysis;
    bool Csv = false;
};

bool ParseRuntimeOptions(const std::vector<std::string>& args, RuntimeOptions& options, std::string& error) {
    // Takes a bare flag, so unlike an option with a value it leaves `i` where it is.
    const auto csv = [&options](const std::vector<std::string>& all, size_t& i) {
        if (all[i] != "--csv")
            return false;
        options.Csv = true;
        return true;
    };
    return ParseAnalysisCommand(args, options.Image, options.Analysis, csv, error);
}

// The fields of one signal's line, in the order of the column titles.
std::vector<std::u16string> SignalFields(const sSignalAnalysis& signal) {
    // std::to_string gives only ASCII digits and a minus sign here, so widening each char yields
    // correct UTF-16.
    const auto number = [](long long value) {
        const std::string text = std::to_string(value);
        return std::u16string(text.begin(), text.end());
    };
    // Position is all that ties a value to its title, so a field added or moved here needs the
    // same change in SignalColumnTitles, SignalColumns and the usage text.
    return {number(signal.Signal.Address),
            number(signal.Signal.Kind),
            signal.Name,
            number(signal.Starts),
            number(signal.Runs),
            FormatSeconds(signal.TotalRun),
            FormatSeconds(signal.LongestRun),
            number(signal.RepeatedStarts),
            number(signal.UnmatchedStops),
            number(signal.Running),
            number(signal.Chattering)};
}

void PrintTabbed(const std::vector<std::u16string>& fields) {
    for (size_t i = 0; i < fields.size(); ++i) {
        // The tab goes before each field but the first, so a line has no trailing tab that would
        // read as one more empty column.
        if (i > 0)
            std::fputc('\t', stdout);
        PrintField(fields[i]);
    }
    std::fputc('\n', stdout);
}

void PrintCsv(const std::vector<std::u16string>& fields) {
    // The views point into the strings of `fields`, which outlive the formatting call, so no text
    // is copied.
    const std::vector<std::u16string_view> views(fields.begin(), fields.end());
    std::fputs(FormatCsvLine(views, ',').c_str(), stdout);
}

// The last line names the records left out; in CSV it keeps the table's number of fields.
std::vector<std::u16string> NotCountedFields(int notCounted, bool csv) {
    // Becomes the second field, after the label: three records left out print as "не учтено", a
    // tab and 3.
    const std::string count = std::to_string(notCounted);
    std::vector<std::u16string> fields = {std::u16string(NotCountedLabel),
                                          std::u16string(count.begin(), count.end())};
    // Resizing appends empty strings after the label and the count, so a CSV reader finds as many
    // fields here as in the signal lines. The tabbed form stays at two.
    if (csv)
        fields.resize(SignalColumns);
    return fields;
}

int RunRuntime(const std::vector<std::string>& args) {
    RuntimeOptions options;
    std::string error;
    if (!ParseRuntimeOptions(args, options, error))
        return UsageError(RuntimeUsage, error);
    // Outlives the model held by `analysed`, because locals are destroyed in reverse order.
    StderrReporter reporter;
    const std::optional<AnalysedImage> analysed = LoadAndAnalyse(options.Image, options.Analysis, reporter);
    if (!analysed)
        return ExitFailure;
    PrintRuntime(analysed->Analysis, options.Csv);
    return FinishOutput();
}

const CliCommand Runtime("runtime", RuntimeUsage, RunRuntime);

} // namespace

void PrintRuntime(const sJournalAnalysis& analysis, bool csv) {
    // Both printers have the same signature, so one function pointer serves the titles, the
    // signals and the last line, and the two forms cannot differ in order.
    const auto print = csv ? PrintCsv : PrintTabbed;
    if (csv) {
        // Only CSV gets titles; tabbed output starts straight with the first signal.
        const auto& titles = SignalColumnTitles();
        print(std::vector<std::u16string>(titles.begin(), titles.end()));
    }
    for (const sSignalAnalysis& signal : analysis.Signals)
        print(SignalFields(signal));
    // Printed even when no signal was found or nothing was left out, so the output always closes
    // with this line.
    print(NotCountedFields(analysis.NotCounted, csv));
}
