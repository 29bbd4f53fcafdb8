// tavrenix-cli with devices behind network gateways, run as a user runs it: a whole image
// over tcp:// through a serial device server (a relay to tavrenix-sim's pseudo-terminal) and
// over mbtcp:// to tavrenix-sim --listen --mbtcp, each identical to the served image; and
// what the tool says when the network or the gateway lets it down.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>

#include "image_builder.h"
#include "model/udz.h"
#include "program_run.h"
#include "support/tcp_relay.h"

namespace {

namespace fs = std::filesystem;

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class CliNetwork : public testing::Test {
  protected:
    void SetUp() override {
        std::ofstream(ServedFile, std::ios::binary)
            .write(reinterpret_cast<const char*>(Served.data()), Served.size());
    }
    void TearDown() override {
        if (Sim.Pid > 0) {
            kill(Sim.Pid, SIGTERM);
            WaitForProgram(Sim);
        }
    }

    // Starts tavrenix-sim serving the image; its port or network entry.
    std::string StartSim(std::vector<std::string> extra) {
        std::vector<std::string> args = {"--image", ServedFile.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        Sim = StartProgram(TAVRENIX_SIM, args, SimLogs.Path, true);
        return ReadFirstLine(Sim);
    }

    ProgramOutcome Cli(const std::vector<std::string>& args) {
        return RunProgram(TAVRENIX_CLI, args, Logs.Path);
    }

    void ExpectWholeFetch(const std::string& entry) {
        const fs::path out = Images.Path / "image.img";
        const ProgramOutcome fetch = Cli({"fetch", "--port", entry, "--out", out});
        ASSERT_EQ(fetch.Status, 0) << fetch.Err;
        const std::string bytes = ReadWholeFile(out);
        EXPECT_TRUE(std::vector<uint8_t>(bytes.begin(), bytes.end()) == Served) << entry;
        EXPECT_TRUE(Contains(fetch.Err, "link: 40192 exchanges, 0 retries")) << fetch.Err;
    }

    const std::vector<uint8_t> Served = MakeSampleImage();
    ScratchDir Logs, SimLogs, Images;
    const fs::path ServedFile = Images.Path / "served.img";
    ProgramRun Sim;
};

TEST_F(CliNetwork, WholeImageOverTcpThroughASerialDeviceServer) {
    const std::string port = StartSim({});
    TcpRelay relay(port);
    ASSERT_TRUE(relay.Start());
    ExpectWholeFetch(relay.Entry());
}

TEST_F(CliNetwork, WholeImageOverModbusTcpToTheSimulatorAsGateway) {
    const std::string entry = StartSim({"--listen", "0", "--mbtcp"});
    ASSERT_EQ(entry.rfind("mbtcp://127.0.0.1:", 0), 0u) << entry;
    ExpectWholeFetch(entry);
}

// The result's message, and under it what happened on the network or at the gateway; a
// mistyped entry is a usage error, said before anything is opened.
TEST_F(CliNetwork, FailuresShowTheResultAndTheNetworksWords) {
    const std::string entry = StartSim({"--listen", "0", "--mbtcp", "--address", "5", "--gateway", "0x0B"});
    struct Case {
        std::vector<std::string> Args;
        int Status;
        std::string Says;
    };
    const Case cases[] = {
        {{"--port", entry, "--address", "9"},
         1,
         "tavrenix-cli: Ошибка при приеме данных из COM порта\ntavrenix-cli: " + entry +
             ": gateway exception 0x0B: the unit did not answer the gateway"},
        {{"--port", "mbtcp://unknown-gateway.invalid:502"},
         1,
         "tavrenix-cli: Ошибка открытия COM порта\ntavrenix-cli: Узел сети не найден "
         "(mbtcp://unknown-gateway.invalid:502: "
         "host 'unknown-gateway.invalid' not found"},
        {{"--port", "tcp://10.0.0.5"},
         2,
         "tavrenix-cli: --port 'tcp://10.0.0.5': no port number from 1 to 65535 after the host\nusage: "},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"probe"};
        args.insert(args.end(), c.Args.begin(), c.Args.end());
        const ProgramOutcome probe = Cli(args);
        EXPECT_EQ(probe.Status, c.Status) << probe.Err;
        EXPECT_TRUE(Contains(probe.Err, c.Says)) << probe.Err;
    }
    const ProgramOutcome good = Cli({"probe", "--port", entry, "--address", "5"});
    EXPECT_EQ(good.Status, 0) << good.Err;
}

// A read that fails at the gateway: the model's error box carries the gateway's words.
TEST_F(CliNetwork, ReadFailingAtTheGatewayShowsItsWordsInTheErrorBox) {
    const std::string entry = StartSim(
        {"--listen", "0", "--mbtcp", "--fail-window", std::to_string(LogCounterA) + ":5:wrong-transaction"});
    const ProgramOutcome fetch = Cli({"fetch", "--port", entry, "--journal-only", "--image", ServedFile});
    EXPECT_EQ(fetch.Status, 1);
    EXPECT_TRUE(Contains(
        fetch.Err, "tavrenix-cli: Ошибка: Журнал не обновлён: Ошибка при приеме данных из COM порта\n" +
                       entry + ": the answer's transaction id 0x8005 is not the request's 0x0005\nlink: "))
        << fetch.Err;
    EXPECT_TRUE(Contains(fetch.Err, "transaction id 4), no answers\n")) << fetch.Err;
    // Said once, in the error box.
    EXPECT_EQ(fetch.Err.find(entry + ": the answer's"), fetch.Err.rfind(entry + ": the answer's"))
        << fetch.Err;
}

} // namespace
