/*
 * Checks the link against one simulated device on a pseudo-terminal, from the bytes of single
 * requests up to a read of the whole image. A connect probe opens the port, reads one register,
 * closes the port again and, only if the answer was good, stores the port, line and address. Bulk
 * reads depend on those stored settings: they open the port themselves, and for each 8-byte chunk
 * first write its address to the device and then read the window. The tests watch this from both
 * ends, through the simulator's recorded requests and counters and through the buffer, result code
 * and progress calls. Most connect quietly first, which keeps the probe's own exchange out of what
 * the simulator has recorded.
 */
#include <termios.h>

#include "link/busy_port.h"
#include "link/read_session.h"
#include "link_fixture.h"

namespace {

TEST_F(LinkTest, ProbeSendsTheExampleRequestAndStoresTheSettings) {
    ASSERT_EQ(Bus.Connect(Sim->PortPath(), {115200, sLineSettings::Parity::Odd, /*TwoStopBits*/ false}, 1),
              ResultOk);
    // The frame asks address 1 with function 3 for one register at 0x0070; the last two bytes are
    // the CRC, low byte first as MODBUS RTU sends it.
    EXPECT_EQ(Sim->RecordedRequests(),
              (std::vector<Bytes>{{0x01, 0x03, 0x00, 0x70, 0x00, 0x01, 0x85, 0xD1}}));
    const sPortCtrl& port = Bus.Port();
    EXPECT_EQ(port.PortName, Sim->PortPath());
    EXPECT_EQ(port.Line, (sLineSettings{115200, sLineSettings::Parity::Odd, /*TwoStopBits*/ false}));
    EXPECT_EQ(port.Address, 1);
    EXPECT_TRUE(port.Connected);
    // A probe keeps the settings but not the port: Connected means that the device answered, not
    // that a descriptor is open.
    EXPECT_TRUE(PortIsFree(Sim->PortPath()));
}

TEST_F(LinkTest, WindowTransactionsSendTheExampleRequests) {
    ConnectQuietly();
    // ReadWindow works on a port that is already open, so the test opens and closes it itself, as
    // a bulk read does for its chunks.
    ASSERT_EQ(Bus.OpenPort(Sim->PortPath(), Line19200), ResultOk);
    uint8_t first[ChunkSize];
    uint8_t last[ChunkSize];
    EXPECT_EQ(Bus.ReadWindow(0, first), ResultOk);
    EXPECT_EQ(Bus.ReadWindow(160760, last), ResultOk);
    Bus.ClosePort();

    // Each window read takes two exchanges: function 0x10 writes the address into two registers at
    // 0x1000, then function 3 reads four registers there, which are the 8 bytes of a chunk. The
    // address goes out lowest byte first, unlike the register numbers: 160760 is 0x000273F8 and is
    // sent as F8 73 02 00.
    const std::vector<Bytes> expected = {
        {0x01, 0x10, 0x10, 0x00, 0x00, 0x02, 0x04, 0x00, 0x00, 0x00, 0x00, 0x3E, 0x6F},
        {0x01, 0x03, 0x10, 0x00, 0x00, 0x04, 0x40, 0xC9},
        {0x01, 0x10, 0x10, 0x00, 0x00, 0x02, 0x04, 0xF8, 0x73, 0x02, 0x00, 0xFF, 0xB4},
        {0x01, 0x03, 0x10, 0x00, 0x00, 0x04, 0x40, 0xC9},
    };
    EXPECT_EQ(Sim->RecordedRequests(), expected);
    EXPECT_EQ(Bytes(first, first + ChunkSize), ImageBytes(0, ChunkSize));
    EXPECT_EQ(Bytes(last, last + ChunkSize), ImageBytes(160760, ChunkSize));
}

// Each kind of bad answer, to the probe and to a window transaction.
TEST_F(LinkTest, BadAnswersGiveTheirResultCodes) {
    struct Case {
        const char* Name;
        Fault With;
        int Expected;
    };
    // The code tells whether something answered at all: no whole frame from the right address in
    // time is a receive error, while an exception or a frame with a bad CRC is an exchange error.
    const Case cases[] = {
        {"silent", Fault::NoAnswer, ResultReceiveError},
        {"short", Fault::ShortAnswer, ResultReceiveError},
        {"wrong address", Fault::WrongAddress, ResultReceiveError},
        {"late", Fault::LateAnswer, ResultReceiveError},
        {"exception", Fault::Exception, ResultExchangeError},
        {"bad crc", Fault::BadCrc, ResultExchangeError},
    };
    for (const Case& c : cases) {
        // A fresh device each time: a late answer must not land in the next case.
        StartSimulator();
        ConnectQuietly();
        // One fault is enough, since neither the probe nor ReadWindow tries again; retries belong
        // to the bulk reads.
        Sim->SetFault(c.With, 1);
        EXPECT_EQ(Connect(), c.Expected) << "probe, " << c.Name;
        EXPECT_TRUE(PortIsFree(Sim->PortPath())) << c.Name;

        StartSimulator(); // the probe's late answer would land in the window's exchange
        ConnectQuietly();
        ASSERT_EQ(Bus.OpenPort(Sim->PortPath(), Line19200), ResultOk);
        uint8_t chunk[ChunkSize];
        std::fill(std::begin(chunk), std::end(chunk), Untouched);
        // The single fault falls on the address write, the first of the two exchanges, so the
        // window itself must not be read after it.
        Sim->SetFault(c.With, 1);
        EXPECT_EQ(Bus.ReadWindow(64, chunk), c.Expected) << "window, " << c.Name;
        // A failed window read must leave the caller's bytes alone; the filler pattern would show
        // even a partial store.
        EXPECT_EQ(Bytes(chunk, chunk + ChunkSize), Bytes(ChunkSize, Untouched)) << c.Name;
        Bus.ClosePort();
    }
}

TEST_F(LinkTest, SilentDeviceIsNotTakenForTheAnswerOfAnEarlierProbe) {
    ASSERT_EQ(Connect(), ResultOk);
    // Both probes send the same request, so a leftover copy of the first answer would pass every
    // check of the second. Only input dropped between the two makes the silence visible.
    Sim->SetFault(Fault::NoAnswer);
    EXPECT_EQ(Connect(), ResultReceiveError);
}

TEST_F(LinkTest, ProbeOfAnotherOrAnImpossibleAddressGivesReceiveError) {
    EXPECT_EQ(Connect(2), ResultReceiveError);
    // 256 goes out as 0, a broadcast, and could never match anyway.
    EXPECT_EQ(Connect(256), ResultReceiveError);
    // Neither probe is addressed to the device at 1, so the simulator has nothing to record.
    EXPECT_EQ(Sim->RecordedRequests().size(), 0u);
    EXPECT_FALSE(Bus.Port().Connected);
}

TEST_F(LinkTest, PortThatCannotBeOpenedGivesOpenErrorWithoutSendingAByte) {
    EXPECT_EQ(Bus.Connect("/dev/tavrenix-no-such-port", Line19200, 1), ResultOpenError);
    // The system's reason, with the path and the step, for the model to word.
    EXPECT_EQ(Bus.LastPortFault().What, sPortFault::Kind::System);
    EXPECT_EQ(Bus.LastPortFault().Where, "/dev/tavrenix-no-such-port");
    EXPECT_EQ(Bus.LastPortError(), "/dev/tavrenix-no-such-port: open: No such file or directory");
    // A name without a directory is looked for under /dev, and the error gives the full path that
    // was tried.
    EXPECT_EQ(Bus.Connect("tavrenix-no-such-port", Line19200, 1), ResultOpenError);
    EXPECT_NE(Bus.LastPortError().find("/dev/tavrenix-no-such-port"), std::string::npos);
    // This path does open, but it is no terminal, so it has to be refused by a later check than
    // the two above.
    EXPECT_EQ(Bus.Connect("/dev/null", Line19200, 1), ResultOpenError);
    EXPECT_EQ(Sim->GetStats().Transactions, 0u);
}

TEST_F(LinkTest, SpeedsOutsideTheTableGiveOpenError) {
    // 1200 and 230400 are speeds that termios knows, so the refusal must come from the link's own
    // table and not from the system.
    for (const int32_t bitsPerSecond : {0, -19200, 1200, 14400, 230400}) {
        EXPECT_EQ(Bus.Connect(Sim->PortPath(), {bitsPerSecond, sLineSettings::Parity::None, true}, 1),
                  ResultOpenError);
        EXPECT_EQ(Bus.LastPortError(), Sim->PortPath() + ": no such line setting");
    }
    EXPECT_EQ(Sim->GetStats().Transactions, 0u);
}

TEST(LineSettings, PanelPositionsGiveTheirLine) {
    using Parity = sLineSettings::Parity;
    // Speed positions run from 0 (2400) to 6 (115200), parity is 0 none, 1 even, 2 odd, and stop
    // bits are 0 for one and 1 for two. The preset positions and the preset line are separate
    // constants that have to agree.
    EXPECT_EQ(LineAtPanelPositions(PresetSpeedIndex, PresetParityIndex, PresetStopBitsIndex), PresetLine);
    EXPECT_EQ(LineAtPanelPositions(0, 1, 0), (sLineSettings{2400, Parity::Even, false}));
    EXPECT_EQ(LineAtPanelPositions(6, 2, 1), (sLineSettings{115200, Parity::Odd, true}));
    EXPECT_EQ(LineAtPanelPositions(2, 0, 0), (sLineSettings{9600, Parity::None, false}));
    // Each row puts just one position out of range, below or above, so that a missing bound check
    // on any of the three shows by itself.
    const int32_t outside[][3] = {{-1, 0, 0}, {7, 0, 0}, {3, 3, 0}, {3, -1, 0}, {3, 0, 2}, {3, 0, -1}};
    for (const auto& position : outside)
        EXPECT_FALSE(LineAtPanelPositions(position[0], position[1], position[2]))
            << position[0] << " " << position[1] << " " << position[2];
}

TEST_F(LinkTest, BusyPortGivesOpenError) {
    // A second link in the same process is refused too: flock locks belong to the open file
    // description, not to the process.
    TMBus holder;
    ASSERT_EQ(holder.OpenPort(Sim->PortPath(), Line19200), ResultOk);
    EXPECT_EQ(Connect(), ResultOpenError);
    holder.ClosePort();
    EXPECT_EQ(Connect(), ResultOk);

    // Another program's lock on the terminal.
    const int other = open(Sim->PortPath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(Connect(), ResultOpenError);
    Progress.Events.clear();
    // The port is opened before the display is shown, so a refusal leaves no progress window
    // behind. Even an empty range opens the port, which is why a null buffer and a count of 0 are
    // enough here.
    EXPECT_EQ(ReadRange(Bus, 0, nullptr, 0).Result, ResultOpenError);
    EXPECT_TRUE(Progress.Events.empty());
    // Closing the only descriptor of that open also drops its lock.
    close(other);
    EXPECT_EQ(Connect(), ResultOk);
}

// The program's busy-port finder is asked of the port that was refused, and what it says
// follows the system's reason; without one the reason stands alone.
std::string AskedAbout;
std::string NameTheHolder(const std::string& path) {
    AskedAbout = path;
    return "Порт открыт процессом holder (pid 1)";
}

TEST_F(LinkTest, BusyPortIsSaidWithWhatTheFinderNames) {
    TMBus holder;
    ASSERT_EQ(holder.OpenPort(Sim->PortPath(), Line19200), ResultOk);

    EXPECT_EQ(Connect(), ResultOpenError);
    // Kept as a copy, because the next Connect replaces the link's last fault and this one is
    // compared with it below.
    const sPortFault alone = Bus.LastPortFault();
    EXPECT_EQ(alone.What, sPortFault::Kind::System);
    EXPECT_TRUE(alone.Reason.starts_with(Sim->PortPath() + ": lock: ")) << alone.Reason;
    EXPECT_EQ(alone.BusyCause, "");

    SetBusyPortCauseFinder(&NameTheHolder);
    EXPECT_EQ(Connect(), ResultOpenError);
    // The finder is set for the whole process, not for one link, so it is taken out again before
    // other tests can meet it.
    SetBusyPortCauseFinder(nullptr);
    EXPECT_EQ(AskedAbout, Sim->PortPath());
    // The finder's words stay in their own field: the error text is the same with and without a
    // finder.
    EXPECT_EQ(Bus.LastPortError(), alone.Reason);
    EXPECT_EQ(Bus.LastPortFault().BusyCause, "Порт открыт процессом holder (pid 1)");
    // A port that opens leaves no finder's words of an earlier refusal behind.
    holder.ClosePort();
    EXPECT_EQ(Connect(), ResultOk);
    EXPECT_EQ(Bus.LastPortFault(), sPortFault{});
}

TEST_F(LinkTest, PortIsConfiguredRawWithTheChosenLine) {
    struct Case {
        sLineSettings Line;
        speed_t Baud;
        tcflag_t ParityFlags;
    };
    // A pseudo-terminal clears PARENB whatever it is asked; INPCK and PARODD show the parity.
    const Case cases[] = {
        {{2400, sLineSettings::Parity::None, false}, B2400, 0},
        {{19200, sLineSettings::Parity::Even, true}, B19200, 0},
        {{115200, sLineSettings::Parity::Odd, true}, B115200, PARODD},
    };
    // A terminal left with software flow control would eat XON and XOFF bytes.
    termios before{};
    // Line settings belong to the terminal, not to a descriptor, so this one sees what the link
    // sets through its own. It is opened before the link takes the port, as exclusive mode would
    // refuse a later open.
    const int fd = open(Sim->PortPath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(tcgetattr(fd, &before), 0);
    before.c_iflag |= IXON | IXOFF;
    ASSERT_EQ(tcsetattr(fd, TCSANOW, &before), 0);

    for (const Case& c : cases) {
        // Looked at while the link holds the port: closing it puts the settings back.
        ASSERT_EQ(Bus.OpenPort(Sim->PortPath(), c.Line), ResultOk);
        termios tio{};
        ASSERT_EQ(tcgetattr(fd, &tio), 0);
        Bus.ClosePort();
        EXPECT_EQ(cfgetospeed(&tio), c.Baud);
        EXPECT_EQ(tio.c_cflag & CSIZE, tcflag_t{CS8});
        // Even parity and no parity both give 0 here; the INPCK check on the next line tells them
        // apart.
        EXPECT_EQ(tio.c_cflag & PARODD, c.ParityFlags);
        EXPECT_EQ((tio.c_iflag & INPCK) != 0, c.Line.LineParity != sLineSettings::Parity::None);
        EXPECT_EQ((tio.c_cflag & CSTOPB) != 0, c.Line.TwoStopBits);
        EXPECT_EQ(tio.c_cflag & CRTSCTS, 0u);
        EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | ICRNL | ISTRIP), 0u);
        EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG), 0u);
        EXPECT_EQ(tio.c_oflag & OPOST, 0u);
    }
    close(fd);
}

