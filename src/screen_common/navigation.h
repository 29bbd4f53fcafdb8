#pragma once

class QWidget;

// Leaves a full-screen screen for the window that opened it (its owner, the main screen):
// hides it and hands the owner the front and the keys. A window system left to choose
// might pick no window at all.
void BackToOwner(QWidget* screen);
