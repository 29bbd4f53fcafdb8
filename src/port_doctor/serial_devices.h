#pragma once

// The machine's serial ports as sysfs describes them: driver, the USB adapter behind a
// port, the FTDI latency timer, the stable name udev gives an adapter, and adapters that
// are plugged in but have no port.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "system_files.h"
#include "udev_rules.h"

struct UsbAdapter {
    UsbIds Ids;
    std::string Manufacturer, Product; // the adapter's own strings; may be empty
    std::filesystem::path Folder;      // its sysfs folder, under the root
};

struct SerialDevice {
    std::string Name;    // the kernel's name: "ttyUSB0"
    std::string Driver;  // "ftdi_sio", "ch341", "cp210x", "pl2303", "cdc_acm", ...
    std::string Numbers; // "188:0", the device numbers udev files its data under
    std::optional<UsbAdapter> Usb;
    std::optional<int> LatencyTimerMs; // FTDI adapters only
    std::filesystem::path LatencyFile; // where the timer is set, under the root
};

// The kernel names of the machine's serial ports, sorted: ttys with a device behind
// them, leaving out the legacy 8250 ports that have no hardware (type 0).
std::vector<std::string> MachineSerialPorts(const SystemFiles& files);
// What sysfs says of the tty `name`; nullopt when sysfs has no such tty.
std::optional<SerialDevice> ReadSerialDevice(const SystemFiles& files, const std::string& name);
// "FT232R USB UART (0403:6001, ftdi_sio)".
std::string DescribeSerialDevice(const SerialDevice& device);
// The link under /dev/serial/by-id that leads to `node` (a path under the root), as the
// machine names it; empty when there is none.
std::string StableName(const SystemFiles& files, const std::filesystem::path& node);
// The properties udev recorded for a device ("ID_MM_DEVICE_IGNORE" -> "1").
std::map<std::string, std::string> UdevProperties(const SystemFiles& files, const std::string& numbers);

// The chips of the usual USB-serial adapters and the drivers that give them a port.
struct KnownAdapterChip {
    unsigned Vendor;
    const char* Chip;
    const char* Driver;
};
inline constexpr KnownAdapterChip KnownAdapterChips[] = {
    {0x0403, "FTDI", "ftdi_sio"},
    {0x1a86, "CH340", "ch341"},
    {0x10c4, "CP210x", "cp210x"},
    {0x067b, "PL2303", "pl2303"},
};
const KnownAdapterChip* FindAdapterChip(unsigned vendor);

struct PortlessAdapter {
    UsbAdapter Adapter;
    std::string InterfaceDriver; // what holds its first interface instead: "usbfs", or empty
};
// Adapters of the usual chips that are plugged in but have no tty.
std::vector<PortlessAdapter> AdaptersWithoutPort(const SystemFiles& files);
std::string DescribeUsbAdapter(const UsbAdapter& adapter);
