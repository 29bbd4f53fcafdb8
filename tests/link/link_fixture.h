#pragma once

// What the link's tests through a real pseudo-terminal share: a served image, the
// simulator, a link with a recording progress display.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "device_simulator.h"
#include "link/line_settings.h"
#include "link/mbus.h"
#include "model/image_geometry.h"
#include "model/result_text.h"
#include "recording_progress.h"

using Bytes = std::vector<uint8_t>;
using Fault = DeviceSimulator::Fault;

inline constexpr sLineSettings Line19200 = PresetLine; // no parity, two stop bits
inline constexpr uint8_t Untouched = 0xEE;

// Every byte differs from its neighbours' and 0x11 / 0x13 (XON / XOFF) occur often.
inline Bytes PatternImage() {
    Bytes image(ImageSize);
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<uint8_t>(i * 7 + (i >> 8) * 13 + (i >> 16));
    return image;
}

inline const Bytes& Image() {
    static const Bytes image = PatternImage();
    return image;
}

inline Bytes ImageBytes(size_t offset, size_t count) {
    return Bytes(Image().begin() + static_cast<ptrdiff_t>(offset),
                 Image().begin() + static_cast<ptrdiff_t>(offset + count));
}

// True when nobody holds the port: our own open must have been closed.
inline bool PortIsFree(const std::string& path) {
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
    close(fd);
    return free;
}

class LinkTest : public ::testing::Test {
  protected:
    void SetUp() override {
        StartSimulator();
        Bus.SetProgress(&Progress);
    }

    void StartSimulator() {
        Sim = std::make_unique<DeviceSimulator>(Image(), 1);
        std::string error;
        ASSERT_TRUE(Sim->Start(&error)) << error;
        Sim->SetRecording(true);
    }

    int Connect(int32_t address = 1, EchoMode echo = EchoMode::Auto) {
        return Bus.Connect(Sim->PortPath(), Line19200, address, echo);
    }

    // Connects, then forgets what the probe did on the line.
    void ConnectQuietly() {
        ASSERT_EQ(Connect(), ResultOk);
        Sim->ResetStats();
    }

    std::unique_ptr<DeviceSimulator> Sim;
    RecordingProgress Progress;
    TMBus Bus;
};
