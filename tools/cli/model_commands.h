#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "command.h"
#include "model/journal_table.h"
#include "model/udz.h"
#include "stderr_reporter.h"

// What the commands that work on an image file share.

// Prints the error and the command's usage line; returns the usage exit status.
int UsageError(const char* usage, const std::string& error);

// A model (it is large: on the heap) that reports to standard error. `reporter` must
// outlive it.
std::unique_ptr<TUdz> MakeModel(StderrReporter& reporter);

// The model leaves the error of a read that failed with chunks kept to its caller, which
// may offer to continue (TUdz::ReadFailureText); the tool reports it as any other failure.
void ReportKeptFailure(const TUdz& model);

// Writes a text of the image to standard output as UTF-8, its control characters escaped
// (TerminalText): an image may come from anyone, and a tab or line break would also
// split the line.
void PrintField(std::u16string_view text);

// A date YYYY-MM-DD that exists in the calendar.
std::optional<sCalendarDate> ParseCalendarDate(const std::string& text);

// The journal table's rows, one line each: number, time, signal, event, tab-separated.
void PrintLogRows(std::span<const sLogRecord> events, const std::vector<int>& rows,
                  LogTimeStyle style = LogTimeStyle::Journal);

// Flushes standard output and returns the command's exit status: output that could not
// be written (a full disk) is a failure, not a success.
int FinishOutput();
