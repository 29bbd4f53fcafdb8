#pragma once

#include <string>
#include <vector>

#include "link/progress.h"

// A progress display that writes down what the read does to it, and presses cancel
// while a chosen chunk is being read.
class RecordingProgress : public IProgress {
  public:
    std::vector<std::u16string> Events; // u"show <text>", u"close"
    std::vector<int> Percents;
    int EventCalls = 0;
    int CancelWhileChunk = -1; // the press lands while this chunk is read
    uint64_t Retries = 0;      // the last count the read showed

    void Show(std::u16string_view text) override {
        Events.push_back(u"show " + std::u16string(text));
        Cancel = false;
        EventCalls = 0;
        Retries = 0;
    }
    void SetPercent(int percent) override { Percents.push_back(percent); }
    void ProcessEvents() override {
        // Call k + 1 comes before chunk k; the next one sees a press made during chunk k.
        if (CancelWhileChunk >= 0 && EventCalls == CancelWhileChunk + 1)
            Cancel = true;
        ++EventCalls;
    }
    bool CancelRequested() const override { return Cancel; }
    void Close() override { Events.push_back(u"close"); }
    void SetRetries(uint64_t retries) override { Retries = retries; }

  protected:
    void Press() { Cancel = true; }

  private:
    bool Cancel = false;
};
