#pragma once

#include <QSpinBox>

// The MODBUS address box. A spin box refuses a key that would take its text out of its
// range, and says nothing: "300" typed over a range that ends below it stood as "30". This
// box takes any address of up to three digits as typed and shows one outside the addresses
// a device may have in red, with the range as its tooltip; the arrows and the wheel keep
// within the range, and lead back into it from outside. The address is taken through
// Address(), which refuses any text that is no address of the range.
class TAddressBox : public QSpinBox {
    Q_OBJECT

  public:
    explicit TAddressBox(QWidget* parent = nullptr);

    void SetAddressRange(int lowest, int highest);
    // "Адрес MODBUS должен быть числом от 1 до 247.", with the range set.
    QString RangeText() const;
    // True when the text is no address of the range (an empty text included).
    bool Refusing() const;
    // The address the text names when it is one of the range.
    bool Address(int* address) const;

    void stepBy(int steps) override;

  private:
    void ShowRefusal();

    int Lowest = 1;
    int Highest = 1;
    bool Marked = false;
};