// Another user of the terminal (a console, a program that shares the device) finds it as
// it left it, after a probe and after a port held open for reads.
TEST_F(LinkTest, ClosingThePortPutsBackTheSettingsItFound) {
    const int fd = open(Sim->PortPath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    termios odd{};
    ASSERT_EQ(tcgetattr(fd, &odd), 0);
    // Speed and flags are chosen to differ from what the link sets for a raw 19,200 bit/s line, so
    // that anything not put back shows up in the comparison.
    ASSERT_EQ(cfsetispeed(&odd, B4800), 0);
    ASSERT_EQ(cfsetospeed(&odd, B4800), 0);
    odd.c_iflag |= IXON | ICRNL;
    odd.c_lflag |= ICANON | ECHO;
    odd.c_oflag |= OPOST;
    ASSERT_EQ(tcsetattr(fd, TCSANOW, &odd), 0);
    termios found{};
    ASSERT_EQ(tcgetattr(fd, &found), 0); // as the terminal keeps them
    // An ASSERT in here leaves only the lambda; the test itself goes on to its next step.
    const auto expectFound = [&](const char* after) {
        termios now{};
        ASSERT_EQ(tcgetattr(fd, &now), 0);
        EXPECT_EQ(cfgetospeed(&now), cfgetospeed(&found)) << after;
        EXPECT_EQ(now.c_iflag, found.c_iflag) << after;
        EXPECT_EQ(now.c_oflag, found.c_oflag) << after;
        EXPECT_EQ(now.c_cflag, found.c_cflag) << after;
        EXPECT_EQ(now.c_lflag, found.c_lflag) << after;
    };

    ASSERT_EQ(Connect(), ResultOk);
    expectFound("a connect probe");
    ASSERT_EQ(Bus.OpenPort(Sim->PortPath(), Line19200), ResultOk);
    termios held{};
    ASSERT_EQ(tcgetattr(fd, &held), 0);
    EXPECT_EQ(held.c_lflag & ICANON, 0u); // raw while held
    Bus.ClosePort();
    expectFound("a port held open");
    close(fd);
}

TEST_F(LinkTest, XonAndXoffBytesSurviveAPortThatHadFlowControlOn) {
    const int fd = open(Sim->PortPath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    termios tio{};
    ASSERT_EQ(tcgetattr(fd, &tio), 0);
    tio.c_iflag |= IXON | IXOFF;
    ASSERT_EQ(tcsetattr(fd, TCSANOW, &tio), 0);
    // The flow control flags stay with the terminal after this close, so the link finds them set
    // when it opens the port.
    close(fd);

    const Bytes flowBytes = {0x11, 0x13, 0x11, 0x13, 0x00, 0x11, 0xFF, 0x13};
    // 0x11 is XON and 0x13 is XOFF. With IXON still on, the terminal would take them out of the
    // answer and the chunk would come up short. The address is also no multiple of 8: a range may
    // start at any byte.
    Sim->WriteMemory(0x1311, flowBytes); // the address bytes themselves are XON and XOFF
    ConnectQuietly();
    Bytes chunk(ChunkSize, Untouched);
    ASSERT_EQ(ReadRange(Bus, 0x1311, chunk.data(), 1).Result, ResultOk);
    EXPECT_EQ(chunk, flowBytes);
}

TEST_F(LinkTest, BulkReadsNeedAConnectionFirst) {
    Bytes buffer(ImageSize, Untouched);
    // The check comes before the display and the port are touched, so the caller sees neither a
    // progress window nor traffic.
    EXPECT_EQ(ReadImage(Bus, buffer.data()).Result, ResultNotConnected);
    EXPECT_EQ(ReadRange(Bus, 0, buffer.data(), 4).Result, ResultNotConnected);
    EXPECT_TRUE(Progress.Events.empty());
    EXPECT_EQ(Sim->GetStats().Transactions, 0u);
    EXPECT_EQ(buffer, Bytes(ImageSize, Untouched));
}

TEST_F(LinkTest, FailedProbeElsewhereKeepsTheEarlierPort) {
    ASSERT_EQ(Connect(), ResultOk);
    EXPECT_EQ(Bus.Connect("/dev/tavrenix-no-such-port",
                          {2400, sLineSettings::Parity::Even, /*TwoStopBits*/ false}, 7),
              ResultOpenError);
    // The two failures come at different stages, one at opening the port and one at waiting for an
    // answer; neither may overwrite the settings of the good probe, which the read below goes on
    // using.
    EXPECT_EQ(Connect(9), ResultReceiveError);
    EXPECT_EQ(Bus.Port().PortName, Sim->PortPath());
    EXPECT_EQ(Bus.Port().Line, Line19200);
    EXPECT_EQ(Bus.Port().Address, 1);
    EXPECT_TRUE(Bus.Port().Connected);

    Bytes chunks(2 * ChunkSize);
    EXPECT_EQ(ReadRange(Bus, 800, chunks.data(), 2).Result, ResultOk);
    EXPECT_EQ(chunks, ImageBytes(800, 2 * ChunkSize));
}

TEST_F(LinkTest, StrayBytesAfterAGoodAnswerAreDroppedBeforeTheNextRequest) {
    ConnectQuietly();
    // Two chunks take four exchanges, so three faults put stray bytes after each answer that has
    // another request behind it.
    Sim->SetFault(Fault::StrayBytes, 3);
    Bytes buffer(2 * ChunkSize);
    EXPECT_EQ(ReadRange(Bus, 40, buffer.data(), 2).Result, ResultOk);
    EXPECT_EQ(buffer, ImageBytes(40, 2 * ChunkSize));
    EXPECT_EQ(Sim->GetStats().SelectedAddresses, (std::vector<uint32_t>{40, 48})); // no retry
}

TEST_F(LinkTest, EmptyRangeShowsAndClosesTheProgressAndExchangesNothing) {
    ConnectQuietly();
    // A negative count is treated as an empty range. The port is still opened and closed, but no
    // gauge step is set, so nothing is divided by a total of zero chunks.
    for (int32_t count : {0, -3}) {
        Progress.Events.clear();
        EXPECT_EQ(ReadRange(Bus, 0, nullptr, count, RangeReadText).Result, ResultOk);
        EXPECT_EQ(Progress.Events,
                  (std::vector<std::u16string>{u"show Загрузка данных из памяти", u"close"}));
        EXPECT_TRUE(Progress.Percents.empty());
        EXPECT_TRUE(PortIsFree(Sim->PortPath()));
    }
    EXPECT_EQ(Sim->GetStats().Transactions, 0u);
}

TEST_F(LinkTest, RangeFillsTheBufferFromItsBeginningWithGaugeSteps) {
    ConnectQuietly();
    // The sixth chunk is a guard: only five are read, and it must keep its filler.
    Bytes buffer(6 * ChunkSize, Untouched);
    sReadOutcome read = ReadRange(Bus, 130048, buffer.data(), 5);
    ASSERT_EQ(read.Result, ResultOk);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 5 * ChunkSize), ImageBytes(130048, 5 * ChunkSize));
    EXPECT_EQ(Bytes(buffer.begin() + 5 * ChunkSize, buffer.end()), Bytes(ChunkSize, Untouched));
    // The gauge is set before each chunk to the share already done, chunk 3 of 5 giving 2 * 100 /
    // 5 = 40, so it ends at 80 and not at 100.
    EXPECT_EQ(Progress.Percents, (std::vector<int>{0, 20, 40, 60, 80}));
    EXPECT_EQ(Sim->GetStats().SelectedAddresses,
              (std::vector<uint32_t>{130048, 130056, 130064, 130072, 130080}));
    EXPECT_FALSE(read.Cancelled);
    EXPECT_TRUE(PortIsFree(Sim->PortPath()));
}

