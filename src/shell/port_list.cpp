/*
 * Gathers the ports on offer and converts between them and the texts of the list. AvailablePorts
 * joins the machine's ports, those named in an environment variable and the remembered network
 * entries, in that order. PortListEntries writes each name in brackets with the description after
 * it, and PortNameOfEntry relies on exactly that format, so the two must change together.
 */
#include "shell/port_list.h"

#include "link/network_entry.h"
#include "port_doctor/serial_devices.h"
#include "shell/port_description.h"
#include "shell/recent_entries.h"

namespace {

// What the adapter calls itself ("FT232R USB UART"); empty for a built-in port.
QString SystemDescription(const SystemFiles& files, const std::string& name) {
    const std::optional<SerialDevice> device = ReadSerialDevice(files, name);
    if (!device || !device->Usb) {
        return {};
    }
    return QString::fromStdString(device->Usb->Product);
}

} // namespace

QList<sPortEntry> MachinePorts() {
    return MachinePorts(SystemFiles());
}

QList<sPortEntry> MachinePorts(const SystemFiles& files) {
    const std::string stableDirectory = files.At(StablePortDirectory).string();
    QList<sPortEntry> ports;
    for (const std::string& name : MachineSerialPorts(files)) {
        const QString portName = QString::fromStdString(name);
        ports.append({portName, PortDescription(portName, SystemDescription(files, name), stableDirectory)});
    }
    return ports;
}

QList<sPortEntry> ExtraPorts(const QString& portList) {
    QList<sPortEntry> ports;
    for (const std::string& name : SplitPortList(portList.toStdString())) {
        ports.append({QString::fromStdString(name), QString()});
    }
    return ports;
}

QList<sPortEntry> AvailablePorts(const PortSource& machine) {
    QList<sPortEntry> ports = machine();
    ports.append(ExtraPorts(qEnvironmentVariable(ExtraPortsVariable)));
    for (const QString& entry : RecentNetworkEntries()) {
        // A remembered entry that the variable already names is not added a second time.
        const bool listed = std::any_of(ports.cbegin(), ports.cend(),
                                        [&entry](const sPortEntry& port) { return port.Name == entry; });
        if (!listed) {
            ports.append({entry, QString()});
        }
    }
    return ports;
}

QStringList PortListEntries(const QList<sPortEntry>& ports) {
    // The placeholder appears only when there is no port at all, so it never stands beside a real
    // one.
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
    // The first closing bracket ends the name: in "(COM3)USB (A)" it is at 5, so four characters
    // from position 1 give "COM3". Without one the index is -1 and the name is empty.
    const qsizetype closing = entry.indexOf(u')');
    if (closing < 1) {
        return {};
    }
    return entry.mid(1, closing - 1);
}

QString PortNameOfText(const QString& text, const QStringList& entries) {
    // Only an exact match is unpacked as an entry; an entry edited by even one character counts as
    // typed text and keeps its brackets.
    if (entries.contains(text)) {
        return PortNameOfEntry(text);
    }
    return text.trimmed();
}
