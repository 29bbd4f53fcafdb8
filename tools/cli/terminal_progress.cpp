#include "terminal_progress.h"

#include <unistd.h>

#include <algorithm>

#include "model/utf8.h"

namespace {

// A terminal line is redrawn at most this often, a log file gets one line per step.
constexpr auto RedrawInterval = std::chrono::milliseconds(250);
constexpr int LogStepPercent = 10;

std::string Duration(double seconds) {
    const auto whole = static_cast<long>(seconds + 0.5);
    char text[32];
    std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
    return text;
}

} // namespace

TerminalProgress::TerminalProgress(const TLinkInterrupt& interrupt, std::FILE* out, const char* steps)
    : Interrupt(interrupt), Out(out), OnTerminal(isatty(fileno(out)) != 0), Steps(steps) {}

TerminalProgress::~TerminalProgress() {
    Close();
}

void TerminalProgress::Show(std::u16string_view text) {
    Close();
    Text = ToUtf8(text);
    Percent = 0;
    DrawnPercent = -1;
    Chunks = 0;
    Retries = 0;
    StartPercent = -1;
    Started = Clock::now();
    Shown = true;
    Draw();
}

// The read calls this once per chunk, which gives the rate.
void TerminalProgress::SetPercent(int percent) {
    ++Chunks;
    Percent = percent;
    // A read that goes on from part-way starts above 0: shown at once, and its pace taken
    // from there.
    const bool first = StartPercent < 0;
    if (first)
        StartPercent = percent;
    const auto now = Clock::now();
    const bool due = OnTerminal ? now - DrawnAt >= RedrawInterval || DrawnPercent < 0 || first
                                : percent / LogStepPercent != DrawnPercent / LogStepPercent;
    if (due)
        Draw();
}

// Ctrl-C is taken by the command's signal handler; nothing waits here.
void TerminalProgress::ProcessEvents() {}

bool TerminalProgress::CancelRequested() const {
    return Interrupt.Raised();
}

void TerminalProgress::SetRetries(uint64_t retries) {
    Retries = retries;
    Draw();
}

void TerminalProgress::OfferStop(std::u16string_view text) {
    Text = ToUtf8(text);
    Draw();
}

void TerminalProgress::Close() {
    if (!Shown)
        return;
    Shown = false;
    if (OnTerminal)
        std::fputc('\n', Out);
    std::fflush(Out);
}

std::string TerminalProgress::StatusLine() const {
    const double elapsed = std::chrono::duration<double>(Clock::now() - Started).count();
    std::string line = Text + "  " + std::to_string(Percent) + "%";
    if (elapsed > 0 && Chunks > 0)
        line += "  " + std::to_string(static_cast<long>(static_cast<double>(Chunks) / elapsed)) + " " +
                Steps + "/s";
    if (Retries > 0)
        line += "  " + std::to_string(Retries) + (Retries == 1 ? " retry" : " retries");
    const auto elapsedMilliseconds = static_cast<int64_t>(elapsed * 1000);
    const int64_t left = EstimatedTimeLeft(elapsedMilliseconds, Percent, std::max(StartPercent, 0));
    if (left >= 0)
        line += "  " + Duration(static_cast<double>(left) / 1000) + " left";
    return line;
}

void TerminalProgress::Draw() {
    if (OnTerminal)
        std::fprintf(Out, "\r%s\033[K", StatusLine().c_str());
    else
        std::fprintf(Out, "%s\n", StatusLine().c_str());
    std::fflush(Out);
    DrawnPercent = Percent;
    DrawnAt = Clock::now();
}