TEST_F(LinkTest, SeveralRunsShareOnePortSessionAndOneGauge) {
    ConnectQuietly();
    Bytes counters(ChunkSize, Untouched);
    Bytes records(3 * ChunkSize, Untouched);
    // Each run has its own start and its own buffer, but the gauge counts the chunks of both
    // together: 1 + 3 = 4 gives steps of 25.
    const sChunkRun runs[] = {{0x1F410, counters.data(), 1}, {130048, records.data(), 3}};
    ASSERT_EQ(ReadRanges(Bus, runs, u"Загрузка данных из памяти").Result, ResultOk);
    EXPECT_EQ(counters, ImageBytes(0x1F410, ChunkSize));
    EXPECT_EQ(records, ImageBytes(130048, 3 * ChunkSize));
    EXPECT_EQ(Progress.Events, (std::vector<std::u16string>{u"show Загрузка данных из памяти", u"close"}));
    EXPECT_EQ(Progress.Percents, (std::vector<int>{0, 25, 50, 75}));
}

// A session that goes on from an earlier read counts the chunks held as done: its gauge is
// set where that read stood as soon as it is shown, and goes on from there.
TEST_F(LinkTest, SessionGoingOnFromHeldChunksStartsItsGaugeThere) {
    ConnectQuietly();
    Bytes buffer(4 * ChunkSize, Untouched);
    const sChunkRun run{0, buffer.data(), 4};
    {
        // Four chunks to read and 12 already held make a total of 16.
        TReadSession session(Bus, u"Загрузка образа памяти", 4, 12);
        EXPECT_EQ(session.Read(run), 4);
        EXPECT_EQ(session.End(), ResultOk);
    }
    // The first 75 is set when the display is shown, 12 * 100 / 16, and the second before the
    // first chunk. Then 13, 14 and 15 of 16 are rounded down to 81, 87 and 93.
    EXPECT_EQ(Progress.Percents, (std::vector<int>{75, 75, 81, 87, 93}));
    EXPECT_EQ(buffer, ImageBytes(0, 4 * ChunkSize));
}

