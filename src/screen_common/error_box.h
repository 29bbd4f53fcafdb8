#pragma once

#include <QString>

#include <string_view>

#include "model/reporter.h"

class QWidget;

// Modal error box: error icon, kept on top, single OK.
void ShowErrorBox(QWidget* parent, const QString& caption, const QString& text);
// The same with a second line under the text, such as the system's reason; none when empty.
void ShowErrorBox(QWidget* parent, const QString& caption, const QString& text, const QString& details);

// An information box, kept on top, single OK: what the operator should know that is no
// failure (a read he cancelled).
void ShowInformationBox(QWidget* parent, const QString& caption, const QString& text);

// The box of a read that can go on from where it stopped: ContinueReadText beside the
// acknowledgement, the icon `icon` (QMessageBox::Icon). True when the operator chose to
// continue.
bool ShowBoxOfferingToContinue(QWidget* parent, int icon, const QString& caption, const QString& text);

// Once the program is being ended (a terminating signal) no further box is shown: a box
// opened then would hold the end up with nobody to answer it. The boxes return at once,
// as if acknowledged.
void StopShowingBoxes();

// The model's failures, shown as error boxes over the active window.
class TErrorBox : public IErrorReporter {
  public:
    void ShowError(std::u16string_view caption, std::u16string_view text) override;
};

QString ToQString(std::u16string_view text);
