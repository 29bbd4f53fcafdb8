#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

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
};

// The message shown for a result code; an unknown code gives an empty text.
std::u16string_view ResultMessage(int code);

// Line settings of the last successful connect probe.
struct sPortCtrl {
    std::string PortName;      // "ttyUSB0" (opened as /dev/ttyUSB0) or an absolute path
    int32_t SpeedIndex = 0;    // 0..6: 2400 .. 115200 bit/s
    int32_t ParityIndex = 0;   // 0 none, 1 even, 2 odd
    int32_t StopBitsIndex = 0; // 0 one, 1 two
    int32_t Address = 0;       // MODBUS slave address; frames carry its low 8 bits
    bool Connected = false;
};

// One run of chunks for TMBus::ReadRanges: Count chunks of device memory from Start,
// chunk i going to Dest + 8 * i.
struct sChunkRun {
    int32_t Start = 0;
    uint8_t* Dest = nullptr;
    int32_t Count = 0;
};

constexpr int32_t ChunkSize = 8;
constexpr int32_t ImageChunks = 20096;

// The link to the device: the serial port, MODBUS RTU frames and the memory window.
// The port is opened at the start of each operation and closed at its end.
class TMBus {
  public:
    TMBus();
    TMBus(const TMBus&) = delete;
    TMBus& operator=(const TMBus&) = delete;
    ~TMBus();

    // Connect probe: opens the port, reads register 0x0070 of `address`, closes the
    // port. On success stores the settings and sets Connected. Returns 0, 1, 3 or 4.
    int Connect(const std::string& portName, int32_t speedIndex, int32_t parityIndex, int32_t stopBitsIndex,
                int32_t address);
    // The operator's "Отключено": later reads are refused with result 5 until the next
    // successful Connect.
    void Disconnect();
    // 0 with the port open (the caller closes it with ClosePort) or 1 with no port open.
    int OpenPort(const std::string& portName, int32_t speedIndex, int32_t parityIndex, int32_t stopBitsIndex);
    void ClosePort();

    static uint16_t CRC16(const uint8_t* data, uint8_t count);

    // One memory-window transaction on the open port; 0, 3 or 4. A failure leaves
    // `dest` untouched.
    int ReadWindow(int32_t address, uint8_t* dest);
    // The whole device memory image, 20,096 chunks from address 0 into `dest`.
    int ReadImage(uint8_t* dest);
    // `count` chunks from `start` into `dest` (filled from its beginning).
    int ReadRange(int32_t start, uint8_t* dest, int32_t count);
    // Several runs in one port session and one progress display, in the order given.
    int ReadRanges(std::span<const sChunkRun> runs, std::u16string_view progressText);

    // True when the last bulk read ended because the operator cancelled it; such a
    // read still returns 0.
    bool LastReadCancelled() const { return Cancelled; }

    // The progress display the bulk reads drive; none when null.
    void SetProgress(IProgress* progress) { Progress = progress; }

    const sPortCtrl& Port() const { return PortSettings; }

    // Why the last port open failed: the path, the step and the system's error text;
    // empty after a successful open.
    const std::string& LastPortError() const { return PortError; }

  private:
    // Sends the request standing in TxBuf[0..requestSize) and judges the answer that
    // comes into RxBuf; 0, 3 or 4.
    int Transact(size_t requestSize, int32_t address);
    // Bytes received into RxBuf: the answer the request calls for and whatever came in
    // with it, or fewer when the device stays silent or stops short.
    size_t Exchange(size_t requestSize);
    int ReadRange(int32_t start, uint8_t* dest, int32_t count, std::u16string_view text);
    int ReadChunkWithRetries(int64_t memoryAddress, uint8_t* dest);
    void ShowProgress(std::u16string_view text);
    // Lets the operator act and updates the gauge; false when a cancel was requested.
    bool ContinueAt(int64_t chunk, int64_t total);
    void CloseProgress();

    sPortCtrl PortSettings;
    SerialPort Serial;
    int32_t OpenSpeedIndex = 0;
    std::string PortError;
    uint8_t TxBuf[256] = {};
    uint8_t RxBuf[256] = {};
    IProgress* Progress = nullptr;
    bool Cancelled = false;
};
