#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <signal.h>
#include <string>

#include "link/progress.h"

// The progress display of a bulk read on a terminal: one line on `out` with the
// operation's text, the percentage, chunks per second and the time left. Ctrl-C while it
// is shown asks the read to stop (the handler is installed in Show, restored in Close).
class TerminalProgress : public IProgress {
  public:
    explicit TerminalProgress(std::FILE* out = stderr);
    ~TerminalProgress() override;
    TerminalProgress(const TerminalProgress&) = delete;
    TerminalProgress& operator=(const TerminalProgress&) = delete;

    void Show(std::u16string_view text) override;
    void SetPercent(int percent) override;
    void ProcessEvents() override;
    bool CancelRequested() const override;
    void Close() override;

  private:
    using Clock = std::chrono::steady_clock;

    void Draw();
    std::string StatusLine() const;

    std::FILE* Out;
    bool OnTerminal;
    bool Shown = false;
    std::string Text;
    int Percent = 0;
    int DrawnPercent = -1;
    uint64_t Chunks = 0;
    Clock::time_point Started;
    Clock::time_point DrawnAt;
    struct sigaction PreviousHandler {};
};
