#pragma once

#include <QString>

#include <string_view>

#include "model/reporter.h"

class QWidget;

// Modal error box: error icon, kept on top, single OK.
void ShowErrorBox(QWidget* parent, const QString& caption, const QString& text);
// The same with a second line under the text, such as the system's reason; none when empty.
void ShowErrorBox(QWidget* parent, const QString& caption, const QString& text, const QString& details);

// The model's failures, shown as error boxes over the active window.
class TErrorBox : public IErrorReporter {
  public:
    void ShowError(std::u16string_view caption, std::u16string_view text) override;
};

QString ToQString(std::u16string_view text);
