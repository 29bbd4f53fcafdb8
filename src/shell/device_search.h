#pragma once

#include <string>

#include "link/bus_scan.h"

// The bus scan of the connection panel's "Найти устройство": every address at every speed
// and both stop bits, with the parity the panel shows (a parity mismatch garbles every
// frame at once, so an engineer rarely has it wrong), until the first device answers.
// The panel's own setting comes first, then the other stop bits at its speed, then the
// other speeds from the fastest down, whose sweeps cost the least.
sScanPlan PanelScanPlan(const std::string& portName, int speedIndex, int parityIndex, int stopBitsIndex);