TEST_F(LinkTest, CancelDuringAChunkEndsTheReadAfterIt) {
    ConnectQuietly();
    constexpr int k = 3;
    // Chunks count from 0, so cancel is pressed during the fourth. That chunk is still finished
    // and stored: k + 1 = 4 chunks hold data and 9 - k = 6 stay untouched.
    Progress.CancelWhileChunk = k;
    Bytes buffer(10 * ChunkSize, Untouched);
    sReadOutcome read = ReadRange(Bus, 4096, buffer.data(), 10);
    // A cancel is no error: the result stays ok, and only the flag tells a part read from a whole
    // one.
    EXPECT_EQ(read.Result, ResultOk);
    EXPECT_TRUE(read.Cancelled);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + (k + 1) * ChunkSize),
              ImageBytes(4096, (k + 1) * ChunkSize));
    EXPECT_EQ(Bytes(buffer.begin() + (k + 1) * ChunkSize, buffer.end()),
              Bytes((9 - k) * ChunkSize, Untouched));
    EXPECT_EQ(Sim->GetStats().WindowReads, uint64_t{k + 1});
    EXPECT_EQ(Progress.Events.back(), u"close");
    EXPECT_TRUE(PortIsFree(Sim->PortPath()));

    // Showing the display again clears the request: the next read is whole.
    Progress.CancelWhileChunk = -1;
    read = ReadRange(Bus, 4096, buffer.data(), 10);
    EXPECT_EQ(read.Result, ResultOk);
    EXPECT_FALSE(read.Cancelled);
    EXPECT_EQ(buffer, ImageBytes(4096, 10 * ChunkSize));
}

