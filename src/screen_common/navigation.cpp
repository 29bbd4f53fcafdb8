/*
 * Without a parent widget the screen is hidden and nothing is activated.
 */
#include "screen_common/navigation.h"

#include <QWidget>

void BackToOwner(QWidget* screen) {
    screen->hide();
    if (QWidget* owner = screen->parentWidget()) {
        owner->raise();
        owner->activateWindow();
    }
}
