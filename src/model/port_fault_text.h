#pragma once

// The line the operator reads under a result's message of why the port, the connection or
// an exchange failed, made of what the link knows (link/port_fault.h). The error box, the
// connect failure, the main screen's status and tavrenix-cli all show it through here.

#include <string>

#include "link/port_fault.h"

class TMBus;

// In Russian where the cause is a common one, the system's and the link's own words kept
// after it; empty for a fault of kind None.
std::string PortFaultText(const sPortFault& fault);
// The words of the link's last operation (TMBus::LastPortFault).
std::string PortFaultText(const TMBus& link);

// "пришёл 1 байт", "пришло 3 байта", "пришло 12 байт": the verb and the noun agree with the
// number.
std::string CameBytes(size_t count);