TEST_F(LinkTest, ChunkThatSucceedsOnItsFifthAttemptLetsTheReadGoOn) {
    ConnectQuietly();
    // Four failures use up the first try and three retries; the fifth attempt is the last one a
    // chunk gets. Failed attempts count as selections too, hence address 16 five times.
    Sim->FailWindowAt(16, 4, Fault::BadCrc);
    Bytes buffer(4 * ChunkSize, Untouched);
    EXPECT_EQ(ReadRange(Bus, 0, buffer.data(), 4).Result, ResultOk);
    EXPECT_EQ(buffer, ImageBytes(0, 4 * ChunkSize));
    EXPECT_EQ(Sim->GetStats().SelectedAddresses, (std::vector<uint32_t>{0, 8, 16, 16, 16, 16, 16, 24}));
}

TEST_F(LinkTest, ChunkThatFailsFiveTimesEndsTheReadWithTheLastCode) {
    ConnectQuietly();
    Sim->FailWindowAt(16, 4, Fault::Exception);
    // Faults set for the same address are used up in the order given: four exceptions, then one
    // wrong address. The two map to different codes, so the receive error proves that the last
    // attempt decides the result.
    Sim->FailWindowAt(16, 1, Fault::WrongAddress);
    Bytes buffer(4 * ChunkSize, Untouched);
    sReadOutcome read = ReadRange(Bus, 0, buffer.data(), 4, RangeReadText);
    EXPECT_EQ(read.Result, ResultReceiveError);
    // Chunks stored before the failure stay in the buffer, and the chunk that failed leaves no
    // bytes of its own.
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 2 * ChunkSize), ImageBytes(0, 2 * ChunkSize));
    EXPECT_EQ(Bytes(buffer.begin() + 2 * ChunkSize, buffer.end()), Bytes(2 * ChunkSize, Untouched));
    EXPECT_EQ(Sim->GetStats().SelectedAddresses, (std::vector<uint32_t>{0, 8, 16, 16, 16, 16, 16}));
    EXPECT_EQ(Progress.Events, (std::vector<std::u16string>{u"show Загрузка данных из памяти", u"close"}));
    EXPECT_TRUE(PortIsFree(Sim->PortPath()));
    EXPECT_FALSE(read.Cancelled);
}

