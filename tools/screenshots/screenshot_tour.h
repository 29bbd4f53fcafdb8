#pragma once

#include <QString>

// Names the folder into which a run started for the documentation saves a picture of each
// screen and then quits; unset in normal use.
inline constexpr const char* ScreenshotDirVariable = "TAVRENIX_SCREENSHOT_DIR";

// When ScreenshotDirVariable is set: connects to the last port of the list (the one the
// start script adds), fetches the journal, and saves main.png, journal.png and
// configuration.png there, each grabbed at the screen's size; then quits.
void StartScreenshotTourIfAsked();
