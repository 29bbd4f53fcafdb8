#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class SystemFiles;

// A port as the connection panel lists it.
struct sPortEntry {
    QString Name; // "ttyUSB0", an absolute path such as /dev/pts/3, or a network entry
    QString Description;
};

using PortSource = std::function<QList<sPortEntry>()>;

// The single entry of an empty list.
inline const QString NoPortEntry = QStringLiteral("Выберите COM порт");
// Names ports that the system's list cannot see (a simulator's pseudo-terminal, a socat
// link, a network gateway): absolute paths and network entries separated by colons, a
// network entry running whole up to the colon after its port and time-out
// ("/dev/pts/3:tcp://10.0.0.5:4001:mbtcp://gw.plant:502?timeout=2000").
inline constexpr const char* ExtraPortsVariable = "TAVRENIX_PORTS";

// The machine's serial ports as the port doctor finds them (serial_devices.h), by name,
// each described by its stable name where it has one (port_description.h), else by what
// the adapter calls itself.
QList<sPortEntry> MachinePorts();
// The same for the machine whose files `files` reads (a small fake one in the tests).
QList<sPortEntry> MachinePorts(const SystemFiles& files);
// The ports named by a value of ExtraPortsVariable, in its order; empty pieces are skipped.
QList<sPortEntry> ExtraPorts(const QString& portList);
// The ports of `machine`, then those the environment names, then the network entries used
// last (recent_entries.h) that are not listed already.
QList<sPortEntry> AvailablePorts(const PortSource& machine);

// "(" + name + ")" + description for each port; with none, NoPortEntry alone.
QStringList PortListEntries(const QList<sPortEntry>& ports);
// The text from the entry's second character up to its first ")"; empty when there is none.
QString PortNameOfEntry(const QString& entry);
// The port the list's text names: the name of the entry of `entries` it is, or the text
// itself, trimmed, when the operator typed a port ("tcp://10.0.0.5:4001", "/dev/ttyV0")
// instead of picking one. Only a whole entry counts as one: an entry typed over in part
// ("(/dev/pts/6)tcp://10.0.0.5:4001") names what it says, brackets and all, not the port
// it started as.
QString PortNameOfText(const QString& text, const QStringList& entries);
