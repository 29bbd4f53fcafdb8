#pragma once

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
    // Percentage done, 0..99 while a read runs.
    virtual void SetPercent(int percent) = 0;
    // Lets pending user input (a press of the cancel button, Ctrl-C) be handled.
    virtual void ProcessEvents() = 0;
    virtual bool CancelRequested() const = 0;
    // Hides the display. Called on every way out of a read that showed it.
    virtual void Close() = 0;
};
