#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "frame_trace.h"
#include "line_settings.h"
#include "link_fault.h"
#include "link_interrupt.h"
#include "link_stats.h"
#include "network_transport.h"
#include "port_fault.h"
#include "port_names.h"
#include "progress.h"
#include "serial_port.h"

// Result codes of every device operation.
enum : int {
    ResultOk = 0,
    ResultOpenError = 1,
    ResultWriteError = 2,
    ResultReceiveError = 3,
    ResultExchangeError = 4,
    ResultNotConnected = 5,
    ResultLineCollision = 6, // the line's echo of a request came back changed
    ResultPortLost = 7,      // the port went away mid-operation; LastPortFault() names it
};
inline constexpr int LastResultCode = ResultPortLost;

// The result code a failed exchange reports: 3 for nothing usable received (a gateway's
// "the unit did not answer" and an answer to another MODBUS TCP transaction among it), 4
// for an answer not as asked (a gateway's "no path to the unit" among it), 6 for a
// collision, 7 for a lost port or connection.
int ResultOf(LinkFault fault);

// Line settings of the last successful connect probe.
struct sPortCtrl {
    // "ttyUSB0" (opened as /dev/ttyUSB0), an absolute path, or a network entry
    // (tcp://HOST:PORT, mbtcp://HOST:PORT; network_entry.h)
    std::string PortName;
    sLineSettings Line;
    int32_t Address = 0; // MODBUS slave address; frames carry its low 8 bits
    bool Connected = false;
    EchoMode Echo = EchoMode::Auto; // as asked for
    bool EchoOn = false;            // in force: asked for, or noticed by the probe under Auto
    // The adapter's /dev/serial/by-id name where udev gives one: the reads reopen the port
    // by it, so an adapter plugged in again as another ttyUSBn is found again.
    std::string StableName;
};

// The bytes one memory-window transaction reads: the chunk of the bulk reads.
inline constexpr int32_t MemoryWindowBytes = 8;

// One run of chunks for a bulk read (read_session.h): Count chunks of device memory from Start,
// chunk i going to Dest + MemoryWindowBytes * i.
struct sChunkRun {
    int32_t Start = 0;
    uint8_t* Dest = nullptr;
    int32_t Count = 0;
};

// What a long operation built on the link hears of each exchange on the line.
class IExchangeWatch {
  public:
    virtual ~IExchangeWatch() = default;
    virtual void ExchangeStarted() = 0;
    // From the request handed to the port to the answer's last byte, for an exchange that
    // got bytes back.
    virtual void AnswerTook(std::chrono::steady_clock::duration took) = 0;
    // Asked every few tens of milliseconds while an answer is awaited, so that a display
    // stays live; false ends the wait as a cancel.
    virtual bool KeepWaiting() = 0;
};

// The link to the device: the serial port or a network gateway, MODBUS RTU frames and the
// memory window. The port (or the connection) is opened at the start of each operation and
// closed at its end.
class TMBus {
  public:
    TMBus();
    TMBus(const TMBus&) = delete;
    TMBus& operator=(const TMBus&) = delete;
    ~TMBus();

    // Connect probe: opens the port, reads register 0x0070 of `address`, closes the
    // port. On success stores the settings and sets Connected. Returns 0, 1, 3, 4, 6 or 7.
    // Under EchoMode::Auto the probe notices its own request coming back and turns echo
    // handling on for the connection (Port().EchoOn).
    // A serial line takes the speeds of SpeedTable only.
    int Connect(const std::string& portName, const sLineSettings& line, int32_t address,
                EchoMode echo = EchoMode::Auto);
    // Why the last connect probe failed (None when it succeeded or the port would not open),
    // and whether, with echo handling off, the request itself came back first: the line
    // echoes, and the echo was taken for the answer.
    LinkFault LastProbeFault() const { return ProbeFault; }
    bool LastProbeHeardRequest() const { return ProbeHeardRequest; }
    // Whether nothing answered the last connect probe: a device that answered without the
    // echo expected is no silent one.
    bool LastProbeHeardNothing() const { return ProbeFault == LinkFault::NoAnswer && !AnswerWithoutEcho; }
    // The operator disconnects: later reads are refused with result 5 until the next
    // successful Connect.
    void Disconnect();
    // 0 with the port open (the caller closes it with ClosePort) or 1 with no port open.
    int OpenPort(const std::string& portName, const sLineSettings& line);
    void ClosePort();

