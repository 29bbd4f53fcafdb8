/*
 * Starts from DefaultScanPlan and replaces only the stopping rule and the speed, parity and stop
 * bit lists, whose order is the search order.
 */
#include "shell/device_search.h"

#include "link/line_settings.h"

namespace {

constexpr int OneStopBitIndex = 0;
constexpr int TwoStopBitsIndex = 1;

} // namespace

sScanPlan PanelScanPlan(const std::string& portName, int speedIndex, int parityIndex, int stopBitsIndex) {
    sScanPlan plan = DefaultScanPlan(portName);
    plan.StopAtFirst = true;
    plan.SpeedIndices = {speedIndex};
    // With four speeds and speedIndex 2 the list becomes 2, 3, 1, 0, without a repeat.
    for (int speed = static_cast<int>(SpeedTable.size()) - 1; speed >= 0; --speed) {
        if (speed != speedIndex) {
            plan.SpeedIndices.push_back(speed);
        }
    }
    plan.ParityIndices = {parityIndex};
    plan.StopBitsIndices = {stopBitsIndex,
                            stopBitsIndex == OneStopBitIndex ? TwoStopBitsIndex : OneStopBitIndex};
    return plan;
}
