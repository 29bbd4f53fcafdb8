/*
 * Builds descriptions of serial ports and USB adapters from sysfs and the records udev keeps.
 * Names from MachineSerialPorts go to ReadSerialDevice, which resolves the tty's device link and
 * climbs from there to the USB folder above it; the Describe functions turn the result into text
 * for the user. AdaptersWithoutPort works from both ends: it collects the USB folders that ports
 * lead to, then looks on the USB bus for known adapters outside that set. This relies on both
 * routes yielding resolved paths. Nothing is cached between calls.
 */
#include "serial_devices.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

namespace {

std::optional<UsbAdapter> ReadUsbAdapter(const SystemFiles& files, const fs::path& folder) {
    const auto vendor = ParseHex(files.ReadLine(folder / "idVendor"));
    const auto product = ParseHex(files.ReadLine(folder / "idProduct"));
    // Both ids are required, and this is what tells a USB device's folder from the others on the
    // way up. The release and the strings may be missing: the release then counts as 0 and the
    // strings stay empty.
    if (!vendor || !product)
        return std::nullopt;
    UsbAdapter adapter;
    adapter.Ids = {*vendor, *product, ParseHex(files.ReadLine(folder / "bcdDevice")).value_or(0)};
    adapter.Manufacturer = files.ReadLine(folder / "manufacturer");
    adapter.Product = files.ReadLine(folder / "product");
    adapter.Folder = folder;
    return adapter;
}

// The USB device a port's device folder lies under: the nearest folder above it that
// has a vendor id.
std::optional<UsbAdapter> UsbAdapterAbove(const SystemFiles& files, const fs::path& deviceFolder) {
    const fs::path sysRoot = files.At("/sys");
    // For a port in ".../1-2/1-2:1.0/ttyUSB0" the climb passes "1-2:1.0" and ends at "1-2", which
    // has the ids. The nearest match has to win, since a hub further up has ids of its own.
    for (fs::path folder = deviceFolder; folder.has_relative_path() && folder != sysRoot;
         folder = folder.parent_path()) {
        if (auto adapter = ReadUsbAdapter(files, folder))
            return adapter;
        if (folder == folder.parent_path())
            break;
    }
    return std::nullopt;
}

std::string DriverOf(const SystemFiles& files, const fs::path& deviceFolder) {
    // The link leads to the driver's folder, whose last part is the name: ".../drivers/ftdi_sio"
    // gives "ftdi_sio". A device with no driver bound has no link and gives an empty string.
    const fs::path driver = files.Resolve(deviceFolder / "driver");
    return driver.empty() ? std::string() : driver.filename().string();
}

std::string IdsText(const UsbIds& ids) {
    char text[16];
    std::snprintf(text, sizeof text, "%04x:%04x", ids.Vendor, ids.Product);
    return text;
}

} // namespace

std::vector<std::string> MachineSerialPorts(const SystemFiles& files) {
    std::vector<std::string> ports;
    const fs::path ttys = files.At("/sys/class/tty");
    for (const std::string& name : files.List(ttys)) {
        if (files.Resolve(ttys / name / "device").empty())
            continue; // consoles, pseudo-terminals and other virtual ttys
        if (files.ReadLine(ttys / name / "type") == "0")
            continue; // an 8250 port the kernel reserves for hardware that is not there
        ports.push_back(name);
    }
    return ports;
}

std::optional<SerialDevice> ReadSerialDevice(const SystemFiles& files, const std::string& name) {
    const fs::path tty = files.At("/sys/class/tty") / name;
    const fs::path deviceFolder = files.Resolve(tty / "device");
    // An empty name would stand for the tty folder itself, which exists, and a slash would reach
    // beyond a single entry, so both are refused.
    if (!files.Exists(tty) || name.empty() || name.find('/') != std::string::npos)
        return std::nullopt;
    SerialDevice device;
    device.Name = name;
    device.Numbers = files.ReadLine(tty / "dev");
    // A tty with no device behind it is still returned, with only its name and numbers filled in.
    if (deviceFolder.empty())
        return device;
    device.Driver = DriverOf(files, deviceFolder);
    device.Usb = UsbAdapterAbove(files, deviceFolder);
    const fs::path latency = deviceFolder / "latency_timer";
    if (const std::string value = files.ReadLine(latency); !value.empty()) {
        // stoi throws on text that is no number before either field is set, so the timer and its
        // file are set together or not at all.
        try {
            device.LatencyTimerMs = std::stoi(value);
            device.LatencyFile = latency;
        } catch (const std::exception&) {
        }
    }
    return device;
}

