#pragma once

// A terminal's exclusive mode (TIOCEXCL), which a program sets on the port it opens so that
// no second program opens it meanwhile. A program killed before it cleared it leaves the
// mode on the terminal for as long as the terminal stays open elsewhere (the master side
// of a pseudo-terminal, a socat link): every later open but root's then fails with
// "Device or resource busy".

#include <string>

enum class ExclusiveMode {
    Off,
    On,
    Unknown, // the node could not be asked: no rights to it, or no terminal
};

// Opens the terminal without changing its settings and asks. A user other than root is
// refused by a terminal in exclusive mode: that refusal says it as well.
ExclusiveMode ReadExclusiveMode(const std::string& node);

// Clears the mode (TIOCNXCL): only root can open a terminal left in it. False with `error`
// naming the node and the system's reason.
bool ReleaseExclusiveMode(const std::string& node, std::string& error);
