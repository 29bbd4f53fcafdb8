#pragma once

// The reasons a port or a gateway connection fails for come from the system in English
// ("Permission denied", "the port went away: hang-up"). The operator reads the common ones
// in Russian first; the system's own words stay after them, for a search or a support
// request:
//   "/dev/ttyUSB0: open: Permission denied"
//     -> "Нет прав доступа к порту (/dev/ttyUSB0: open: Permission denied)"
// The screens and tavrenix-cli both show the link's reasons through this one mapping, by way
// of port_fault_text.h.

#include <string>
#include <string_view>

// `reason` with the Russian for its cause before it; unchanged when it is empty, its cause
// is not one of the common ones, or it was said in Russian already.
std::string ReasonInRussian(std::string_view reason);