namespace {

// The adapter's own strings are preferred; only when both are empty does the vendor id choose a
// chip name, and an unknown vendor gets a general word.
std::string AdapterName(const UsbAdapter& adapter) {
    if (!adapter.Product.empty())
        return adapter.Product;
    if (!adapter.Manufacturer.empty())
        return adapter.Manufacturer;
    const KnownAdapterChip* chip = FindAdapterChip(adapter.Ids.Vendor);
    return chip ? std::string("USB-адаптер ") + chip->Chip : "USB-устройство";
}

} // namespace

std::string DescribeUsbAdapter(const UsbAdapter& adapter) {
    return AdapterName(adapter) + " (" + IdsText(adapter.Ids) + ")";
}

std::string DescribeSerialDevice(const SerialDevice& device) {
    if (!device.Usb)
        return "встроенный последовательный порт";
    // The comma belongs to the driver part, so an adapter without a driver reads "(0403:6001)".
    const std::string driver = device.Driver.empty() ? "" : ", " + device.Driver;
    return AdapterName(*device.Usb) + " (" + IdsText(device.Usb->Ids) + driver + ")";
}

std::string StableName(const SystemFiles& files, const fs::path& node) {
    const fs::path target = files.Resolve(node);
    const fs::path byId = files.At("/dev/serial/by-id");
    for (const std::string& name : files.List(byId)) {
        // A dangling link also resolves to an empty path, so without the first test it would match
        // a node that cannot be resolved. If several links lead to the node, the first in sorted
        // order is taken.
        if (!target.empty() && files.Resolve(byId / name) == target)
            return files.MachinePath(byId / name);
    }
    return {};
}

std::map<std::string, std::string> UdevProperties(const SystemFiles& files, const std::string& numbers) {
    std::map<std::string, std::string> properties;
    if (numbers.empty())
        return properties;
    // udev names the record of a character device after its numbers: "188:0" is read from
    // "c188:0".
    std::istringstream lines(files.ReadText(files.At("/run/udev/data") / ("c" + numbers)).value_or(""));
    for (std::string line; std::getline(lines, line);) {
        // The first "=" splits the line, so a value may contain more of them. In
        // "E:ID_MM_DEVICE_IGNORE=1" it is at 21, and the key is the 19 characters after "E:".
        const size_t equals = line.find('=');
        if (line.starts_with("E:") && equals != std::string::npos)
            properties[line.substr(2, equals - 2)] = line.substr(equals + 1);
    }
    return properties;
}

// Matches by vendor alone, so any product of a listed vendor counts as an adapter. The pointer
// leads into the constant table: the caller must not free it and must expect null for other
// vendors.
const KnownAdapterChip* FindAdapterChip(unsigned vendor) {
    for (const KnownAdapterChip& chip : KnownAdapterChips) {
        if (chip.Vendor == vendor)
            return &chip;
    }
    return nullptr;
}

std::vector<PortlessAdapter> AdaptersWithoutPort(const SystemFiles& files) {
    std::set<fs::path> withPort;
    for (const std::string& name : MachineSerialPorts(files)) {
        if (auto device = ReadSerialDevice(files, name); device && device->Usb)
            withPort.insert(device->Usb->Folder);
    }
    std::vector<PortlessAdapter> portless;
    const fs::path devices = files.At("/sys/bus/usb/devices");
    for (const std::string& name : files.List(devices)) {
        if (name.find(':') != std::string::npos)
            continue; // an interface, not a device
        // Entries of this folder are links; resolved, they can be compared with the folders in
        // withPort, which were reached by climbing from a resolved path.
        const fs::path folder = files.Resolve(devices / name);
        auto adapter = folder.empty() ? std::nullopt : ReadUsbAdapter(files, folder);
        if (!adapter || !FindAdapterChip(adapter->Ids.Vendor) || withPort.contains(folder))
            continue;
        // Interface folders are named after the device, the configuration and the interface:
        // device "1-2" has its first one in "1-2:1.0".
        const fs::path firstInterface = folder / (name + ":1.0");
        portless.push_back({*adapter, DriverOf(files, firstInterface)});
    }
    return portless;
}
