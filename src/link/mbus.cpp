#include "mbus.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <thread>

#include "line_settings.h"
#include "rtu_frames.h"

namespace {

using namespace std::chrono_literals;
using Clock = SerialPort::Clock;

constexpr int MaxRetries = 4;
constexpr auto RetryPause = 500ms;
constexpr std::u16string_view ImageText = u"Загрузка образа памяти";
constexpr std::u16string_view RangeText = u"Загрузка данных из памяти";

constexpr std::array<std::u16string_view, 6> ResultMessages = {
    u"Операция успешно завершена",
    u"Ошибка открытия COM порта",
    u"Ошибка при передаче данных в COM порт",
    u"Ошибка при приеме данных из COM порта",
    u"Ошибка обмена данными с устройством",
    u"Нет подключения к COM порту",
};

constexpr SerialPort::Parity ParityTable[ParityCount] = {SerialPort::Parity::None, SerialPort::Parity::Even,
                                                         SerialPort::Parity::Odd};

// The most bits a character takes on the line: start, 8 data, parity, 2 stop.
constexpr int64_t MaxBitsPerCharacter = 12;

Clock::duration LineTime(size_t characters, int32_t bitsPerSecond) {
    return std::chrono::microseconds(static_cast<int64_t>(characters) * MaxBitsPerCharacter * 1'000'000 /
                                     bitsPerSecond);
}

bool InRange(int32_t index, size_t count) {
    return index >= 0 && static_cast<size_t>(index) < count;
}

int ResultOf(rtu::Verdict verdict) {
    switch (verdict) {
    case rtu::Verdict::Good:
        return ResultOk;
    case rtu::Verdict::NotReceived:
        return ResultReceiveError;
    case rtu::Verdict::Malformed:
        break;
    }
    return ResultExchangeError;
}

} // namespace

std::u16string_view ResultMessage(int code) {
    if (!InRange(code, ResultMessages.size()))
        return {};
    return ResultMessages[static_cast<size_t>(code)];
}

TMBus::TMBus() = default;

TMBus::~TMBus() {
    ClosePort();
}

uint16_t TMBus::CRC16(const uint8_t* data, uint8_t count) {
    return rtu::Crc16(data, count);
}

int TMBus::OpenPort(const std::string& portName, int32_t speedIndex, int32_t parityIndex,
                    int32_t stopBitsIndex) {
    ClosePort();
    const std::string path = SerialPort::DevicePath(portName);
    if (!InRange(speedIndex, SpeedTable.size()) || !InRange(parityIndex, ParityCount) ||
        !InRange(stopBitsIndex, StopBitsCount)) {
        PortError = path + ": no such line setting";
        return ResultOpenError;
    }
    SerialPort::Settings settings;
    settings.BitsPerSecond = SpeedTable[static_cast<size_t>(speedIndex)].BitsPerSecond;
    settings.LineParity = ParityTable[parityIndex];
    settings.TwoStopBits = stopBitsIndex == 1;
    PortError.clear();
    if (!Serial.Open(path, settings, PortError))
        return ResultOpenError;
    OpenSpeedIndex = speedIndex;
    return ResultOk;
}

void TMBus::ClosePort() {
    Serial.Close();
}

int TMBus::Connect(const std::string& portName, int32_t speedIndex, int32_t parityIndex,
                   int32_t stopBitsIndex, int32_t address) {
    const int opened = OpenPort(portName, speedIndex, parityIndex, stopBitsIndex);
    if (opened != ResultOk)
        return opened;
    if (!Serial.Purge()) {
        ClosePort();
        return ResultOpenError;
    }
    const int code = Transact(rtu::BuildProbeRequest(TxBuf, address), address);
    ClosePort();
    if (code != ResultOk)
        return code; // a failed probe leaves the settings of an earlier one in force
    PortSettings = sPortCtrl{portName, speedIndex, parityIndex, stopBitsIndex, address, true};
    return ResultOk;
}

void TMBus::Disconnect() {
    PortSettings.Connected = false;
}

size_t TMBus::Exchange(size_t requestSize) {
    const sSpeedEntry& speed = SpeedTable[static_cast<size_t>(OpenSpeedIndex)];
    const auto perByte = std::chrono::milliseconds(speed.PerByteMs);
    const auto written = Clock::now();
    const auto writeDeadline =
        written + std::chrono::milliseconds(WriteTimeoutConstantMs) + perByte * static_cast<int>(requestSize);
    // Nothing can answer a request that did not go out.
    if (!Serial.Write(TxBuf, requestSize, writeDeadline))
        return 0;

    // The answer's time-out runs from when the transmitter has sent the last request
    // byte. Flow control is off, so that moment is known from the line rate: counting it
    // in costs no system call, where asking the driver would cost one per exchange.
    const std::span<const uint8_t> request(TxBuf, requestSize);
    size_t expected = rtu::ExpectedAnswerSize(request, {});
    const auto sent = written + LineTime(requestSize, speed.BitsPerSecond);
    const auto giveUp =
        sent + std::chrono::milliseconds(ReadTimeoutConstantMs) + perByte * static_cast<int>(expected);
    auto deadline = giveUp;
    size_t received = 0;
    while (received < expected) {
        // Room for more than the answer: bytes that came in behind it are taken in the same
        // call, so telling whether any did costs no call of its own.
        const long n = Serial.ReadSome(RxBuf + received, sizeof RxBuf - received, deadline);
        if (n <= 0)
            break;
        received += static_cast<size_t>(n);
        expected = rtu::ExpectedAnswerSize(request, {RxBuf, received});
        // A device that stops sending mid-answer is not waited for until the end.
        deadline = std::min(giveUp, Clock::now() + perByte);
    }
    return received;
}

