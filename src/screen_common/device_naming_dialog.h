#pragma once

#include <optional>
#include <string>

#include "screen_common/archive_keeper.h"

class QWidget;

// Asks the name the device's images are archived under, offering the proposed name and
// the devices the archive knows; nothing when the operator declines.
std::optional<std::u16string> AskDeviceName(QWidget* parent, const sDeviceNaming& naming);
