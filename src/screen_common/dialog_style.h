#pragma once

class QDialog;

// The small dialogs of the screens, sized for a finger as the screens are: the screens'
// face at their text size, buttons and fields tall enough to touch, all of it rescaled by
// the screen-fitting rule of the screen the dialog opens over.
void StyleTouchDialog(QDialog* dialog);