    static uint16_t CRC16(const uint8_t* data, uint8_t count);

    // One connect probe of `address` on the port OpenPort opened, for a scan of the bus
    // (bus_scan.h): the answer is waited for only `allowance` beyond the time the probe and
    // its answer take on the line, not the connect's fixed time-out. An echo is handled as
    // by Connect (LastProbeNoticedEcho). Nothing is stored; None when the device answered.
    //
    // A probe's answer that comes after its wait, before the next probe goes out, is still
    // its device's: the next probe (and EndProbes) takes what came and names that address in
    // LateProbeAnswer. One heard in the next probe's own wait counts alike, and the next
    // probe is then sent again.
    LinkFault ProbeOpenPort(int32_t address, EchoMode echo, std::chrono::milliseconds allowance);
    bool LastProbeNoticedEcho() const { return EchoNoticed; }
    // The address whose late answer the last ProbeOpenPort or EndProbes found, with whether
    // an echo came before it.
    std::optional<int32_t> LateProbeAnswer() const { return LateAnswerFrom; }
    bool LateProbeAnswerEchoed() const { return LateAnswerEchoed; }
    // After the last probe on the open port: takes what came since it, before the port closes.
    void EndProbes();

    // One memory-window transaction on the open port; 0, 3, 4, 6 or 7. A failure leaves
    // `dest` untouched.
    int ReadWindow(int32_t address, uint8_t* dest);

    // For a bulk read (read_session.h). Opens the port of the last successful connect (by
    // its stable name where it has one) emptied of what waited in it, with the connection's
    // echo handling: 0, 1, or 5 when not connected. What an earlier operation left in
    // LastPortFault goes.
    int OpenForRead();
    // One window transaction on the port OpenForRead opened; a failure leaves `dest`
    // untouched and the port as the failure left it.
    LinkFault TransactWindow(int32_t address, uint8_t* dest);
    // Empties the open port of what a failed exchange left in it, before the next try.
    void DropPending();
    // Ends a bulk read: keeps what stands behind `fault` in LastPortFault,
    // empties the port of what a read that went through or was cancelled left, and closes it.
    void EndRead(LinkFault fault);
    // Told of each exchange and asked along the wait for its answer; none when null.
    void SetExchangeWatch(IExchangeWatch* watch) { Watch = watch; }

    // The progress display the bulk reads drive; none when null.
    void SetProgress(IProgress* progress) { Progress = progress; }
    IProgress* ProgressDisplay() const { return Progress; }
    // Every frame is written to `trace`; none when null (the default), which costs nothing.
    void SetTrace(TFrameTrace* trace) { Trace = trace; }
    // A raised interrupt ends the operation under way as a cancel, within the exchange or
    // pause it interrupts; none when null.
    void SetInterrupt(const TLinkInterrupt* interrupt);
    // The interrupt watched, for other waits of the same program (a file written into a
    // pipe) to end on it too; null when none.
    const TLinkInterrupt* WatchedInterrupt() const { return Interrupt; }
    // No port is opened and no exchange made on thread `forbidden` (a program's GUI thread,
    // which must never wait on the line): the process aborts there, naming the operation,
    // as a failed assertion does. None by default.
    void ForbidThread(std::thread::id forbidden) { ForbiddenThread = forbidden; }
    // Where the stable names of adapters are looked up (tests point it elsewhere).
    void SetStablePortDirectory(std::string directory) { StableDirectory = std::move(directory); }

