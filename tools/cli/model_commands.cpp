/*
 * Shared steps of commands that work on a model: creating it with a reporter, reporting failures,
 * parsing dates and printing journal rows. Rows go to standard output and messages to standard
 * error, so piped rows stay free of messages. A command that prints should finish with
 * FinishOutput and return its result.
 */
#include "model_commands.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <regex>

#include "model/utf8.h"
#include "model/outside_text.h"

int UsageError(const char* usage, const std::string& error) {
    std::fprintf(stderr, "tavrenix-cli: %s\nusage: tavrenix-cli %s\n", error.c_str(), usage);
    return 2;
}

std::unique_ptr<TUdz> MakeModel(StderrReporter& reporter) {
    auto model = std::make_unique<TUdz>();
    model->SetReporter(&reporter);
    return model;
}

void ReportKeptFailure(const TUdz& model) {
    if (!model.ReadFailureText().empty() && model.Reporter() != nullptr)
        model.Reporter()->ShowError(ErrorCaption, model.ReadFailureText());
}

void PrintField(std::u16string_view text) {
    std::fputs(TerminalText(text).c_str(), stdout);
}

std::optional<sCalendarDate> ParseCalendarDate(const std::string& text) {
    static const std::regex pattern(R"((\d{4})-(\d{2})-(\d{2}))");
    std::smatch match;
    if (!std::regex_match(text, match, pattern))
        return std::nullopt;
    const sCalendarDate date{std::stoi(match[1]), std::stoi(match[2]), std::stoi(match[3])};
    using namespace std::chrono;
    // The pattern checks only the digits; this rejects dates such as 2023-02-29, while 2024-02-29
    // passes.
    if (!year_month_day(year(date.Year), month(date.Month), day(date.Day)).ok())
        return std::nullopt;
    return date;
}

void PrintLogRows(std::span<const sLogRecord> events, const std::vector<int>& rows, LogTimeStyle style) {
    // The rows are indices into events and set the print order; the caller must keep each within
    // the span.
    for (int slot : rows) {
        const sLogRowCells cells = LogRowCells(events[static_cast<size_t>(slot)], style);
        for (std::u16string_view field : {cells.Number, cells.Time, cells.Signal}) {
            PrintField(field);
            std::fputc('\t', stdout);
        }
        PrintField(cells.EventType);
        std::fputc('\n', stdout);
    }
}

int FinishOutput() {
    // The flush catches what was still buffered, ferror a write that failed earlier.
    if (std::fflush(stdout) == 0 && !std::ferror(stdout))
        return ExitOk;
    std::fprintf(stderr, "tavrenix-cli: cannot write standard output: %s\n", std::strerror(errno));
    return ExitFailure;
}