int TMBus::Transact(size_t requestSize, int32_t address) {
    const std::span<const uint8_t> request(TxBuf, requestSize);
    const size_t received = Exchange(requestSize);
    const size_t answerSize = std::min(received, rtu::ExpectedAnswerSize(request, {RxBuf, received}));
    const int code = ResultOf(rtu::CheckAnswer(request, {RxBuf, answerSize}, address));
    // Bytes behind a good answer answer nothing. Whatever of them still waits in the driver
    // would open the next answer and cost a retry: drop it. After a failed answer the
    // caller purges before it tries again.
    if (code == ResultOk && received > answerSize)
        Serial.Purge();
    return code;
}

int TMBus::ReadWindow(int32_t address, uint8_t* dest) {
    const int32_t slave = PortSettings.Address;
    int code = Transact(rtu::BuildSelectRequest(TxBuf, slave, static_cast<uint32_t>(address)), slave);
    if (code != ResultOk)
        return code;
    code = Transact(rtu::BuildWindowReadRequest(TxBuf, slave), slave);
    if (code != ResultOk)
        return code;
    std::memcpy(dest, rtu::WindowData(RxBuf), rtu::WindowDataBytes);
    return ResultOk;
}

int TMBus::ReadImage(uint8_t* dest) {
    return ReadRange(0, dest, ImageChunks, ImageText);
}

int TMBus::ReadRange(int32_t start, uint8_t* dest, int32_t count) {
    return ReadRange(start, dest, count, RangeText);
}

int TMBus::ReadRange(int32_t start, uint8_t* dest, int32_t count, std::u16string_view text) {
    const sChunkRun run{start, dest, count};
    return ReadRanges({&run, 1}, text);
}

int TMBus::ReadChunkWithRetries(int64_t memoryAddress, uint8_t* dest) {
    const auto address = static_cast<int32_t>(memoryAddress);
    int code = ReadWindow(address, dest);
    for (int retry = 0; retry < MaxRetries && code != ResultOk; ++retry) {
        // A pause lets a device that lost track of the exchange settle before the next try.
        std::this_thread::sleep_for(RetryPause);
        Serial.Purge();
        code = ReadWindow(address, dest);
    }
    return code;
}

int TMBus::ReadRanges(std::span<const sChunkRun> runs, std::u16string_view progressText) {
    Cancelled = false;
    if (!PortSettings.Connected)
        return ResultNotConnected;
    const int opened = OpenPort(PortSettings.PortName, PortSettings.SpeedIndex, PortSettings.ParityIndex,
                                PortSettings.StopBitsIndex);
    if (opened != ResultOk)
        return opened;
    if (!Serial.Purge()) {
        ClosePort();
        return ResultOpenError;
    }
    ShowProgress(progressText);
    int64_t total = 0;
    for (const sChunkRun& run : runs)
        total += std::max(run.Count, 0);
    int64_t done = 0;
    for (const sChunkRun& run : runs) {
        for (int32_t i = 0; i < run.Count; ++i, ++done) {
            if (!ContinueAt(done, total)) {
                Cancelled = true;
                break;
            }
            const int code = ReadChunkWithRetries(int64_t{run.Start} + int64_t{ChunkSize} * i,
                                                  run.Dest + static_cast<size_t>(ChunkSize) * i);
            if (code != ResultOk) {
                ClosePort();
                CloseProgress();
                return code;
            }
        }
        if (Cancelled)
            break;
    }
    CloseProgress();
    Serial.Purge();
    ClosePort();
    return ResultOk;
}

void TMBus::ShowProgress(std::u16string_view text) {
    if (Progress != nullptr)
        Progress->Show(text);
}

bool TMBus::ContinueAt(int64_t chunk, int64_t total) {
    if (Progress == nullptr)
        return true;
    Progress->ProcessEvents();
    Progress->SetPercent(static_cast<int>(chunk * 100 / total));
    return !Progress->CancelRequested();
}

void TMBus::CloseProgress() {
    if (Progress != nullptr)
        Progress->Close();
}
