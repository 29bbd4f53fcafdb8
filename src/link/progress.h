#pragma once

#include <cstdint>
#include <string_view>

// What a bulk read needs of a progress display. The screens implement it with the
// progress window, the command-line tool with a terminal line; the link knows nothing
// of either.
class IProgress {
  public:
    virtual ~IProgress() = default;

    // Sets the gauge to 0 and the text line to `text`, clears any earlier cancel
    // request, and shows the display.
    virtual void Show(std::u16string_view text) = 0;
    // Show for a read that goes on from part-way: the gauge starts at `percent`, never
    // showing 0 first.
    virtual void ShowFrom(std::u16string_view text, int percent) {
        Show(text);
        SetPercent(percent);
    }
    // Percentage done, 0..99 while a read runs.
    virtual void SetPercent(int percent) = 0;
    // Lets pending user input (a press of the cancel button, Ctrl-C) be handled. Called
    // before each chunk, and every few tens of milliseconds while an answer is awaited or a
    // retry pauses, so the display stays live and a cancel is taken at once.
    virtual void ProcessEvents() = 0;
    virtual bool CancelRequested() const = 0;
    // Hides the display. Called on every way out of a read that showed it.
    virtual void Close() = 0;
    // The chunk retries of this read so far, each time the count grows (none yet at Show). A
    // display without room for it need not show it.
    virtual void SetRetries(uint64_t retries) { (void)retries; }
    // What the read was mainly for has arrived (`text` says what: the journal) while the
    // rest is still being read: the display says so and offers to stop beside the
    // cancel. Stopping ends the read as a cancel does, but the reader keeps what arrived. A
    // display without that choice need not offer it.
    virtual void OfferStop(std::u16string_view text) { (void)text; }
    // True once the operator chose to stop after OfferStop; cleared by Show.
    virtual bool StopRequested() const { return false; }
};

// The time a read still needs, in milliseconds, from the pace of its own chunks: `elapsed`
// since the display was shown, the gauge now, and the gauge's first value of this read
// (more than 0 for a read that goes on from where an earlier one stopped, whose chunks say
// nothing of this one's pace). -1 while there is no pace to go by.
inline int64_t EstimatedTimeLeft(int64_t elapsedMilliseconds, int percent, int startPercent) {
    constexpr int FullPercent = 100;
    if (percent <= startPercent || percent >= FullPercent)
        return -1;
    return elapsedMilliseconds * (FullPercent - percent) / (percent - startPercent);
}