    // For a handler of a terminating signal: takes the open port out of exclusive mode so
    // that later opens by other users do not fail after the process ends. Async-signal-safe.
    void ReleasePortForSignal() noexcept { Serial.ReleaseForSignal(); }

    const sPortCtrl& Port() const { return PortSettings; }

    // What stands behind the last operation's result, None when nothing does: why the port
    // or the connection would not open (the path or entry, the step and the system's
    // reason), why it was lost mid-operation, what a network gateway said (its exceptions
    // 0x0A and 0x0B, an answer to another transaction), a network entry's time-out, a missing
    // echo. The operator reads it as model/port_fault_text.h words it.
    const sPortFault& LastPortFault() const { return PortFault; }
    // The same in the link's own English words, for logs and benchmarks; empty with None.
    const std::string& LastPortError() const { return PortFault.Reason; }

  private:
    enum class EchoHandling { Off, On, Detect };

    // Sends the request standing in TxBuf[0..requestSize) and judges the answer that
    // comes into RxBuf; the answer stands at RxBuf + AnswerAt.
    LinkFault Transact(size_t requestSize, int32_t address);
    // Bytes received into RxBuf, the echo (if any) and the answer the request calls for
    // and whatever came in with them; fewer when the device stays silent or stops short.
    LinkFault Exchange(size_t requestSize, size_t& received);
    LinkFault ReceiveAnswer(std::span<const uint8_t> request, ILinkTransport::Clock::time_point written,
                            size_t& received);
    ILinkTransport::Clock::time_point AnswerDeadline(std::span<const uint8_t> request,
                                                     ILinkTransport::Clock::time_point written,
                                                     size_t echoBytes) const;
    void TraceSent(ILinkTransport::Clock::time_point at, size_t requestSize);
    void TraceReceived(ILinkTransport::Clock::time_point at, size_t received);
    // Keeps what stands behind an operation's last fault in PortFault.
    void NoteFault(LinkFault fault);
    void CheckThread(const char* operation) const;
    void DecideEcho(std::span<const uint8_t> request, size_t received);
    bool LateAnswerCame();
    bool AnswerIsProbeAnswerOf(int32_t address) const;

    sPortCtrl PortSettings;
    SerialPort Serial;
    NetworkTransport Network;
    ILinkTransport* Transport = &Serial;
    std::string OpenName; // the port's path or the network entry, as opened
    // The per-byte allowance of the line opened (SpeedTable).
    std::chrono::milliseconds OpenPerByte{SpeedTable[PresetSpeedIndex].PerByteMs};
    sPortFault PortFault;
    std::string StableDirectory = StablePortDirectory;
    uint8_t TxBuf[256] = {};
    // Room for an echo, the answer behind it and bytes that came in with them.
    uint8_t RxBuf[1024] = {};
    size_t AnswerAt = 0;                              // where the answer starts in RxBuf: after the echo
    size_t LastReceived = 0;                          // bytes in RxBuf from the last exchange
    ILinkTransport::Clock::duration LastAnswerWait{}; // how long the last answer was waited for
    // What the last exchange knows of its failure beyond the fault: a refused frame, a
    // missing echo; None when the fault says it all.
    sPortFault ExchangeFault;
    bool AnswerWithoutEcho = false; // the last exchange's answer came where its echo should
    EchoHandling Echo = EchoHandling::Off;
    bool EchoNoticed = false;
    LinkFault ProbeFault = LinkFault::None;
    bool ProbeHeardRequest = false;
    // A scan's probe: the wait beyond the line time of the probe and its answer.
    std::optional<std::chrono::milliseconds> ScanAllowance;
    // The last probe's address while its answer may still come; the address a late answer
    // came from.
    std::optional<int32_t> UnansweredProbe, LateAnswerFrom;
    bool LateAnswerEchoed = false;
    IProgress* Progress = nullptr;
    TFrameTrace* Trace = nullptr;
    const TLinkInterrupt* Interrupt = nullptr;
    IExchangeWatch* Watch = nullptr;
    std::thread::id ForbiddenThread;
};
