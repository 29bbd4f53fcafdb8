#pragma once

// "Busy" alone does not tell the operator which program to close. Finding out who holds a
// port means reading every process's open files and the terminal's modes, which is the port
// doctor's job, above the link: a program hands the doctor's answer to the link here, once
// at start-up, and the serial port adds it to the reason of an open refused as busy.

#include <string>

// What keeps the port at `path` busy, in words for the operator; empty when nothing is found.
using BusyPortCauseFinder = std::string (*)(const std::string& path);

// Set before any port is opened; nullptr takes the finder away again.
void SetBusyPortCauseFinder(BusyPortCauseFinder finder);
// What the finder says of `path`; empty without a finder.
std::string FindBusyPortCause(const std::string& path);
