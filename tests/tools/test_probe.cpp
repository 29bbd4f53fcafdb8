// tavrenix-cli probe, run as a user runs it, against the simulator on a pseudo-terminal.
#include <gtest/gtest.h>

#include "device_simulator.h"
#include "program_run.h"

namespace {

// Runs the probe command as a separate process against an in-process simulated device and checks
// exit status, output streams and the line settings the device saw. The fixture starts a device at
// address 1 before each test, and a test reads the port path from it for the command line. Status
// 0 goes with the success text on standard output, 1 with a device or port error, 2 with refused
// arguments.
constexpr const char* Success = "Операция успешно завершена\n";

class Probe : public testing::Test {
  protected:
    void SetUp() override { Start(1); }

    // Replaces any simulator already running, so a port path or statistics taken before the call
    // belong to the old device.
    void Start(int address) {
        Sim = std::make_unique<DeviceSimulator>(std::vector<uint8_t>(64, 0x5A), address);
        std::string error;
        ASSERT_TRUE(Sim->Start(&error)) << error;
    }

    ProgramOutcome Run(std::vector<std::string> args) { return RunProgram(TAVRENIX_CLI, args, Scratch.Path); }

    ScratchDir Scratch;
    std::unique_ptr<DeviceSimulator> Sim;
};

TEST_F(Probe, ReachableDevicePrintsSuccess) {
    const ProgramOutcome outcome = Run({"probe", "--port", Sim->PortPath()});
    EXPECT_EQ(outcome.Status, 0) << outcome.Err;
    // Compares the whole output, so an extra line, such as a notice about line echo, fails the
    // test too.
    EXPECT_EQ(outcome.Out, Success);
    EXPECT_EQ(Sim->GetStats().Probes, 1u);
}

TEST_F(Probe, LineOptionsReachThePort) {
    // The device must sit at 5, because the command passes --address 5 and the one from SetUp
    // answers at 1.
    Start(5);
    const ProgramOutcome outcome = Run({"probe", "--speed", "115200", "--parity", "odd", "--port",
                                        Sim->PortPath(), "--stop-bits", "1", "--address", "5"});
    ASSERT_EQ(outcome.Status, 0) << outcome.Err;
    // As the request found the line: closing the port puts the terminal's settings back.
    const auto line = Sim->LastClientLine();
    // Stops here when no client line was recorded, since the checks below dereference it.
    ASSERT_TRUE(line);
    EXPECT_EQ(line->BitsPerSecond, 115200);
    EXPECT_TRUE(line->ParityChecked);
    EXPECT_TRUE(line->OddParity);
    EXPECT_FALSE(line->TwoStopBits);
}

TEST_F(Probe, DefaultsAreThoseOfTheConnectionPanel) {
    ASSERT_EQ(Run({"probe", "--port", Sim->PortPath()}).Status, 0);
    const auto line = Sim->LastClientLine();
    ASSERT_TRUE(line);
    EXPECT_EQ(line->BitsPerSecond, 19200);
    EXPECT_FALSE(line->ParityChecked);
    EXPECT_TRUE(line->TwoStopBits);
}

TEST_F(Probe, DeviceErrorsExitWithOneAndTheMessage) {
    struct Case {
        std::vector<std::string> Args;
        DeviceSimulator::Fault With;
        std::string Message;
    };
    const std::string port = Sim->PortPath();
    const Case cases[] = {
        {{"--port", port, "--address", "2"},
         DeviceSimulator::Fault::None,
         "Ошибка при приеме данных из COM порта"},
        {{"--port", port}, DeviceSimulator::Fault::Exception, "Ошибка обмена данными с устройством"},
        {{"--port", "tavrenix-no-such-port"}, DeviceSimulator::Fault::None, "Ошибка открытия COM порта"},
    };
    for (const Case& c : cases) {
        // Set on every pass because the cases share one simulator: the None of the third case
        // clears the Exception of the second.
        Sim->SetFault(c.With);
        std::vector<std::string> args = {"probe"};
        args.insert(args.end(), c.Args.begin(), c.Args.end());
        const ProgramOutcome outcome = Run(args);
        EXPECT_EQ(outcome.Status, 1) << c.Message;
        EXPECT_EQ(outcome.Out, "");
        EXPECT_NE(outcome.Err.find(c.Message), std::string::npos) << outcome.Err;
    }
    // A bare port name is looked up under /dev, and the message shows the full path that was
    // tried.
    EXPECT_NE(Run({"probe", "--port", "tavrenix-no-such-port"}).Err.find("/dev/tavrenix-no-such-port"),
              std::string::npos);
}

TEST_F(Probe, UsageErrorsExitWithTwoAndTheUsage) {
    // Covers missing and empty values, values out of range and numbers with trailing text:
    // 19200bps and 1a must not pass as 19200 and 1.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--speed", "19200"},
        {"--port"},
        {"--port", ""},
        {"--port", "x", "--speed", "1200"},
        {"--port", "x", "--speed", "19200bps"},
        {"--port", "x", "--parity", "mark"},
        {"--port", "x", "--stop-bits", "1.5"},
        {"--port", "x", "--address", "0"},
        {"--port", "x", "--address", "257"},
        {"--port", "x", "--address", "1a"},
        {"--port", "x", "extra"},
    };
    for (const auto& args : cases) {
        std::vector<std::string> full = {"probe"};
        full.insert(full.end(), args.begin(), args.end());
        const ProgramOutcome outcome = Run(full);
        EXPECT_EQ(outcome.Status, 2) << testing::PrintToString(args);
        EXPECT_NE(outcome.Err.find("usage: tavrenix-cli probe --port NAME"), std::string::npos)
            << outcome.Err;
    }
    EXPECT_EQ(Sim->GetStats().Transactions, 0u);
}

} // namespace
