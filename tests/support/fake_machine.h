#pragma once

// A small machine made of files, for the port doctor: the parts of /sys, /dev, /proc,
// /etc and the udev rule folders that it reads, in a scratch folder that stands for "/".
// The user the doctor speaks for is "ivan"; the ports belong to the group "dialout".

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "support/scratch_dir.h"

class FakeMachine {
  public:
    static constexpr uid_t UserUid = 4201;
    static constexpr gid_t UserGid = 4201;

    FakeMachine() {
        // Files made here belong to this process's group; root can give them "dialout"'s
        // usual number instead, which reads more like a real machine.
        PortGid = geteuid() == 0 ? 20 : getegid();
        Write("etc/passwd", "root:x:0:0:root:/root:/bin/bash\nivan:x:4201:4201:Ivan:/home/ivan:/bin/bash\n");
        SetSession({UserGid});
        SetDialoutMembers("");
    }
    FakeMachine(const FakeMachine&) = delete;
    FakeMachine& operator=(const FakeMachine&) = delete;

    void Write(const std::string& relative, const std::string& text) const {
        const std::filesystem::path path = Root / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }
    void Link(const std::string& relative, const std::string& target) const {
        const std::filesystem::path path = Root / relative;
        std::filesystem::create_directories(path.parent_path());
        std::filesystem::create_symlink(target, path);
    }

    // The groups of the user's login session, as /proc/self/status shows them.
    void SetSession(const std::vector<gid_t>& groups) const {
        std::string list;
        for (gid_t gid : groups)
            list += std::to_string(gid) + " ";
        Write("proc/self/status",
              "Name:\ttavrenix\nUid:\t4201\t4201\t4201\t4201\nGid:\t4201\t4201\t4201\t4201\n"
              "Groups:\t" +
                  list + "\n");
    }
    // The members of "dialout" in /etc/group ("ivan", or "" for none).
    void SetDialoutMembers(const std::string& members) const {
        Write("etc/group",
              "root:x:0:\nivan:x:4201:\ndialout:x:" + std::to_string(PortGid) + ":" + members + "\n");
    }
    void UserInDialout() const {
        SetSession({UserGid, PortGid});
        SetDialoutMembers("ivan");
    }

    // A USB adapter laid out as sysfs shows one (device, interface, port, tty), its node
    // /dev/ttyUSB0 (crw-rw---- of "dialout") and its name under /dev/serial/by-id.
    // Without a port it is the device alone, as when something else took its interface.
    void AddAdapter(const std::string& vendor, const std::string& product, const std::string& driver,
                    const std::string& latency = "", bool withPort = true) const {
        const std::string device = "sys/devices/pci0000:00/0000:00:14.0/usb1/1-2";
        Write(device + "/idVendor", vendor + "\n");
        Write(device + "/idProduct", product + "\n");
        Write(device + "/bcdDevice", "0600\n");
        Write(device + "/product", "USB Serial\n");
        Link("sys/bus/usb/devices/1-2", "../../../devices/pci0000:00/0000:00:14.0/usb1/1-2");
        Write("sys/bus/usb-serial/drivers/" + driver + "/.keep", "");
        if (!withPort)
            return;
        const std::string port = device + "/1-2:1.0/ttyUSB0";
        Link(port + "/driver", "../../../../../../../bus/usb-serial/drivers/" + driver);
        if (!latency.empty())
            Write(port + "/latency_timer", latency + "\n");
        Write(port + "/tty/ttyUSB0/dev", "188:0\n");
        Link(port + "/tty/ttyUSB0/device", "../../../ttyUSB0");
        Link("sys/class/tty/ttyUSB0",
             "../../devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/ttyUSB0/tty/ttyUSB0");
        AddNode("dev/ttyUSB0");
        Link("dev/serial/by-id/usb-1a2b_USB_Serial_0001-if00-port0", "../../ttyUSB0");
    }
    // A device node as udev makes it for a serial port: crw-rw---- root:dialout.
    void AddNode(const std::string& relative) const {
        Write(relative, "");
        const std::string path = (Root / relative).string();
        if (chown(path.c_str(), static_cast<uid_t>(-1), PortGid) != 0 || chmod(path.c_str(), 0660) != 0)
            throw std::runtime_error("cannot set the node's group and mode");
    }

    // A process with the given open device files, named as on the machine ("/dev/ttyUSB0"):
    // its /proc/<pid>/fd links lead to the files of this tree, as the kernel's lead to the
    // open files themselves.
    void AddProcess(int pid, const std::string& name, const std::vector<std::string>& openFiles = {},
                    uid_t uid = UserUid) const {
        const std::string dir = "proc/" + std::to_string(pid);
        Write(dir + "/comm", name + "\n");
        Write(dir + "/cmdline", name + std::string(1, '\0'));
        Write(dir + "/status", "Name:\t" + name + "\nUid:\t" + std::to_string(uid) + "\t0\t0\t0\n");
        std::filesystem::create_directories(Root / dir / "fd");
        int fd = 3;
        for (const std::string& file : openFiles)
            Link(dir + "/fd/" + std::to_string(fd++), (Root / file.substr(1)).string());
    }

  private:
    ScratchDir Scratch;

  public:
    const std::filesystem::path Root = Scratch.Path;
    gid_t PortGid;
};
