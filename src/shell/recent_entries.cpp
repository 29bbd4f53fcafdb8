/*
 * Keeps a most-recent-first list of network entries in the user's settings, filtered on every read
 * and rewritten whole when an entry is remembered.
 */
#include "shell/recent_entries.h"

#include "link/network_entry.h"
#include "screen_common/user_settings.h"

namespace {

const QString RecentEntriesKey = QStringLiteral("connection/recentNetworkEntries");

} // namespace

QStringList RecentNetworkEntries() {
    QStringList entries = UserSettings().value(RecentEntriesKey).toStringList();
    // A hand-edited file is taken only as far as it names gateways.
    entries.removeIf([](const QString& entry) { return !IsNetworkEntry(entry.toStdString()); });
    // Cut after the filter, so rejected entries take up no places.
    return entries.mid(0, MaxRecentNetworkEntries);
}

void RememberNetworkEntry(const QString& portName) {
    sNetworkEntry entry;
    std::string error;
    if (!ParseNetworkEntry(portName.toStdString(), entry, error)) {
        return;
    }
    const QString spelled = QString::fromStdString(NetworkEntryText(entry));
    QStringList entries = RecentNetworkEntries();
    // A known entry moves to the front: A, B, C becomes C, A, B.
    entries.removeAll(spelled);
    entries.prepend(spelled);
    // A full list of 8 plus a new entry makes 9; the last is dropped.
    UserSettings().setValue(RecentEntriesKey, entries.mid(0, MaxRecentNetworkEntries));
}
