// The link to a device behind a network gateway, through real TCP sockets on the loopback:
// RTU frames through a relay to the simulator's pseudo-terminal (tcp://), MODBUS TCP to the
// simulator serving as a gateway (mbtcp://), and each way a network lets the link down.
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <regex>
#include <thread>

#include "link_fixture.h"
#include "support/scratch_dir.h"
#include "support/tcp_relay.h"

namespace {

using Framing = DeviceSimulator::Framing;

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class NetworkLink : public testing::Test {
  protected:
    void SetUp() override { Bus.SetProgress(&Progress); }

    // The simulator serving over TCP itself.
    void Listen(Framing framing, int address = 1) {
        Sim = std::make_unique<DeviceSimulator>(Image(), address);
        std::string error;
        ASSERT_TRUE(Sim->Listen(0, framing, &error)) << error;
    }

    int Connect(const std::string& entry, int32_t address = 1) {
        return Bus.Connect(entry, Line19200, address);
    }

    void ExpectWholeImage(const std::string& entry) {
        ASSERT_EQ(Connect(entry), ResultOk) << Bus.LastPortError();
        Bytes image(ImageSize, Untouched);
        const sReadOutcome read = ReadImage(Bus, image.data());
        ASSERT_EQ(read.Result, ResultOk) << Bus.LastPortError();
        EXPECT_TRUE(image == Image()) << entry;
        EXPECT_EQ(read.Stats.Retries, 0u);
        EXPECT_EQ(Progress.Events, (std::vector<std::u16string>{u"show Загрузка образа памяти", u"close"}));
    }

    std::unique_ptr<DeviceSimulator> Sim;
    RecordingProgress Progress;
    TMBus Bus;
};

TEST_F(NetworkLink, WholeImageOverTcpThroughARelayToTheSerialLine) {
    DeviceSimulator device(Image(), 1);
    std::string error;
    ASSERT_TRUE(device.Start(&error)) << error;
    TcpRelay relay(device.PortPath());
    ASSERT_TRUE(relay.Start());
    ExpectWholeImage(relay.Entry());
    EXPECT_EQ(device.GetStats().WindowReads, uint64_t{ImageChunks});
}

TEST_F(NetworkLink, WholeImageOverModbusTcp) {
    Listen(Framing::ModbusTcp);
    ExpectWholeImage(Sim->PortPath());
}

// A gateway that serves one client at a time is free between operations: two links take
// turns, each connecting for its own operation only.
TEST_F(NetworkLink, ConnectionIsHeldForOneOperationOnly) {
    Listen(Framing::ModbusTcp);
    TMBus other;
    ASSERT_EQ(Connect(Sim->PortPath()), ResultOk);
    ASSERT_EQ(other.Connect(Sim->PortPath(), Line19200, 1), ResultOk);
    for (TMBus* bus : {&Bus, &other, &Bus}) {
        Bytes chunks(2 * ChunkSize, Untouched);
        EXPECT_EQ(ReadRange(*bus, 0x100, chunks.data(), 2).Result, ResultOk);
        EXPECT_EQ(chunks, ImageBytes(0x100, chunks.size()));
    }
}

// Each way a network lets the link down gives its own line under the result's message:
// LastPortError, which the model's error box and tavrenix-cli show.
TEST_F(NetworkLink, EachNetworkFailureHasItsOwnMessage) {
    struct Case {
        const char* Name;
        std::function<int()> Run;
        int Result;
        std::string Says;
    };
    const std::string refused = RefusingEntry("mbtcp");
    const Case cases[] = {
        {"refused", [&] { return Connect(refused); }, ResultOpenError,
         refused + ": connection refused by 127.0.0.1:"},
        {"unknown host", [this] { return Connect("tcp://no-such-gateway.invalid:502"); }, ResultOpenError,
         "tcp://no-such-gateway.invalid:502: host 'no-such-gateway.invalid' not found"},
        {"reset mid-read",
         [this] {
             Listen(Framing::Rtu);
             Sim->FailWindowAt(16, 1, Fault::HangUp);
             Bytes chunks(4 * ChunkSize);
             return Connect(Sim->PortPath()) == ResultOk ? ReadRange(Bus, 0, chunks.data(), 4).Result : -1;
         },
         ResultPortLost, ": the connection was reset by the gateway"},
        {"gateway exception 0x0A",
         [this] {
             Listen(Framing::ModbusTcp);
             Sim->SetGatewayException(0x0A);
             return Connect(Sim->PortPath(), 9);
         },
         ResultExchangeError, ": gateway exception 0x0A: no path to the unit"},
        {"gateway exception 0x0B",
         [this] {
             Listen(Framing::ModbusTcp);
             Sim->SetGatewayException(0x0B);
             return Connect(Sim->PortPath(), 9);
         },
         ResultReceiveError, ": gateway exception 0x0B: the unit did not answer the gateway"},
        {"transaction id that does not match",
         [this] {
             Listen(Framing::ModbusTcp);
             Sim->SetFault(Fault::WrongTransaction, 1);
             return Connect(Sim->PortPath());
         },
         ResultReceiveError, ": the answer's transaction id 0x8001 is not the request's 0x0001"},
    };
    std::vector<std::string> messages;
    for (const Case& c : cases) {
        EXPECT_EQ(c.Run(), c.Result) << c.Name;
        EXPECT_TRUE(Contains(Bus.LastPortError(), c.Says)) << c.Name << ": " << Bus.LastPortError();
        messages.push_back(Bus.LastPortError());
    }
    // The last probe failed after a successful one: the reads still go to that device.
    EXPECT_TRUE(Bus.Port().Connected);
    // A serial line's own failures carry no such line.
    Sim = std::make_unique<DeviceSimulator>(Image(), 1);
    ASSERT_TRUE(Sim->Start());
    EXPECT_EQ(Connect(Sim->PortPath(), 9), ResultReceiveError);
    EXPECT_EQ(Bus.LastPortError(), "");
}

// An answer to another transaction is retried as any failed chunk, counted by its cause;
// five in a row end the read with its own words.
TEST_F(NetworkLink, ForeignTransactionMidReadIsRetriedThenReported) {
    Listen(Framing::ModbusTcp);
    ASSERT_EQ(Connect(Sim->PortPath()), ResultOk);
    Sim->FailWindowAt(8, 4, Fault::WrongTransaction);
    Bytes chunks(2 * ChunkSize, Untouched);
    sReadOutcome read = ReadRange(Bus, 0, chunks.data(), 2);
    EXPECT_EQ(read.Result, ResultOk);
    EXPECT_EQ(chunks, ImageBytes(0, chunks.size()));
    EXPECT_EQ(read.Stats.RetriesFor(LinkFault::WrongTransaction), 4u);
    EXPECT_TRUE(Contains(FormatLinkStats(read.Stats), ", transaction id 4)")) << FormatLinkStats(read.Stats);
    EXPECT_EQ(Bus.LastPortError(), "");

    Sim->FailWindowAt(16, 5, Fault::WrongTransaction);
    read = ReadRange(Bus, 16, chunks.data(), 1);
    EXPECT_EQ(read.Result, ResultReceiveError);
    EXPECT_TRUE(Contains(Bus.LastPortError(), "transaction id")) << Bus.LastPortError();
}

// The answer time-out is the entry's: a gateway that answers after 800 ms is waited for by
// the default second, given up by an entry that allows 100 ms.
TEST_F(NetworkLink, AnswerTimeOutIsTheEntrysOwn) {
    Listen(Framing::ModbusTcp);
    Sim->SetFault(Fault::LateAnswer, 1);
    EXPECT_EQ(Connect(Sim->PortPath() + "?timeout=100"), ResultReceiveError);
    Listen(Framing::ModbusTcp);
    Sim->SetFault(Fault::LateAnswer, 1);
    EXPECT_EQ(Connect(Sim->PortPath() + "?timeout=5000"), ResultOk);
    // A mistyped setting is refused before anything is sent.
    EXPECT_EQ(Connect(Sim->PortPath() + "?timeout=soon"), ResultOpenError);
    EXPECT_TRUE(Contains(Bus.LastPortError(), "timeout must be a number of milliseconds"))
        << Bus.LastPortError();
}

// The frame trace shows the bytes as they went on the socket: MODBUS TCP with its header.
TEST_F(NetworkLink, TraceShowsTheBytesOnTheSocket) {
    Listen(Framing::ModbusTcp, 17);
    ScratchDir scratch;
    const std::string path = scratch.Path / "trace.txt";
    TFrameTrace trace;
    std::string error;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    trace.Open(fd, path);
    Bus.SetTrace(&trace);
    ASSERT_EQ(Connect(Sim->PortPath(), 17), ResultOk);
    ASSERT_TRUE(trace.Close(error)) << error;
    std::ifstream file(path);
    std::string sent, received;
    std::getline(file, sent);
    std::getline(file, received);
    EXPECT_TRUE(std::regex_match(sent, std::regex(R"(\d+\.\d{6} TX 00 01 00 00 00 06 11 03 00 70 00 01)")))
        << sent;
    EXPECT_TRUE(std::regex_match(received, std::regex(R"(\d+\.\d{6} RX 00 01 00 00 00 05 11 03 02 00 01)")))
        << received;
}

// A gateway that takes no more connections: its queue of connections not yet accepted is
// full, so a new one is never answered.
class FullGateway {
  public:
    FullGateway() {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        bind(Listener, reinterpret_cast<sockaddr*>(&address), length);
        listen(Listener, 0);
        getsockname(Listener, reinterpret_cast<sockaddr*>(&address), &length);
        Entry = "mbtcp://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
        connect(Filler, reinterpret_cast<sockaddr*>(&address), length);
    }
    ~FullGateway() {
        close(Filler);
        close(Listener);
    }
    FullGateway(const FullGateway&) = delete;
    FullGateway& operator=(const FullGateway&) = delete;

