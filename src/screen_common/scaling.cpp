#include "screen_common/scaling.h"

#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QFontInfo>
#include <QGuiApplication>
#include <QLineEdit>
#include <QScreen>
#include <QScrollArea>
#include <QWidget>

#include <cmath>

namespace {

// The screen the layouts were designed for, and the fixed-point base of the divisor.
// Single precision on purpose: the rounding of these factors decides the results.
constexpr float ReferenceWidth = 1920.0f;
constexpr float ReferenceHeight = 1200.0f;
constexpr float DivisorBase = 1000.0f;
constexpr int Multiplier = 1000;

int TruncatedQuotient(int value, float factor) {
    return static_cast<int>(std::trunc(static_cast<double>(value) / static_cast<double>(factor)));
}

int ScaleValue(int value, int multiplier, int divisor) {
    return static_cast<int>(std::lround(static_cast<double>(value) * multiplier / divisor));
}

// Controls whose height follows their font rather than their design.
bool HasFixedHeight(const QWidget* widget) {
    return qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QComboBox*>(widget) ||
           qobject_cast<const QAbstractSpinBox*>(widget);
}

// Compound controls lay out their own inner parts; only a scroll box's content is ours.
QList<QWidget*> DesignedChildren(QWidget* parent) {
    if (auto* scrollBox = qobject_cast<QScrollArea*>(parent)) {
        return scrollBox->widget() ? QList<QWidget*>{scrollBox->widget()} : QList<QWidget*>{};
    }
    if (qobject_cast<QAbstractScrollArea*>(parent) || qobject_cast<QComboBox*>(parent) ||
        qobject_cast<QAbstractSpinBox*>(parent)) {
        return {};
    }
    QList<QWidget*> children;
    for (QWidget* child : parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (!child->isWindow()) {
            children.append(child);
        }
    }
    return children;
}

// Scales the font the widget was given itself; true when it did.
bool ScaleOwnFont(QWidget* widget, int multiplier, int divisor) {
    if (!widget->testAttribute(Qt::WA_SetFont)) {
        return false;
    }
    QFont font = widget->font();
    if (!(font.resolveMask() & QFont::SizeResolved)) {
        return false;
    }
    if (font.pixelSize() > 0) {
        font.setPixelSize(std::max(1, ScaleValue(font.pixelSize(), multiplier, divisor)));
    } else {
        font.setPointSizeF(font.pointSizeF() * multiplier / divisor);
    }
    widget->setFont(font);
    return true;
}

// A control whose height the toolkit fixes by its font keeps its height while its font
// does; when its own font is scaled, its height follows the font, as the toolkit sizes
// such a control, but never below what the control needs to show its text. Kept at its
// design height, it would reach into the control below it on a smaller screen.
int FixedControlHeight(QWidget* widget, int designHeight, qreal designFontHeight, bool fontScaled) {
    if (!fontScaled || designFontHeight <= 0) {
        return designHeight;
    }
    const QFontInfo scaled(widget->font());
    const int followingFont =
        static_cast<int>(std::lround(designHeight * scaled.pixelSize() / designFontHeight));
    return std::min(designHeight, std::max(followingFont, widget->minimumSizeHint().height()));
}

// The edges are scaled, not the sizes: a control that ends where the next begins still
// does after rounding, so tiles and panels stay adjacent without gaps or overlaps.
void ScaleWidget(QWidget* widget, int multiplier, int divisor) {
    const QRect design = widget->geometry();
    const qreal designFontHeight = QFontInfo(widget->font()).pixelSize();
    const bool fontScaled = ScaleOwnFont(widget, multiplier, divisor);
    const int left = ScaleValue(design.x(), multiplier, divisor);
    const int top = ScaleValue(design.y(), multiplier, divisor);
    const int width = ScaleValue(design.x() + design.width(), multiplier, divisor) - left;
    const int height = HasFixedHeight(widget)
                           ? FixedControlHeight(widget, design.height(), designFontHeight, fontScaled)
                           : ScaleValue(design.y() + design.height(), multiplier, divisor) - top;
    widget->setGeometry(left, top, width, height);
    ScaleChildren(widget, multiplier, divisor);
}

} // namespace

sScaleResult ComputeScreenScaling(int screenWidth, int screenHeight, int windowWidth, int windowHeight) {
    const float fx = ReferenceWidth / static_cast<float>(screenWidth);
    const float fy = ReferenceHeight / static_cast<float>(screenHeight);
    const int divisor =
        static_cast<int>(std::trunc(static_cast<double>(fx) * static_cast<double>(DivisorBase)));
    return {TruncatedQuotient(windowWidth, fx), TruncatedQuotient(windowHeight, fy), divisor};
}

void ScaleChildren(QWidget* parent, int multiplier, int divisor) {
    if (multiplier == divisor || divisor <= 0) {
        return;
    }
    for (QWidget* child : DesignedChildren(parent)) {
        ScaleWidget(child, multiplier, divisor);
    }
}

void ApplyScreenScaling(QWidget* window) {
    QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen) {
        return;
    }
    const QSize screenSize = screen->geometry().size();
    const sScaleResult scale =
        ComputeScreenScaling(screenSize.width(), screenSize.height(), window->width(), window->height());
    window->resize(scale.Width, scale.Height);
    ScaleChildren(window, Multiplier, scale.Divisor);
}
