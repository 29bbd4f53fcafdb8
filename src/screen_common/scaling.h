#pragma once

class QWidget;

struct sScaleResult {
    int Width;
    int Height;
    int Divisor;
};

// The screen-fitting rule: single-precision factors fx = 1920/w, fy = 1200/h, window
// width/fx and height/fy truncated, D = trunc(fx*1000).
sScaleResult ComputeScreenScaling(int screenWidth, int screenHeight, int windowWidth, int windowHeight);

// Applies it to a window as it is set up: resizes the window, rescales children
// (positions, sizes, explicitly set fonts) by 1000/D; fixed-height controls (line edits,
// combo boxes, spin boxes, date edits) keep their height, unless their own font was
// scaled: then their height follows the font.
void ApplyScreenScaling(QWidget* window);

// The child rescaling alone, by multiplier/divisor.
void ScaleChildren(QWidget* parent, int multiplier, int divisor);

// The multiplier of the rule: children are rescaled by ScaleMultiplier / D.
inline constexpr int ScaleMultiplier = 1000;

// D of the screen `window` is on (the primary screen while it is on none): the one measure
// of the screen, for ApplyScreenScaling and for the lengths it does not reach (columns,
// pictures, panels), which follow with ScaledLength. ScaleMultiplier when there is no
// screen at all, so that nothing is rescaled.
int ScreenDivisor(const QWidget* window);

// A design length rescaled as the rule rescales the children: designLength * 1000 / D,
// rounded.
int ScaledLength(int designLength, int divisor);
