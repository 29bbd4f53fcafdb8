#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

// A serial port as the connection panel lists it.
struct sPortEntry {
    QString Name; // "ttyUSB0", or an absolute path such as /dev/pts/3
    QString Description;
};

using PortSource = std::function<QList<sPortEntry>()>;

// The single entry of an empty list.
inline const QString NoPortEntry = QStringLiteral("Выберите COM порт");
// Names ports that the system's list cannot see (a simulator's pseudo-terminal, a socat
// link): absolute paths separated by colons.
inline constexpr const char* ExtraPortsVariable = "TAVRENIX_PORTS";

// The machine's serial ports in the order the system reports them, each described by its
// stable name where it has one (port_description.h).
QList<sPortEntry> MachinePorts();
// The ports named by a value of ExtraPortsVariable, in its order; empty pieces are skipped.
QList<sPortEntry> ExtraPorts(const QString& colonSeparatedPaths);
// The ports of `machine` followed by those the environment names.
QList<sPortEntry> AvailablePorts(const PortSource& machine);

// "(" + name + ")" + description for each port; with none, NoPortEntry alone.
QStringList PortListEntries(const QList<sPortEntry>& ports);
// The text from the entry's second character up to its first ")"; empty when there is none.
QString PortNameOfEntry(const QString& entry);
