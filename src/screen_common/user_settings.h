#pragma once

#include <QSettings>

// The user's settings of the program (the remembered gateways, the archive), in the one
// file every part of the program keeps them in.
inline QSettings UserSettings() {
    return QSettings(QStringLiteral("tavrenix"), QStringLiteral("tavrenix"));
}
