/*
 * Emits its signals before handing control to QComboBox, so directly connected slots finish first.
 */
#include "shell/dropdown_combobox.h"

#include <QAbstractItemView>
#include <QKeyEvent>

TDropDownComboBox::TDropDownComboBox(QWidget* parent) : QComboBox(parent) {}

void TDropDownComboBox::showPopup() {
    emit DropDown();
    QComboBox::showPopup();
}

void TDropDownComboBox::keyPressEvent(QKeyEvent* event) {
    // Backspace and Enter carry text too, but it is not printable, so they do not count as typing.
    const bool typed = !event->text().isEmpty() && event->text().at(0).isPrint();
    if (typed && !view()->isVisible()) {
        if (isEditable()) {
            emit Typing();
        } else {
            showPopup();
        }
    }
    QComboBox::keyPressEvent(event);
}
