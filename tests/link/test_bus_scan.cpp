// Finding devices on a bus: several simulated devices on one pseudo-terminal, each at its
// own address, answering only a client at their line speed and stop bits; and the same
// through a MODBUS TCP gateway that answers for the units it does not have.
#include <thread>

#include "link/bus_scan.h"
#include "link_fixture.h"
#include "support/hostile_gateway.h"

namespace {

using Framing = DeviceSimulator::Framing;

// The plan's positions, as the connection panel offers them.
constexpr int32_t Speed9600 = 2;
constexpr int32_t Speed19200 = 3;
constexpr int32_t Speed115200 = 6;
constexpr int32_t NoParity = 0;
constexpr int32_t OneStopBit = 0;
constexpr int32_t TwoStopBits = 1;
const std::vector<int32_t> DeviceAddresses = {2, 9, 20};

std::vector<int32_t> AddressesUpTo(int32_t last) {
    std::vector<int32_t> addresses;
    for (int32_t address = 1; address <= last; ++address)
        addresses.push_back(address);
    return addresses;
}

class BusScan : public testing::Test {
  protected:
    // Devices at DeviceAddresses on one line of 19,200 bit/s, 2 stop bits.
    void StartBus(bool echo = false) {
        Sim = std::make_unique<DeviceSimulator>(Image(), DeviceAddresses[0]);
        for (size_t i = 1; i < DeviceAddresses.size(); ++i)
            Sim->AddDevice(DeviceAddresses[i], Bytes(ImageSize, static_cast<uint8_t>(i)));
        Sim->SetLineSettings(19200, 2);
        Sim->SetEcho(echo);
        std::string error;
        ASSERT_TRUE(Sim->Start(&error)) << error;
    }

    // Addresses 1..20 at two speeds and both stop bits: one of the four settings is the line's.
    sScanPlan Plan() const {
        sScanPlan plan = DefaultScanPlan(Sim->PortPath());
        plan.Addresses = AddressesUpTo(20);
        plan.SpeedIndices = {Speed9600, Speed19200};
        plan.StopBitsIndices = {OneStopBit, TwoStopBits};
        return plan;
    }

    static std::vector<int32_t> AddressesOf(const std::vector<sFoundDevice>& found) {
        std::vector<int32_t> addresses;
        for (const sFoundDevice& device : found)
            addresses.push_back(device.Address);
        return addresses;
    }

