// tavrenix-cli against gateways that misbehave: each way ends within the time-out it was
// given (plus a margin for a busy machine), says in its own words what came instead of an
// answer, and the tool's memory stays under a fixed bound however much the gateway sends.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>

#include "program_run.h"
#include "support/hostile_gateway.h"

namespace {

using namespace std::chrono_literals;
using Behaviour = HostileGateway::Behaviour;
using Framing = HostileGateway::Framing;

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Room for the start of a program on a machine busy with other builds; never near the time
// a gateway that keeps sending would hold a tool that waits for it.
constexpr auto Margin = 3s;
// A tool that does not end by then is hung: it is killed and the case fails.
constexpr auto HangLimit = 20s;
// The tool's peak resident size: a few megabytes of its own and the libraries it loads. A
// tool that buffers what a streaming gateway sends passes it within a second.
constexpr long MemoryBoundKiB = 64 * 1024;

struct sRun {
    int Status = -1;
    bool Hung = false;
    long PeakKiB = 0;
    std::chrono::steady_clock::duration Took{};
    std::string Err;
};

// Runs tavrenix-cli to its end (or kills it at HangLimit), with its peak resident size.
sRun RunCli(const std::vector<std::string>& args, const std::filesystem::path& dir) {
    sRun result;
    const auto started = std::chrono::steady_clock::now();
    ProgramRun run = StartProgram(TAVRENIX_CLI, args, dir);
    int status = 0;
    rusage usage{};
    for (;;) {
        const pid_t ended = ::wait4(run.Pid, &status, WNOHANG, &usage);
        if (ended == run.Pid || ended < 0)
            break;
        if (std::chrono::steady_clock::now() - started > HangLimit && !result.Hung) {
            ::kill(run.Pid, SIGKILL);
            result.Hung = true;
        }
        std::this_thread::sleep_for(5ms);
    }
    result.Took = std::chrono::steady_clock::now() - started;
    result.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.PeakKiB = usage.ru_maxrss;
    result.Err = ReadWholeFile(run.ErrFile);
    return result;
}

class CliHostileGateway : public testing::Test {
  protected:
    ScratchDir Dir;
};

TEST_F(CliHostileGateway, EachMisbehaviourEndsInTimeWithItsOwnWordsAndBoundedMemory) {
    struct Case {
        const char* Name;
        HostileGateway::sPlan Plan;
        std::vector<std::string> Command; // after --port ENTRY?timeout=...
        int TimeoutMs;
        // How long the tool may take beyond the margin: the time-outs it waits out.
        std::chrono::milliseconds Takes;
        int Status;
        std::vector<std::string> Says;
    };
    const std::vector<std::string> probe = {"probe"};
    const std::vector<std::string> fetch = {"fetch", "--out", (Dir.Path / "image.img").string()};
    // A chunk is tried five times, 500 ms apart, each try waiting out the time-out.
    const auto fiveTries = [](int timeoutMs) { return std::chrono::milliseconds(5 * timeoutMs + 4 * 500); };
    const Case cases[] = {
        {"silent",
         {Framing::ModbusTcp, Behaviour::Silent},
         probe,
         500,
         500ms,
         1,
         {"Ошибка при приеме данных из COM порта", ": нет ответа за 500 мс\n"}},
        {"one byte a second",
         {Framing::ModbusTcp, Behaviour::OneByteASecond},
         probe,
         500,
         500ms,
         1,
         {": за 500 мс пришёл 1 байт, не ответ\n"}},
        {"short frame, then a stream",
         {Framing::ModbusTcp, Behaviour::ShortFrameThenStream},
         probe,
         500,
         0ms,
         1,
         {"Ошибка обмена данными с устройством",
          ": the answer's MBAP length 5 disagrees with its PDU (function 0x03, byte count 8), which needs "
          "length 11"}},
        {"huge MBAP length, then a stream",
         {Framing::ModbusTcp, Behaviour::HugeLength},
         probe,
         500,
         0ms,
         1,
         {": no MODBUS TCP answer: protocol id 0, length 65535"}},
        {"garbage over MODBUS TCP",
         {Framing::ModbusTcp, Behaviour::Garbage},
         probe,
         500,
         0ms,
         1,
         {": no MODBUS TCP answer: protocol id "}},
        // How many bytes came depends on the line's pace, and the verb agrees with the count
        // ("пришёл 51 байт", "пришло 52 байта"): only its stem is fixed.
        {"garbage over RTU",
         {Framing::Rtu, Behaviour::Garbage},
         probe,
         500,
         0ms,
         1,
         {"Ошибка при приеме данных из COM порта", " мс приш", " байт", ", не ответ\n"}},
        {"reset mid-answer",
         {Framing::ModbusTcp, Behaviour::ResetMidAnswer},
         probe,
         500,
         0ms,
         1,
         {"COM порт отключен во время обмена", ": the connection was reset by the gateway"}},
        {"endless late answers",
         {Framing::ModbusTcp, Behaviour::EndlessLateAnswers, 1, {1}, -1, 0ms, 300ms},
         fetch,
         200,
         fiveTries(200),
         1,
         {"Ошибка при приеме данных из COM порта", ": за 200 мс приш", ", не ответ\n", "no answer 4"}},
    };
    for (const Case& c : cases) {
        HostileGateway gateway(c.Plan);
        ASSERT_TRUE(gateway.Start()) << c.Name;
        const std::string entry = gateway.Entry("?timeout=" + std::to_string(c.TimeoutMs));
        std::vector<std::string> args = {c.Command.front(), "--port", entry};
        args.insert(args.end(), c.Command.begin() + 1, c.Command.end());
        const sRun run = RunCli(args, Dir.Path);
        EXPECT_FALSE(run.Hung) << c.Name;
        EXPECT_EQ(run.Status, c.Status) << c.Name << ": " << run.Err;
        EXPECT_LE(run.Took, c.Takes + Margin) << c.Name;
        EXPECT_LE(run.PeakKiB, MemoryBoundKiB) << c.Name;
        for (const std::string& words : c.Says)
            EXPECT_TRUE(Contains(run.Err, words)) << c.Name << ": " << words << "\n" << run.Err;
        EXPECT_TRUE(Contains(run.Err, entry)) << c.Name << ": " << run.Err;
    }
}

// A network entry the operator mistyped is the command line's fault: a usage error before
// anything is opened, with what is wrong in it.
TEST_F(CliHostileGateway, MistypedNetworkEntryIsAUsageError) {
    struct Case {
        const char* Entry;
        const char* Says;
    };
    const Case cases[] = {
        {"mbtcp://127.0.0.1:502?timeout=", "timeout must be a number of milliseconds"},
        {"mbtcp://127.0.0.1:502?timeout=5s", "timeout must be a number of milliseconds"},
        {"tcp://127.0.0.1:4001?timeout=100&timeout=200", "timeout is given twice"},
        {"tcp://127.0.0.1:4001?", "nothing after '?'"},
        {"tcp://127.0.0.1", "no port number"},
    };
    for (const Case& c : cases) {
        for (const char* command : {"probe", "scan"}) {
            const sRun run = RunCli({command, "--port", c.Entry}, Dir.Path);
            EXPECT_EQ(run.Status, 2) << command << " " << c.Entry << ": " << run.Err;
            EXPECT_TRUE(Contains(run.Err, "--port '" + std::string(c.Entry) + "': " + c.Says))
                << command << " " << c.Entry << ": " << run.Err;
            EXPECT_TRUE(Contains(run.Err, "usage: tavrenix-cli " + std::string(command))) << run.Err;
        }
    }
}

} // namespace
