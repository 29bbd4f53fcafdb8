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

// Applies it to a window in its FormCreate: resizes the window, rescales children
// (positions, sizes, explicitly set fonts) by 1000/D; fixed-height controls (line edits,
// combo boxes, spin boxes, date edits) keep their height, unless their own font was
// scaled: then their height follows the font.
void ApplyScreenScaling(QWidget* window);

// The child rescaling alone, by multiplier/divisor.
void ScaleChildren(QWidget* parent, int multiplier, int divisor);
