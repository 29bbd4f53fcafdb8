#pragma once

// "Segoe UI Light" is asked for everywhere; on Linux it falls back to a light Cyrillic face.
void InstallFontFallbacks();

class QWidget;

// Designer forms carry font sizes in points only; the screens are designed in pixels.
// A widget whose form gives it the dynamic property "fontPixelSize" gets its font set to
// that many pixels (the form's family kept). Call once after setting up a form, before
// scaling it.
void ApplyFontPixelSizes(QWidget* window);
