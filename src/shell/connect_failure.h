#pragma once

#include <QString>

#include <string>
#include <vector>

#include "port_doctor/port_doctor.h"

// The port doctor's findings as the connection panel shows them under its error message:
// one paragraph a finding, "[мешает]" (keeps the port from opening) or "[совет]" before
// its text, then the fix indented, a command a line. Empty for no findings.
QString PortFindingsText(const std::vector<PortFinding>& findings);

class TMBus;

// What the box "Ошибка установки соединения" shows under its text for the result of the
// probe `link` made last: the system's reason for a port that would not open, then what the
// port doctor finds in its way (result 1 only: a probe that reached the port needs no
// doctor); for a probe that reached the line, what to change: echo handling when the
// request came back as its own answer, the device search when nothing answered.
QString ConnectFailureDetails(const TMBus& link, int result, const std::string& portName);
