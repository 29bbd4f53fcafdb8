#pragma once

#include <QString>
#include <QStringList>

// The network entries the operator connected through last, kept between runs in the
// user's settings (~/.config/tavrenix/tavrenix.conf), so that a gateway typed once is
// picked from the port list afterwards.

inline constexpr int MaxRecentNetworkEntries = 8;

// The entries, the one used last first.
QStringList RecentNetworkEntries();
// Puts `portName` first among the entries when it is a well-formed network entry, in the
// link's own spelling so that one gateway is kept once; anything else is not kept.
void RememberNetworkEntry(const QString& portName);
