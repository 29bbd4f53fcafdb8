#pragma once

// Stable names of serial adapters. udev gives a USB adapter a name under
// /dev/serial/by-id/ built from its vendor, model and serial number; the name follows the
// adapter when it is plugged in again and comes back as another ttyUSBn.

#include <string>

inline constexpr const char* StablePortDirectory = "/dev/serial/by-id";

// The name in `directory` that leads to the same device as `devicePath` ("/dev/ttyUSB0",
// or a name as the port list gives it, "ttyUSB0"), or empty when there is none. A path
// that is itself in `directory` is its own stable name.
std::string StablePortName(const std::string& devicePath, const std::string& directory = StablePortDirectory);
