#include "screen_common/device_naming_dialog.h"

#include <QInputDialog>
#include <QStringList>

#include "screen_common/error_box.h"

std::optional<std::u16string> AskDeviceName(QWidget* parent, const sDeviceNaming& naming) {
    QStringList names{ToQString(naming.Proposed)};
    for (const std::u16string& known : naming.Known)
        if (known != naming.Proposed)
            names.append(ToQString(known));
    bool accepted = false;
    const QString name = QInputDialog::getItem(parent, QStringLiteral("Архив"), QStringLiteral("Устройство:"), names,
                                               0, true, &accepted);
    if (!accepted)
        return std::nullopt;
    return name.toStdU16String();
}
