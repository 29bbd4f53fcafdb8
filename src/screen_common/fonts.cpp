#include "screen_common/fonts.h"

#include <QFont>
#include <QStringList>
#include <QVariant>
#include <QWidget>

namespace {

// The screens are designed with the Windows faces; these are the nearest faces with
// Cyrillic that the install step provides (fonts-noto-core, fonts-dejavu-core). Noto Sans
// is the lighter and narrower of the two; its Light cut is taken where a system has it.
const QStringList LightFaces = {"Noto Sans Light", "Noto Sans", "DejaVu Sans"};
const QStringList RegularFaces = {"Noto Sans", "DejaVu Sans"};

constexpr const char* FontPixelSizeProperty = "fontPixelSize";

} // namespace

void InstallFontFallbacks() {
    QFont::insertSubstitutions("Segoe UI Light", LightFaces);
    QFont::insertSubstitutions("Segoe UI", RegularFaces);
}

void ApplyFontPixelSizes(QWidget* window) {
    QList<QWidget*> widgets = window->findChildren<QWidget*>();
    widgets.prepend(window);
    for (QWidget* widget : widgets) {
        const QVariant pixels = widget->property(FontPixelSizeProperty);
        if (!pixels.isValid()) {
            continue;
        }
        QFont font = widget->font();
        font.setPixelSize(pixels.toInt());
        widget->setFont(font);
    }
}
