#include "shell/recent_entries.h"

#include <QSettings>

#include "link/network_entry.h"

namespace {

const QString SettingsOrganization = QStringLiteral("tavrenix");
const QString SettingsApplication = QStringLiteral("tavrenix");
const QString RecentEntriesKey = QStringLiteral("connection/recentNetworkEntries");

QSettings UserSettings() {
    return QSettings(SettingsOrganization, SettingsApplication);
}

} // namespace

QStringList RecentNetworkEntries() {
    QStringList entries = UserSettings().value(RecentEntriesKey).toStringList();
    // A hand-edited file is taken only as far as it names gateways.
    entries.removeIf([](const QString& entry) { return !IsNetworkEntry(entry.toStdString()); });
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
    entries.removeAll(spelled);
    entries.prepend(spelled);
    UserSettings().setValue(RecentEntriesKey, entries.mid(0, MaxRecentNetworkEntries));
}
