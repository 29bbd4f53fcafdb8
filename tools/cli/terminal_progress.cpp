#include "terminal_progress.h"

#include <csignal>
#include <unistd.h>

#include "link/utf8.h"

namespace {

// A terminal line is redrawn at most this often, a log file gets one line per step.
constexpr auto RedrawInterval = std::chrono::milliseconds(250);
constexpr int LogStepPercent = 10;

volatile std::sig_atomic_t Interrupted = 0;

void OnInterrupt(int) {
    Interrupted = 1;
}

std::string Duration(double seconds) {
    const auto whole = static_cast<long>(seconds + 0.5);
    char text[32];
    std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
    return text;
}

} // namespace

TerminalProgress::TerminalProgress(std::FILE* out) : Out(out), OnTerminal(isatty(fileno(out)) != 0) {}

TerminalProgress::~TerminalProgress() {
    Close();
}

void TerminalProgress::Show(std::u16string_view text) {
    Close();
    Text = ToUtf8(text);
    Percent = 0;
    DrawnPercent = -1;
    Chunks = 0;
    Started = Clock::now();
    Interrupted = 0;
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &PreviousHandler);
    Shown = true;
    Draw();
}

void TerminalProgress::SetPercent(int percent) {
    Percent = percent;
    const auto now = Clock::now();
    const bool due = OnTerminal ? now - DrawnAt >= RedrawInterval || DrawnPercent < 0
                                : percent / LogStepPercent != DrawnPercent / LogStepPercent;
    if (due)
        Draw();
}

// The read calls this once per chunk, which gives the rate.
void TerminalProgress::ProcessEvents() {
    ++Chunks;
}

bool TerminalProgress::CancelRequested() const {
    return Interrupted != 0;
}

void TerminalProgress::Close() {
    if (!Shown)
        return;
    Shown = false;
    sigaction(SIGINT, &PreviousHandler, nullptr);
    if (OnTerminal)
        std::fputc('\n', Out);
    std::fflush(Out);
}

std::string TerminalProgress::StatusLine() const {
    const double elapsed = std::chrono::duration<double>(Clock::now() - Started).count();
    std::string line = Text + "  " + std::to_string(Percent) + "%";
    if (elapsed > 0 && Chunks > 0)
        line += "  " + std::to_string(static_cast<long>(Chunks / elapsed)) + " chunks/s";
    if (Percent > 0)
        line += "  " + Duration(elapsed * (100 - Percent) / Percent) + " left";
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