    std::unique_ptr<DeviceSimulator> Sim;
    RecordingProgress Progress;
    TMBus Bus;
};

// Exactly the devices there are, at the line's settings, also on a line that hears every
// request back first (echo noticed, never taken for a device).
TEST_F(BusScan, FindsExactlyTheDevicesOnTheBus) {
    for (bool echo : {false, true}) {
        StartBus(echo);
        Progress.Events.clear();
        std::vector<int32_t> heard;
        const sScanOutcome outcome =
            ScanBus(Bus, Plan(), &Progress, ScanText,
                    [&heard](const sFoundDevice& device) { heard.push_back(device.Address); });
        ASSERT_EQ(outcome.Result, ResultOk) << Bus.LastPortError();
        EXPECT_FALSE(outcome.Cancelled);
        EXPECT_EQ(AddressesOf(outcome.Found), DeviceAddresses) << "echo " << echo;
        EXPECT_EQ(heard, DeviceAddresses);
        for (const sFoundDevice& device : outcome.Found) {
            EXPECT_EQ(device.SpeedIndex, Speed19200);
            EXPECT_EQ(device.ParityIndex, NoParity);
            EXPECT_EQ(device.StopBitsIndex, TwoStopBits);
            EXPECT_FALSE(device.OverNetwork);
            EXPECT_EQ(device.EchoNoticed, echo);
        }
        // Each device answered its probe once: at the settings of the line, and no more
        // after it was found.
        EXPECT_EQ(Sim->GetStats().Probes, DeviceAddresses.size());
        EXPECT_EQ(outcome.Probes, 4 * 20);
        EXPECT_EQ(Progress.Events, (std::vector<std::u16string>{u"show Поиск устройства", u"close"}));
        EXPECT_TRUE(PortIsFree(Sim->PortPath()));
    }
}

// A device answers nobody whose speed or stop bits are not its own: a pseudo-terminal
// carries both between its sides (not parity, which it clears: no row for it).
TEST_F(BusScan, DeviceStaysSilentAtOtherSpeedOrStopBits) {
    StartBus();
    struct Case {
        int32_t Speed, StopBits;
        int Result;
    };
    const Case cases[] = {
        {Speed9600, TwoStopBits, ResultReceiveError},
        {Speed115200, TwoStopBits, ResultReceiveError},
        {Speed19200, OneStopBit, ResultReceiveError},
        {Speed19200, TwoStopBits, ResultOk},
    };
    for (const Case& c : cases) {
        Sim->ResetStats();
        EXPECT_EQ(
            Bus.Connect(Sim->PortPath(), LineAtPanelPositions(c.Speed, NoParity, c.StopBits).value(), 9),
            c.Result)
            << c.Speed << " " << c.StopBits;
        EXPECT_EQ(Sim->GetStats().Transactions, c.Result == ResultOk ? 1u : 0u);
    }
}

// Through a gateway the addresses are tried once, and its exception answers for units it
// does not have (0x0A, 0x0B) are no devices.
TEST_F(BusScan, GatewayExceptionsAreNoDevices) {
    for (uint8_t code : {uint8_t{0x0A}, uint8_t{0x0B}}) {
        Sim = std::make_unique<DeviceSimulator>(Image(), 3);
        Sim->AddDevice(7, Image());
        Sim->SetGatewayException(code);
        std::string error;
        ASSERT_TRUE(Sim->Listen(0, Framing::ModbusTcp, &error)) << error;
        sScanPlan plan = DefaultScanPlan(Sim->PortPath());
        plan.Addresses = AddressesUpTo(10);
        const sScanOutcome outcome = ScanBus(Bus, plan, nullptr, ScanText);
        ASSERT_EQ(outcome.Result, ResultOk) << Bus.LastPortError();
        EXPECT_EQ(AddressesOf(outcome.Found), (std::vector<int32_t>{3, 7})) << int{code};
        EXPECT_EQ(outcome.Probes, 10);
        for (const sFoundDevice& device : outcome.Found)
            EXPECT_TRUE(device.OverNetwork);
    }
}

// The operator's cancel ends the scan between probes; a scan for the first device ends
// with it; a port that will not open ends it with 1.
TEST_F(BusScan, EndsOnCancelAtTheFirstDeviceOrWhenThePortWillNotOpen) {
    StartBus();
    sScanPlan plan = Plan();
    plan.SpeedIndices = {Speed19200};
    plan.StopBitsIndices = {TwoStopBits};
    Progress.CancelWhileChunk = 4; // pressed while the fifth address is probed
    sScanOutcome outcome = ScanBus(Bus, plan, &Progress, ScanText);
    EXPECT_TRUE(outcome.Cancelled);
    EXPECT_EQ(outcome.Result, ResultOk);
    EXPECT_EQ(outcome.Probes, 5);
    EXPECT_EQ(AddressesOf(outcome.Found), (std::vector<int32_t>{2}));
    EXPECT_EQ(Progress.Events.back(), u"close");
    EXPECT_TRUE(PortIsFree(Sim->PortPath()));

    Progress.CancelWhileChunk = -1;
    plan.StopAtFirst = true;
    outcome = ScanBus(Bus, plan, &Progress, ScanText);
    EXPECT_FALSE(outcome.Cancelled);
    EXPECT_EQ(AddressesOf(outcome.Found), (std::vector<int32_t>{2}));
    EXPECT_EQ(outcome.Probes, 2);

    plan.PortName = "/dev/no-such-port";
    outcome = ScanBus(Bus, plan, &Progress, ScanText);
    EXPECT_EQ(outcome.Result, ResultOpenError);
    EXPECT_NE(Bus.LastPortError().find("/dev/no-such-port"), std::string::npos);
}

// A display that takes its time over each turn it is given, as a busy screen may.
class SlowDisplay : public RecordingProgress {
  public:
    void ProcessEvents() override {
        RecordingProgress::ProcessEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
};

// A device whose good answer comes after its probe's wait is found all the same: when it
// comes before the next probe goes out, and when it takes up the next probe's wait (that
// probe is then asked again). Unit 3 answers 300 ms after its probe, 200 ms are waited:
// 100 ms either way for a busy machine.
TEST_F(BusScan, GoodAnswerAfterTheWaitStillFindsTheDevice) {
    struct Case {
        const char* Name;
        bool SlowTurns; // the late answer comes while the display has its turn
    };
    for (const Case c : {Case{"in the next probe's wait", false}, Case{"before the next probe", true}}) {
        HostileGateway::sPlan gatewayPlan;
        gatewayPlan.Over = HostileGateway::Framing::Rtu;
        gatewayPlan.Units = {3, 7};
        gatewayPlan.SlowUnit = 3;
        gatewayPlan.SlowBy = std::chrono::milliseconds(300);
        HostileGateway gateway(gatewayPlan);
        ASSERT_TRUE(gateway.Start());
        sScanPlan plan = DefaultScanPlan(gateway.Entry());
        plan.Addresses = AddressesUpTo(7);
        plan.Allowance = std::chrono::milliseconds(200);
        SlowDisplay slow;
        std::vector<int32_t> heard;
        const sScanOutcome outcome =
            ScanBus(Bus, plan, c.SlowTurns ? &slow : nullptr, ScanText,
                    [&heard](const sFoundDevice& device) { heard.push_back(device.Address); });
        ASSERT_EQ(outcome.Result, ResultOk) << c.Name << ": " << Bus.LastPortError();
        EXPECT_EQ(AddressesOf(outcome.Found), (std::vector<int32_t>{3, 7})) << c.Name;
        EXPECT_EQ(heard, (std::vector<int32_t>{3, 7})) << c.Name;
        EXPECT_TRUE(outcome.Found.front().OverNetwork) << c.Name;
        // A silent address is said with the wait the scan gave it, not the entry's time-out.
        const sPortFault& silent = Bus.LastPortFault();
        EXPECT_EQ(silent.What, sPortFault::Kind::NoAnswerWithin) << c.Name;
        EXPECT_EQ(silent.Where, gateway.Entry()) << c.Name;
        EXPECT_EQ(silent.Waited, std::chrono::milliseconds(200)) << c.Name;
        EXPECT_EQ(Bus.LastPortError(), gateway.Entry() + ": no answer within 200 ms") << c.Name;
    }
}

// The link's interrupt (Ctrl-C in the command-line tool) ends a probe's wait.
TEST_F(BusScan, InterruptEndsTheScanWithinAProbe) {
    StartBus();
    sScanPlan plan = Plan();
    plan.Allowance = std::chrono::milliseconds(60'000); // a probe of an absent address would wait a minute
    TLinkInterrupt interrupt;
    Bus.SetInterrupt(&interrupt);
    std::thread operator_([&interrupt] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        interrupt.Raise();
    });
    const sScanOutcome outcome = ScanBus(Bus, plan, &Progress, ScanText);
    operator_.join();
    EXPECT_TRUE(outcome.Cancelled);
    EXPECT_EQ(outcome.Probes, 1);
    EXPECT_TRUE(PortIsFree(Sim->PortPath()));
}

} // namespace
