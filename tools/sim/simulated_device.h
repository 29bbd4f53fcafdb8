#pragma once

// What the simulated device answers to a request, with the faults it was told to show.
// Knows nothing of the terminal or of time; DeviceSimulator carries its answers.

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "device_simulator.h"

class SimulatedDevice {
  public:
    using Frame = std::vector<uint8_t>;
    using Fault = DeviceSimulator::Fault;

    // How long the request at the start of the received bytes is.
    static constexpr size_t NoLengthYet = 0;                       // too few bytes to tell
    static constexpr size_t LengthByGap = static_cast<size_t>(-1); // a function of unknown length
    static size_t RequestLength(const Frame& pending);

    enum class Delivery {
        Whole,
        Late,      // after more than the client's time-out
        Collision, // none: the echo of the request comes back changed
        HangUp,    // half of it, then the line goes away
        // MODBUS TCP: under another transaction id
        OtherTransaction,
    };
    struct Reply {
        Frame Answer;
        Delivery How = Delivery::Whole;
    };

    SimulatedDevice(std::vector<uint8_t> memory, uint8_t address);

    uint8_t Unit() const { return Address; }

    // The reply to a whole request with a good CRC, or none: another device's request,
    // a broadcast, or a fault that swallows it.
    std::optional<Reply> Receive(const Frame& request);
    // Counts a request whose reply goes out.
    void Count(const Frame& request);

    void SetFault(Fault fault, int times);
    void FailWindowAt(uint32_t chunkAddress, int times, Fault fault);
    void WriteMemory(uint32_t offset, const std::vector<uint8_t>& bytes);
    // Logs `count` events into the journal, each the one NextJournalEvent gives.
    void LogEvents(int count);
    void ResetJournal();
    std::vector<uint8_t> MemoryNow() const;
    void SetRecording(bool on);
    DeviceSimulator::Stats GetStats() const;
    void ResetStats();
    std::vector<Frame> RecordedRequests() const;

  private:
    struct WindowFailure {
        uint32_t ChunkAddress;
        int Times;
        Fault With;
    };

    Fault FaultFor(const Frame& request);
    Frame Answer(const Frame& request);
    Frame ExceptionAnswer(uint8_t function, uint8_t code) const;
    std::optional<Reply> WithFault(Frame answer, Fault fault) const;

    const uint8_t Address;
    mutable std::mutex Lock; // the client's thread sets up, the simulator's thread answers
    std::vector<uint8_t> Memory;
    Fault CurrentFault = Fault::None;
    int FaultTimes = 0;
    std::vector<WindowFailure> WindowFailures;
    uint32_t Selected = 0;
    DeviceSimulator::Stats Counters;
    bool Recording = false;
    std::vector<Frame> Requests;
};