    std::string Entry;

  private:
    int Listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int Filler = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
};

// A connection that is never accepted is given up after the connect time-out, or at once
// when the operator cancels.
TEST_F(NetworkLink, ConnectIsBoundedInTimeAndEndsOnCancel) {
    const FullGateway gateway;
    TLinkInterrupt interrupt;
    Bus.SetInterrupt(&interrupt);
    std::thread operator_([&interrupt] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        interrupt.Raise();
    });
    EXPECT_EQ(Connect(gateway.Entry), ResultOpenError);
    operator_.join();
    EXPECT_TRUE(Contains(Bus.LastPortError(), gateway.Entry + ": cancelled while connecting to 127.0.0.1:"))
        << Bus.LastPortError();

    Bus.SetInterrupt(nullptr);
    EXPECT_EQ(Connect(gateway.Entry), ResultOpenError);
    EXPECT_TRUE(Contains(Bus.LastPortError(), gateway.Entry + ": no connection to 127.0.0.1:"))
        << Bus.LastPortError();
    EXPECT_TRUE(Contains(Bus.LastPortError(), " within 3000 ms")) << Bus.LastPortError();
}

// A raised interrupt (Ctrl-C) ends the wait for a gateway's answer at once.
TEST_F(NetworkLink, InterruptEndsTheWaitForTheGateway) {
    Listen(Framing::ModbusTcp);
    Sim->SetFault(Fault::NoAnswer);
    TLinkInterrupt interrupt;
    Bus.SetInterrupt(&interrupt);
    std::thread operator_([&interrupt] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        interrupt.Raise();
    });
    EXPECT_EQ(Connect(Sim->PortPath() + "?timeout=60000"), ResultReceiveError);
    operator_.join();
    EXPECT_EQ(Bus.LastProbeFault(), LinkFault::Cancelled);
}

} // namespace
