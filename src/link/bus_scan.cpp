/*
 * Looks for devices on a bus by probing the plan's addresses at one line setting after another.
 * ScanBus opens the port for a setting, probes the addresses not yet found, and closes the port
 * before the next setting. An answer may come after its probe's wait, so the bus is also asked for
 * late answers after each probe and at the end of a finished pass. The outcome keeps the devices
 * found so far when a cancel, a lost port or a failed opening ends the scan early.
 */
#include "bus_scan.h"

#include "network_entry.h"

namespace {

struct sLineChoice {
    int32_t Speed, Parity, StopBits;
};

// Speeds outermost, as an engineer tries them by hand; over a network, one pass.
std::vector<sLineChoice> LineChoices(const sScanPlan& plan, bool network) {
    std::vector<sLineChoice> choices;
    for (int32_t speed : plan.SpeedIndices) {
        for (int32_t parity : plan.ParityIndices) {
            for (int32_t stopBits : plan.StopBitsIndices) {
                choices.push_back({speed, parity, stopBits});
                // The first combination is enough here, as the loop would only repeat the same
                // network pass. If one of the three lists is empty there is no choice at all, and
                // ScanBus opens no port.
                if (network)
                    return choices;
            }
        }
    }
    return choices;
}

bool WasFound(const std::vector<sFoundDevice>& found, int32_t address) {
    for (const sFoundDevice& device : found) {
        if (device.Address == address)
            return true;
    }
    return false;
}

// Lets the operator act and moves the gauge; false when a cancel was asked for.
bool ContinueScan(IProgress* progress, int64_t done, int64_t total) {
    if (progress == nullptr)
        return true;
    // Events are handled first, so a cancel pressed since the last probe is seen by the check
    // below.
    progress->ProcessEvents();
    // The caller passes the count before the current probe: 50 of 200 gives 25, and the first
    // probe shows 0. The total is not zero here, since the call comes from within the address
    // loop.
    progress->SetPercent(static_cast<int>(done * 100 / total));
    return !progress->CancelRequested();
}

} // namespace

sScanPlan DefaultScanPlan(const std::string& portName) {
    sScanPlan plan;
    plan.PortName = portName;
    for (int32_t address = MinScanAddress; address <= MaxScanAddress; ++address)
        plan.Addresses.push_back(address);
    for (size_t speed = 0; speed < SpeedTable.size(); ++speed)
        plan.SpeedIndices.push_back(static_cast<int32_t>(speed));
    // These are positions in the panel's lists, like the speed indices, not parity or stop bit
    // values.
    plan.ParityIndices = {0};
    plan.StopBitsIndices = {1};
    return plan;
}

sScanOutcome ScanBus(TMBus& bus, const sScanPlan& plan, IProgress* progress, std::u16string_view progressText,
                     const std::function<void(const sFoundDevice&)>& found) {
    sScanOutcome outcome;
    const bool network = IsNetworkEntry(plan.PortName);
    // An allowance of zero or less picks the default for the kind of link.
    const std::chrono::milliseconds allowance = plan.Allowance.count() > 0 ? plan.Allowance
                                                : network                  ? NetworkScanAllowance
                                                                           : SerialScanAllowance;
    const std::vector<sLineChoice> choices = LineChoices(plan, network);
    // Counts each address at each setting, 20 for 2 settings and 10 addresses. Addresses skipped
    // as already found still advance the count, so the gauge keeps its pace.
    const int64_t total = static_cast<int64_t>(choices.size() * plan.Addresses.size());
    if (progress != nullptr)
        progress->Show(progressText);
    int64_t done = 0;
    bool stop = false;
    for (const sLineChoice& line : choices) {
        // A position the panel does not have is refused as a speed the link does not know.
        const sLineSettings unknown{.BitsPerSecond = 0};
        outcome.Result = bus.OpenPort(
            plan.PortName, LineAtPanelPositions(line.Speed, line.Parity, line.StopBits).value_or(unknown));
        // A port that fails to open ends the whole scan, not just this setting; the result tells
        // why, and the progress window is still closed below.
        if (outcome.Result != ResultOk)
            break;
        // A device whose answer came after its probe's wait is found all the same.
        const auto takeLateAnswer = [&] {
            const std::optional<int32_t> late = bus.LateProbeAnswer();
            if (!late || WasFound(outcome.Found, *late))
                return;
            outcome.Found.push_back(
                {*late, line.Speed, line.Parity, line.StopBits, network, bus.LateProbeAnswerEchoed()});
            if (found)
                found(outcome.Found.back());
            // Keeps a stop already asked for.
            stop = stop || plan.StopAtFirst;
        };
        for (int32_t address : plan.Addresses) {
            if (WasFound(outcome.Found, address)) {
                ++done;
                continue;
            }
            // Asked before the probe, so a cancel sends nothing more to the bus.
            if (!ContinueScan(progress, done++, total)) {
                outcome.Cancelled = stop = true;
                break;
            }
            const LinkFault fault = bus.ProbeOpenPort(address, plan.Echo, allowance);
            ++outcome.Probes;
            takeLateAnswer();
            if (stop)
                break;
            // Any fault not named below, such as silence, just leads on to the next address.
            if (fault == LinkFault::None) {
                outcome.Found.push_back(
                    {address, line.Speed, line.Parity, line.StopBits, network, bus.LastProbeNoticedEcho()});
                if (found)
                    found(outcome.Found.back());
                stop = plan.StopAtFirst;
            } else if (fault == LinkFault::Cancelled) {
                outcome.Cancelled = stop = true;
            } else if (fault == LinkFault::PortLost) {
                outcome.Result = ResultPortLost;
                stop = true;
            }
            if (stop)
                break;
        }
        // The last probe has no later one after which its late answer could be collected, so it
        // gets this extra look before the port closes. A scan already stopped skips it.
        if (!stop) {
            bus.EndProbes();
            takeLateAnswer();
        }
        bus.ClosePort();
        // Tested after closing, so the port is closed however the address loop ended, and a device
        // found by the last look can stop the scan too.
        if (stop)
            break;
    }
    if (progress != nullptr)
        progress->Close();
    return outcome;
}
