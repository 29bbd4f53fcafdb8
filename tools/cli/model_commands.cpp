#include "model_commands.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "link/utf8.h"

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
    std::string utf8 = ToUtf8(text);
    for (char& c : utf8) {
        if (c == '\t' || c == '\n' || c == '\r')
            c = ' ';
    }
    std::fputs(utf8.c_str(), stdout);
}

int FinishOutput() {
    if (std::fflush(stdout) == 0 && !std::ferror(stdout))
        return ExitOk;
    std::fprintf(stderr, "tavrenix-cli: cannot write standard output: %s\n", std::strerror(errno));
    return ExitFailure;
}
