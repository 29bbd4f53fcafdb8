// tavrenix-cli scan, run as a user runs it against tavrenix-sim with several devices on one
// line: exactly the devices there are, at the line's settings, also on a line that echoes;
// through a gateway; Ctrl-C; nothing found; options it refuses.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>

#include "device_simulator.h"
#include "link/mbus.h"
#include "link/read_session.h"
#include "program_run.h"

namespace {

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class CliScan : public testing::Test {
  protected:
    void SetUp() override {
        std::ofstream(Scratch.Path / "a.bin", std::ios::binary).write("\x0A\x0A", 2);
        std::ofstream(Scratch.Path / "b.bin", std::ios::binary).write("\x0B\x0B", 2);
    }
    void TearDown() override { StopSim(); }

    std::string StartSim(const std::vector<std::string>& args) {
        Sim = StartProgram(TAVRENIX_SIM, args, SimLogs.Path, true);
        return ReadFirstLine(Sim);
    }
    void StopSim() {
        if (Sim.Pid > 0) {
            kill(Sim.Pid, SIGTERM);
            WaitForProgram(Sim);
            Sim.Pid = -1;
        }
    }
    std::string Image(const char* name) const { return (Scratch.Path / name).string(); }
    ProgramOutcome Scan(const std::string& port, const std::vector<std::string>& more) {
        std::vector<std::string> args = {"scan", "--port", port};
        args.insert(args.end(), more.begin(), more.end());
        return RunProgram(TAVRENIX_CLI, args, Logs.Path);
    }

    ScratchDir Scratch, Logs, SimLogs;
    ProgramRun Sim;
};

// Two devices at 19,200 bit/s and two stop bits, each with its own image; tried at two
// speeds and both stop bits. With --echo every request comes back first: no device more.
TEST_F(CliScan, PrintsExactlyTheDevicesOnTheLineAtItsSettings) {
    for (bool echo : {false, true}) {
        std::vector<std::string> args = {"--address", "3",     "--image",     Image("a.bin"),
                                         "--address", "17",    "--image",     Image("b.bin"),
                                         "--speed",   "19200", "--stop-bits", "2"};
        if (echo)
            args.push_back("--echo");
        const std::string port = StartSim(args);
        const ProgramOutcome scan =
            Scan(port, {"--addresses", "1-20", "--speeds", "9600,19200", "--stop-bits", "all"});
        EXPECT_EQ(scan.Status, 0) << scan.Err;
        EXPECT_EQ(scan.Out, "3\t19200\tnone\t2\n17\t19200\tnone\t2\n") << "echo " << echo;
        EXPECT_TRUE(Contains(scan.Err, "scan: 80 probes in ")) << scan.Err;
        EXPECT_TRUE(Contains(scan.Err, ", 2 found")) << scan.Err;

        // What it printed connects: each address is its own device.
        TMBus bus;
        std::vector<uint8_t> chunk(8);
        for (const auto& [address, mark] : {std::pair{3, 0x0A}, std::pair{17, 0x0B}}) {
            ASSERT_EQ(bus.Connect(port, PresetLine, address), ResultOk);
            ASSERT_EQ(ReadRange(bus, 0, chunk.data(), 1).Result, ResultOk);
            EXPECT_EQ(chunk[0], mark);
        }
        StopSim();
    }
}

// Through a MODBUS TCP gateway: one pass over the addresses; its exception answers for
// the units it does not have are no devices; the line settings are the gateway's.
TEST_F(CliScan, ThroughAGatewayPrintsItsUnits) {
    const std::string entry = StartSim({"--listen", "0", "--mbtcp", "--gateway", "0x0A", "--address", "4",
                                        "--address", "6", "--image", Image("a.bin")});
    const ProgramOutcome scan = Scan(entry, {"--addresses", "1-10"});
    EXPECT_EQ(scan.Status, 0) << scan.Err;
    EXPECT_EQ(scan.Out, "4\t-\t-\t-\n6\t-\t-\t-\n");
}

// Ctrl-C after the first device: the device found is printed, the scan ends at once and
// leaves the port out of exclusive mode.
TEST_F(CliScan, CtrlCStopsTheScanCleanly) {
    DeviceSimulator device(std::vector<uint8_t>(16, 1), 2);
    ASSERT_TRUE(device.Start());
    ProgramRun run = StartProgram(TAVRENIX_CLI, {"scan", "--port", device.PortPath()}, Logs.Path, true);
    EXPECT_EQ(ReadFirstLine(run), "2\t2400\tnone\t2");
    kill(run.Pid, SIGINT);
    const ProgramOutcome outcome = WaitForProgram(run);
    EXPECT_EQ(outcome.Status, 1);
    EXPECT_EQ(outcome.Out, "");
    EXPECT_TRUE(Contains(outcome.Err, "tavrenix-cli: cancelled by SIGINT")) << outcome.Err;
    EXPECT_FALSE(device.ExclusiveModeOn());
}

TEST_F(CliScan, NoDeviceAnsweringIsAFailure) {
    const std::string port = StartSim({"--address", "200", "--image", Image("a.bin")});
    const ProgramOutcome scan =
        Scan(port, {"--addresses", "1-5,7", "--speeds", "115200", "--parity", "even,odd"});
    EXPECT_EQ(scan.Status, 1);
    EXPECT_EQ(scan.Out, "");
    EXPECT_TRUE(Contains(scan.Err, "scan: 12 probes in")) << scan.Err;
    EXPECT_TRUE(Contains(scan.Err, "tavrenix-cli: no device answered")) << scan.Err;

    const ProgramOutcome missing = Scan("/dev/no-such-port", {"--speeds", "19200"});
    EXPECT_EQ(missing.Status, 1);
    EXPECT_TRUE(
        Contains(missing.Err,
                 "tavrenix-cli: Ошибка открытия COM порта\ntavrenix-cli: Порт не найден (/dev/no-such-port"))
        << missing.Err;
}

TEST_F(CliScan, RefusesWhatItCannotScan) {
    const std::vector<std::vector<std::string>> bad = {
        {"--addresses", "0-5"}, {"--addresses", "9-3"},  {"--addresses", "1-248"}, {"--addresses", "1,,3"},
        {"--speeds", "1200"},   {"--speeds", "19200,"},  {"--parity", "mark"},     {"--stop-bits", "3"},
        {"--wait", "0"},        {"--echo", "sometimes"}, {"--speed", "19200"},     {"--addresses"},
    };
    for (const auto& args : bad) {
        const ProgramOutcome outcome = Scan("/dev/null", args);
        EXPECT_EQ(outcome.Status, 2) << testing::PrintToString(args);
        EXPECT_TRUE(Contains(outcome.Err, "usage: tavrenix-cli scan")) << outcome.Err;
    }
    const ProgramOutcome noPort = RunProgram(TAVRENIX_CLI, {"scan"}, Logs.Path);
    EXPECT_EQ(noPort.Status, 2);
    EXPECT_TRUE(Contains(noPort.Err, "--port is required")) << noPort.Err;
}

} // namespace
