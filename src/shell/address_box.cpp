#include "shell/address_box.h"

#include <QLineEdit>

#include <algorithm>

namespace {

// What fits in the box's three characters: every text the operator can type stays.
constexpr int TypedMin = 0;
constexpr int TypedMax = 999;

const QString RangeTemplate = QStringLiteral("Адрес MODBUS должен быть числом от %1 до %2.");

} // namespace

TAddressBox::TAddressBox(QWidget* parent) : QSpinBox(parent) {
    setRange(TypedMin, TypedMax);
    // Typing changes the line's text; a value set (the arrows, the panel) changes it with the
    // line's signals blocked.
    connect(lineEdit(), &QLineEdit::textChanged, this, &TAddressBox::ShowRefusal);
    connect(this, &QSpinBox::textChanged, this, &TAddressBox::ShowRefusal);
}

void TAddressBox::SetAddressRange(int lowest, int highest) {
    Lowest = lowest;
    Highest = highest;
    setValue(std::clamp(value(), Lowest, Highest));
    ShowRefusal();
}

QString TAddressBox::RangeText() const {
    return RangeTemplate.arg(Lowest).arg(Highest);
}

// The text counts, not value(): while the text is being edited the spin box keeps its last
// value.
bool TAddressBox::Address(int* address) const {
    bool ok = false;
    *address = text().trimmed().toInt(&ok);
    return ok && *address >= Lowest && *address <= Highest;
}

bool TAddressBox::Refusing() const {
    int address = 0;
    return !Address(&address);
}

// From outside the range either arrow leads back to its nearest end.
void TAddressBox::stepBy(int steps) {
    const int target = std::clamp(value() + steps * singleStep(), Lowest, Highest);
    QSpinBox::stepBy((target - value()) / std::max(singleStep(), 1));
}

// An empty box is an address being typed, not yet a wrong one: only digits outside the
// range are marked.
void TAddressBox::ShowRefusal() {
    const bool refusing = !text().trimmed().isEmpty() && Refusing();
    if (refusing == Marked) {
        return;
    }
    Marked = refusing;
    QPalette colours = lineEdit()->palette();
    colours.setColor(QPalette::Text, refusing ? QColor(Qt::red) : palette().color(QPalette::Text));
    lineEdit()->setPalette(colours);
    setToolTip(refusing ? RangeText() : QString());
}
