#include "shell/port_list.h"

#include <QSerialPortInfo>

#include "shell/port_description.h"

QList<sPortEntry> MachinePorts() {
    QList<sPortEntry> ports;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        ports.append({info.portName(), PortDescription(info.portName(), info.description())});
    }
    return ports;
}

QList<sPortEntry> ExtraPorts(const QString& colonSeparatedPaths) {
    QList<sPortEntry> ports;
    for (const QString& path : colonSeparatedPaths.split(u':', Qt::SkipEmptyParts)) {
        ports.append({path, QString()});
    }
    return ports;
}

QList<sPortEntry> AvailablePorts(const PortSource& machine) {
    QList<sPortEntry> ports = machine();
    ports.append(ExtraPorts(qEnvironmentVariable(ExtraPortsVariable)));
    return ports;
}

QStringList PortListEntries(const QList<sPortEntry>& ports) {
    if (ports.isEmpty()) {
        return {NoPortEntry};
    }
    QStringList entries;
    for (const sPortEntry& port : ports) {
        entries.append(u'(' + port.Name + u')' + port.Description);
    }
    return entries;
}

QString PortNameOfEntry(const QString& entry) {
    const qsizetype closing = entry.indexOf(u')');
    if (closing < 1) {
        return {};
    }
    return entry.mid(1, closing - 1);
}
