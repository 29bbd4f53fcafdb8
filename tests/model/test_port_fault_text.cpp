// The line under a result's message: what the link knows of a failed port, connection or
// exchange, in the words the operator reads on the screens and in tavrenix-cli alike.

#include <gtest/gtest.h>
#include <memory>
#include <string>

#include "device_simulator.h"
#include "link/busy_port.h"
#include "link/mbus.h"
#include "model/image_geometry.h"
#include "model/port_fault_text.h"

namespace {

using Kind = sPortFault::Kind;
using std::chrono::milliseconds;

sPortFault FaultOf(Kind kind, std::string reason, milliseconds waited = {}, size_t heard = 0) {
    sPortFault fault;
    fault.What = kind;
    fault.Where = "tcp://gw:502";
    fault.Reason = std::move(reason);
    fault.Waited = waited;
    fault.BytesHeard = heard;
    return fault;
}

TEST(PortFaultText, EachKindIsWordedForTheOperator) {
    struct Case {
        sPortFault Fault;
        std::string Shown;
    };
    // FaultOf leaves BusyCause empty, so it is set here. The expected text puts it after the
    // closing parenthesis, separated by a space.
    sPortFault busy = FaultOf(Kind::System, "/dev/ttyUSB0: lock: Resource temporarily unavailable");
    busy.BusyCause = "Порт открыт процессом minicom (pid 42)";
    // The first case is a default-built fault, which must give an empty text, not a bare prefix.
    const Case cases[] = {
        {{}, ""},
        {FaultOf(Kind::System, "/dev/ttyUSB0: open: Permission denied"),
         "Нет прав доступа к порту (/dev/ttyUSB0: open: Permission denied)"},
        {FaultOf(Kind::System, "/dev/ttyUSB0: not a serial port (a FIFO)"),
         "/dev/ttyUSB0: not a serial port (a FIFO)"},
        {busy,
         "Порт занят (/dev/ttyUSB0: lock: Resource temporarily unavailable) Порт открыт процессом minicom "
         "(pid 42)"},
        // The link's own words stand as they are, even where a common cause's piece is in them.
        {FaultOf(Kind::Plain,
                 "tcp://gw:502: gateway exception 0x0B: the unit did not answer within its time"),
         "tcp://gw:502: gateway exception 0x0B: the unit did not answer within its time"},
        {FaultOf(Kind::NoAnswerWithin, "tcp://gw:502: no answer within 200 ms", milliseconds(200)),
         "tcp://gw:502: нет ответа за 200 мс"},
        {FaultOf(Kind::NotAnAnswerWithin, "tcp://gw:502: 3 bytes within 500 ms, not an answer",
                 milliseconds(500), 3),
         "tcp://gw:502: за 500 мс пришло 3 байта, не ответ"},
        {FaultOf(Kind::EchoMissing, "any"), "tcp://gw:502: эхо запроса не пришло, хотя эхо линии включено: "
                                            "устройство ответило без него, на этой линии эха нет"},
    };
    // Reason is printed on failure because Where would not tell the cases apart.
    for (const Case& c : cases)
        EXPECT_EQ(PortFaultText(c.Fault), c.Shown) << c.Fault.Reason;
}

TEST(PortFaultText, TheBytesThatCameAgreeWithTheirNumber) {
    struct Case {
        size_t Count;
        const char* Said;
    };
    // Verb and noun follow the last digit, except that 11 to 14 go by the last two: 21 and 101 are
    // worded like 1, 1024 like 4, but 111 and 112 like 5.
    const Case cases[] = {
        {1, "пришёл 1 байт"},     {2, "пришло 2 байта"},       {4, "пришло 4 байта"},
        {5, "пришло 5 байт"},     {11, "пришло 11 байт"},      {12, "пришло 12 байт"},
        {14, "пришло 14 байт"},   {21, "пришёл 21 байт"},      {22, "пришло 22 байта"},
        {25, "пришло 25 байт"},   {101, "пришёл 101 байт"},    {111, "пришло 111 байт"},
        {112, "пришло 112 байт"}, {1024, "пришло 1024 байта"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CameBytes(c.Count), c.Said) << c.Count;
}

// The same words for what a real port and the device simulator give the link.
class PortFaultOnTheLine : public ::testing::Test {
  protected:
    // Also called from within a test to put a new simulator in place of the old one. A failed
    // ASSERT then leaves only this method, and the test body goes on.
    void SetUp() override {
        Sim = std::make_unique<DeviceSimulator>(std::vector<uint8_t>(ImageSize, 0x5A), 1);
        std::string error;
        ASSERT_TRUE(Sim->Start(&error)) << error;
    }
    // Asks for the port path on each call, so it follows Sim when that is replaced.
    int Connect(EchoMode echo = EchoMode::Auto) { return Bus.Connect(Sim->PortPath(), PresetLine, 1, echo); }

    // Declared before Bus and so destroyed after it: the simulator outlives the connection to it.
    std::unique_ptr<DeviceSimulator> Sim;
    TMBus Bus;
};

// Ignores the port it is given, so the expected text depends on no real process.
std::string NameTheHolder(const std::string&) {
    return "Порт открыт процессом holder (pid 1)";
}

TEST_F(PortFaultOnTheLine, APortThatWouldNotOpenIsSaidInRussianWithTheSystemsWords) {
    EXPECT_EQ(Bus.Connect("/dev/tavrenix-no-such-port", PresetLine, 1), ResultOpenError);
    EXPECT_EQ(PortFaultText(Bus),
              "Порт не найден (/dev/tavrenix-no-such-port: open: No such file or directory)");

    // Holds the port until the test ends, which makes the Connect below fail at the lock.
    TMBus holder;
    ASSERT_EQ(holder.OpenPort(Sim->PortPath(), PresetLine), ResultOk);
    // The finder outlives this test unless it is reset. The reset comes before the text is built,
    // so the cause has to be recorded in the fault while Connect fails.
    SetBusyPortCauseFinder(&NameTheHolder);
    EXPECT_EQ(Connect(), ResultOpenError);
    SetBusyPortCauseFinder(nullptr);
    EXPECT_EQ(PortFaultText(Bus),
              "Порт занят (" + Sim->PortPath() +
                  ": lock: Resource temporarily unavailable) Порт открыт процессом holder (pid 1)");
}

TEST_F(PortFaultOnTheLine, AMissingEchoAndALostPortAreSaidInRussian) {
    // EchoMode::On insists on an echo that the simulator does not send, so the connection fails
    // although the device answers.
    EXPECT_EQ(Connect(EchoMode::On), ResultReceiveError);
    EXPECT_EQ(PortFaultText(Bus), Sim->PortPath() + ": эхо запроса не пришло, хотя эхо линии включено: "
                                                    "устройство ответило без него, на этой линии эха нет");

    Sim->SetFault(DeviceSimulator::Fault::HangUp, 1);
    EXPECT_EQ(Connect(), ResultPortLost);
    EXPECT_EQ(PortFaultText(Bus), "Порт пропал: адаптер отключён или другая сторона линии закрыта (" +
                                      Sim->PortPath() + ": the port went away: hang-up)");

    // A new simulator replaces the one that hung up. The same Bus then connects, and its earlier
    // fault must no longer be shown.
    SetUp();
    EXPECT_EQ(Connect(), ResultOk);
    EXPECT_EQ(PortFaultText(Bus), "");
}

} // namespace
