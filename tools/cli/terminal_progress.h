#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "link/link_interrupt.h"
#include "link/progress.h"

// The progress display of a bulk read or a scan on a terminal: one line on `out` with the
// operation's text, the percentage, chunks (or probes) per second, the retries so far and the time
// left. A raised `interrupt` (Ctrl-C and the other signals the command takes) is its
// cancel request.
class TerminalProgress : public IProgress {
  public:
    // `steps` names what SetPercent counts, for the rate: "chunks", "probes".
    explicit TerminalProgress(const TLinkInterrupt& interrupt, std::FILE* out = stderr,
                              const char* steps = "chunks");
    ~TerminalProgress() override;
    TerminalProgress(const TerminalProgress&) = delete;
    TerminalProgress& operator=(const TerminalProgress&) = delete;

    void Show(std::u16string_view text) override;
    void SetPercent(int percent) override;
    void ProcessEvents() override;
    bool CancelRequested() const override;
    void Close() override;
    void SetRetries(uint64_t retries) override;
    // Says that the journal is in; a terminal offers no stop: Ctrl-C keeps what was read.
    void OfferStop(std::u16string_view text) override;

  private:
    using Clock = std::chrono::steady_clock;

    void Draw();
    std::string StatusLine() const;

    const TLinkInterrupt& Interrupt;
    std::FILE* Out;
    bool OnTerminal;
    const char* Steps;
    bool Shown = false;
    std::string Text;
    int Percent = 0;
    int DrawnPercent = -1;
    int StartPercent = -1; // the first percentage of this read; -1 before it
    uint64_t Chunks = 0;
    uint64_t Retries = 0;
    Clock::time_point Started;
    Clock::time_point DrawnAt;
};
