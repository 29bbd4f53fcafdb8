#pragma once

#include <QDialog>

#include <optional>
#include <string>

#include "screen_common/archive_keeper.h"

class QComboBox;
class QLabel;
class QPushButton;

// The dialog that names a device the first time a connection's image goes to the archive:
// an editable list holding the name proposed first and then the devices the archive knows,
// the device the archive recognises the image as, when it does, OK and "Не добавлять в
// архив". Sized for a finger, as the screens are.
class TDeviceNamingDialog : public QDialog {
    Q_OBJECT

  public:
    TDeviceNamingDialog(const sDeviceNaming& naming, QWidget* parent = nullptr);

    // The name as typed or chosen.
    QString Name() const;

  private:
    void EnableAdding();

    QComboBox* NameBox;
    QLabel* RecognisedLabel;
    QPushButton* AddButton;
};

// Asks the name the device's images are archived under, offering the proposed name and
// the devices the archive knows; nothing when the operator declines.
std::optional<std::u16string> AskDeviceName(QWidget* parent, const sDeviceNaming& naming);

// "Архив узнаёт это устройство: «…»", the devices named as the archive knows them; empty
// when it recognises none.
QString RecognisedDeviceText(const sDeviceNaming& naming);
