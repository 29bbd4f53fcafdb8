/*
 * Prefers the last path component of the stable name to the system's description.
 */
#include "shell/port_description.h"

QString PortDescription(const QString& portName, const QString& systemDescription,
                        const std::string& stableDirectory) {
    const std::string stable = StablePortName(portName.toStdString(), stableDirectory);
    if (stable.empty()) {
        return systemDescription;
    }
    // Without a slash, npos + 1 wraps to 0 and the whole name is kept.
    return QString::fromStdString(stable.substr(stable.find_last_of('/') + 1));
}
