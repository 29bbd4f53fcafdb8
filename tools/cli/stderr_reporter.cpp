/*
 * Prints a model error's caption and text to standard error as UTF-8.
 */
#include "stderr_reporter.h"

#include <cstdio>

#include "model/utf8.h"

void StderrReporter::ShowError(std::u16string_view caption, std::u16string_view text) {
    std::fprintf(stderr, "tavrenix-cli: %s: %s\n", ToUtf8(caption).c_str(), ToUtf8(text).c_str());
}