TEST_F(LinkTest, WholeImageIsReadByteForByte) {
    ConnectQuietly();
    // Without this the simulator would keep two requests for each chunk of the image; its counters
    // go on regardless.
    Sim->SetRecording(false);
    Bytes image(ImageSize, Untouched);
    ASSERT_EQ(ReadImage(Bus, image.data()).Result, ResultOk);
    EXPECT_TRUE(image == Image());
    EXPECT_EQ(Progress.Events, (std::vector<std::u16string>{u"show Загрузка образа памяти", u"close"}));
    ASSERT_EQ(Progress.Percents.size(), size_t{ImageChunks});
    EXPECT_EQ(Progress.Percents.front(), 0);
    // The last step is set before the last chunk is read, so rounding down leaves it at 99.
    EXPECT_EQ(Progress.Percents.back(), 99);
    EXPECT_TRUE(std::is_sorted(Progress.Percents.begin(), Progress.Percents.end()));
    EXPECT_EQ(Sim->GetStats().WindowReads, uint64_t{ImageChunks});
}

TEST_F(LinkTest, ReadsWorkWithoutAProgressDisplay) {
    ConnectQuietly();
    // The display is optional, so a session has to do without it at each point where it would
    // show, step or ask for a cancel.
    Bus.SetProgress(nullptr);
    Bytes buffer(2 * ChunkSize);
    EXPECT_EQ(ReadRange(Bus, 8, buffer.data(), 2).Result, ResultOk);
    EXPECT_EQ(buffer, ImageBytes(8, 2 * ChunkSize));
}

} // namespace
