#include "mbus.h"

#include <array>
#include <cstring>

#include "rtu_frames.h"

namespace {

constexpr std::array<std::u16string_view, LastResultCode + 1> ResultMessages = {
    u"Операция успешно завершена",
    u"Ошибка открытия COM порта",
    u"Ошибка при передаче данных в COM порт",
    u"Ошибка при приеме данных из COM порта",
    u"Ошибка обмена данными с устройством",
    u"Нет подключения к COM порту",
    u"Коллизия на линии: эхо запроса не совпало с запросом",
    u"COM порт отключен во время обмена",
};

constexpr sLineSettings::Parity ParityTable[ParityCount] = {
    sLineSettings::Parity::None, sLineSettings::Parity::Even, sLineSettings::Parity::Odd};

bool InRange(int32_t index, size_t count) {
    return index >= 0 && static_cast<size_t>(index) < count;
}

} // namespace

std::u16string_view ResultMessage(int code) {
    if (!InRange(code, ResultMessages.size()))
        return {};
    return ResultMessages[static_cast<size_t>(code)];
}

int ResultOf(LinkFault fault) {
    switch (fault) {
    case LinkFault::None:
        return ResultOk;
    case LinkFault::NoAnswer:
    case LinkFault::Short:
    case LinkFault::WrongAddress:
    case LinkFault::Cancelled:
        return ResultReceiveError;
    case LinkFault::BadCrc:
    case LinkFault::Exception:
    case LinkFault::Malformed:
        return ResultExchangeError;
    case LinkFault::EchoMismatch:
        return ResultLineCollision;
    case LinkFault::PortLost:
        return ResultPortLost;
    }
    return ResultExchangeError;
}

TMBus::TMBus() = default;

TMBus::~TMBus() {
    ClosePort();
}

uint16_t TMBus::CRC16(const uint8_t* data, uint8_t count) {
    return rtu::Crc16(data, count);
}

void TMBus::SetInterrupt(const TLinkInterrupt* interrupt) {
    Interrupt = interrupt;
    Transport->SetInterrupt(interrupt);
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
    sLineSettings line;
    line.BitsPerSecond = SpeedTable[static_cast<size_t>(speedIndex)].BitsPerSecond;
    line.LineParity = ParityTable[parityIndex];
    line.TwoStopBits = stopBitsIndex == 1;
    PortError.clear();
    // Every name is a serial port today; a network transport would be chosen here by its
    // name (tcp://host:port), with the port closed.
    if (!Transport->Open(path, line, PortError))
        return ResultOpenError;
    OpenSpeedIndex = speedIndex;
    return ResultOk;
}

void TMBus::ClosePort() {
    Transport->Close();
}

int TMBus::Connect(const std::string& portName, int32_t speedIndex, int32_t parityIndex,
                   int32_t stopBitsIndex, int32_t address, EchoMode echo) {
    Cancelled = false;
    Stopped = false;
    Stats.Start(1);
    const int opened = OpenPort(portName, speedIndex, parityIndex, stopBitsIndex);
    if (opened != ResultOk)
        return opened;
    if (!Transport->Purge()) {
        ClosePort();
        return ResultOpenError;
    }
    Echo = echo == EchoMode::On    ? EchoHandling::On
           : echo == EchoMode::Off ? EchoHandling::Off
                                   : EchoHandling::Detect;
    EchoNoticed = false;
    const LinkFault fault = Transact(rtu::BuildProbeRequest(TxBuf, address), address);
    if (fault == LinkFault::PortLost)
        PortError = Transport->LostReason();
    Cancelled = fault == LinkFault::Cancelled;
    ClosePort();
    if (fault != LinkFault::None)
        return ResultOf(fault); // a failed probe leaves the settings of an earlier one in force
    PortSettings = sPortCtrl{};
    PortSettings.PortName = portName;
    PortSettings.SpeedIndex = speedIndex;
    PortSettings.ParityIndex = parityIndex;
    PortSettings.StopBitsIndex = stopBitsIndex;
    PortSettings.Address = address;
    PortSettings.Connected = true;
    PortSettings.Echo = echo;
    PortSettings.EchoOn = echo == EchoMode::On || (echo == EchoMode::Auto && EchoNoticed);
    PortSettings.StableName = StablePortName(portName, StableDirectory);
    return ResultOk;
}

void TMBus::Disconnect() {
    PortSettings.Connected = false;
}

LinkFault TMBus::WindowTransaction(int32_t address, uint8_t* dest) {
    const int32_t slave = PortSettings.Address;
    LinkFault fault = Transact(rtu::BuildSelectRequest(TxBuf, slave, static_cast<uint32_t>(address)), slave);
    if (fault != LinkFault::None)
        return fault;
    fault = Transact(rtu::BuildWindowReadRequest(TxBuf, slave), slave);
    if (fault != LinkFault::None)
        return fault;
    std::memcpy(dest, rtu::WindowData(RxBuf + AnswerAt), rtu::WindowDataBytes);
    return LinkFault::None;
}

int TMBus::ReadWindow(int32_t address, uint8_t* dest) {
    Echo = PortSettings.EchoOn ? EchoHandling::On : EchoHandling::Off;
    const LinkFault fault = WindowTransaction(address, dest);
    if (fault == LinkFault::PortLost)
        PortError = Transport->LostReason();
    return ResultOf(fault);
}
