#pragma once

#include <string>
#include <vector>

#include "link/progress.h"

// Asks to cancel once the read has gone through `chunksBeforeCancel` chunks, counted by
// the gauge's steps (one a chunk; the display also gets turns while the line is slow).
class CancellingProgress : public IProgress {
  public:
    explicit CancellingProgress(int chunksBeforeCancel) : Limit(chunksBeforeCancel) {}
    void Show(std::u16string_view text) override {
        Texts.emplace_back(text);
        Events = 0;
    }
    void SetPercent(int) override { ++Events; }
    void ProcessEvents() override {}
    bool CancelRequested() const override { return Limit >= 0 && Events > Limit; }
    void Close() override { ++Closed; }

    std::vector<std::u16string> Texts;
    int Closed = 0;

  private:
    int Limit;
    int Events = 0;
};
