#include "model_commands.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "link/utf8.h"
#include "model/outside_text.h"

int UsageError(const char* usage, const std::string& error) {
    std::fprintf(stderr, "tavrenix-cli: %s\nusage: tavrenix-cli %s\n", error.c_str(), usage);
    return 2;
}

std::unique_ptr<TUdz> MakeModel(StderrReporter& reporter) {
    auto model = std::make_unique<TUdz>();
    model->Reporter = &reporter;
    return model;
}

void PrintField(std::u16string_view text) {
    std::fputs(TerminalText(text).c_str(), stdout);
}

int FinishOutput() {
    if (std::fflush(stdout) == 0 && !std::ferror(stdout))
        return ExitOk;
    std::fprintf(stderr, "tavrenix-cli: cannot write standard output: %s\n", std::strerror(errno));
    return ExitFailure;
}
