#pragma once

#include <QString>

#include <string>

#include "link/port_names.h"

// What the port list shows after a port's name: the adapter's stable name (the file name
// under /dev/serial/by-id, built from vendor, model and serial number, the same in every
// USB socket) where udev gives one, so that two adapters of one kind can be told apart;
// otherwise the system's description.
QString PortDescription(const QString& portName, const QString& systemDescription,
                        const std::string& stableDirectory = StablePortDirectory);
