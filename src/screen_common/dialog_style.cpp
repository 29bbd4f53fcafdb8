/*
 * Styles an already built dialog in one pass: font first, then the least heights of its buttons,
 * combo boxes and line edits, then layout margins, spacing and least width. It reaches just the
 * children and layout present at the call, so a control added later keeps its own height.
 */
#include "screen_common/dialog_style.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDialog>
#include <QLayout>
#include <QLineEdit>

#include "screen_common/scaling.h"

namespace {

// The design lengths of the screens at 1920 x 1200: their text size, and the height of
// their buttons and fields.
constexpr int TextPixels = 19;
constexpr int TouchHeight = 48;
constexpr int DialogMargin = 16;
constexpr int DialogSpacing = 12;
constexpr int DialogMinimumWidth = 640;

} // namespace

void StyleTouchDialog(QDialog* dialog) {
    // window() climbs from the parent to its top-level window, so a dialog opened from a nested
    // panel gets the divisor for the whole screen.
    const int divisor = ScreenDivisor(dialog->parentWidget() ? dialog->parentWidget()->window() : dialog);
    QFont font = dialog->font();
    font.setFamily(QStringLiteral("Segoe UI Light"));
    font.setPixelSize(ScaledLength(TextPixels, divisor));
    dialog->setFont(font);
    const int touch = ScaledLength(TouchHeight, divisor);
    for (QAbstractButton* button : dialog->findChildren<QAbstractButton*>())
        button->setMinimumHeight(touch);
    for (QComboBox* box : dialog->findChildren<QComboBox*>())
        box->setMinimumHeight(touch);
    for (QLineEdit* edit : dialog->findChildren<QLineEdit*>())
        edit->setMinimumHeight(touch);
    if (QLayout* layout = dialog->layout()) {
        const int margin = ScaledLength(DialogMargin, divisor);
        layout->setContentsMargins(margin, margin, margin, margin);
        layout->setSpacing(ScaledLength(DialogSpacing, divisor));
    }
    dialog->setMinimumWidth(ScaledLength(DialogMinimumWidth, divisor));
}
