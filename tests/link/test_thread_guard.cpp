// The thread that must never wait on the line (a program's GUI thread): a port opened or
// an exchange made there aborts the process and says which, so that a screen that would
// freeze on the line fails its test at once; every other thread uses the link as before.

#include <thread>

#include "link_fixture.h"

namespace {

// Death tests run first, before other tests of the program have started threads.
using ForbiddenThreadDeathTest = LinkTest;

constexpr char ForbiddenOpen[] = "tavrenix: port opened on a thread that must not wait on the line";
constexpr char ForbiddenExchange[] = "tavrenix: exchange on a thread that must not wait on the line";

TEST_F(ForbiddenThreadDeathTest, PortOpenOrExchangeOnTheForbiddenThreadAborts) {
    // The simulator answers on a thread of its own: the child runs the test again from its start.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ConnectQuietly();
    Bus.ForbidThread(std::this_thread::get_id());

    EXPECT_DEATH(Bus.OpenPort(Sim->PortPath(), Line19200), ForbiddenOpen);
    EXPECT_DEATH(Bus.Connect(Sim->PortPath(), Line19200, 1), ForbiddenOpen);

    // The port opened elsewhere, the exchange alone is what this thread must not make.
    int opened = -1;
    std::thread([&] { opened = Bus.OpenPort(Sim->PortPath(), Line19200); }).join();
    ASSERT_EQ(opened, ResultOk);
    uint8_t chunk[ChunkSize];
    EXPECT_DEATH(Bus.ReadWindow(0, chunk), ForbiddenExchange);
    std::thread([&] { Bus.ClosePort(); }).join();
}

TEST_F(LinkTest, OtherThreadsUseALinkThatForbidsOne) {
    Bus.ForbidThread(std::this_thread::get_id());
    int connected = -1;
    int read = -1;
    uint8_t chunk[ChunkSize] = {};
    std::thread([&] {
        connected = Connect();
        if (Bus.OpenPort(Sim->PortPath(), Line19200) == ResultOk) {
            read = Bus.ReadWindow(160760, chunk);
            Bus.ClosePort();
        }
    }).join();
    EXPECT_EQ(connected, ResultOk);
    EXPECT_EQ(read, ResultOk);
    EXPECT_EQ(Bytes(chunk, chunk + ChunkSize), ImageBytes(160760, ChunkSize));
    EXPECT_TRUE(PortIsFree(Sim->PortPath()));
}

} // namespace
