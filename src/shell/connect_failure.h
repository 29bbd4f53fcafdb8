#pragma once

#include <QString>

#include <string>
#include <vector>

#include "link/port_doctor.h"

// The port doctor's findings as the connection panel shows them under its error message:
// one paragraph a finding, "[мешает]" (keeps the port from opening) or "[совет]" before
// its text, then the fix indented, a command a line. Empty for no findings.
QString PortFindingsText(const std::vector<PortFinding>& findings);

// What the box "Ошибка установки соединения" shows under its text for the probe's result:
// the system's reason for a port that would not open, then what the port doctor finds in
// its way (result 1 only: a probe that reached the port needs no doctor).
QString ConnectFailureDetails(int result, const std::string& portName, const std::string& portError);
