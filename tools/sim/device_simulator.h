#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// A MODBUS RTU field device on a pseudo-terminal: answers the connect probe (function
// 0x03, register 0x0070, one register) and the memory window (0x10 to 0x1000..0x1001,
// 0x03 from 0x1000 for four registers) for its own address, with an exception answer to
// anything else. Serves its memory from a background thread; the port path it prints
// can be opened and closed by a client any number of times. Several devices may share the
// line, each at its own address with its own memory; the line may also be a TCP port, as a
// serial device server (RTU frames as they are) or a MODBUS TCP gateway gives it.
class DeviceSimulator {
  public:
    enum class Fault {
        None,
        NoAnswer,     // swallow the request
        BadCrc,       // answer with the last CRC byte flipped
        WrongAddress, // answer from address + 1
        Exception,    // answer with a MODBUS exception (function | 0x80, code 4)
        ShortAnswer,  // answer with the last two bytes missing
        LateAnswer,   // answer after more than the client's time-out (800 ms)
        StrayBytes,   // a good answer followed by 512 bytes that answer nothing
        // Answers to reads (function 0x03) give two data bytes fewer, with the byte count
        // lowered to match and a good CRC; other answers go out as they are.
        ShortByteCount,
        // The echo of the request comes back with a byte changed, and the device, which
        // heard the same garbled request, does not answer (needs SetEcho).
        Collision,
        // Half the answer, then the terminal hangs up, as when a USB adapter is pulled
        // out: the port is gone and the simulator serves no more. Over TCP the connection
        // is reset instead, and the next client is served.
        HangUp,
        // MODBUS TCP: the answer goes out under another transaction id (elsewhere, as it is).
        WrongTransaction,
    };

    // What a TCP client speaks (Listen).
    enum class Framing {
        Rtu,       // RTU frames with their CRC, as a serial device server tunnels them
        ModbusTcp, // MODBUS TCP, as a gateway to RTU devices speaks it
    };

    struct Stats {
        uint64_t Probes = 0;                     // probe requests answered
        uint64_t WindowWrites = 0;               // address selections answered
        uint64_t WindowReads = 0;                // window reads answered
        uint64_t Transactions = 0;               // every request answered, exceptions included
        std::vector<uint32_t> SelectedAddresses; // each address selection received, in order

        // The selections with a repeat right after a selection left out: a chunk the link
        // retried (as a busy machine may make it do) counts once.
        std::vector<uint32_t> SelectionsOnce() const {
            std::vector<uint32_t> once;
            for (uint32_t address : SelectedAddresses)
                if (once.empty() || once.back() != address)
                    once.push_back(address);
            return once;
        }
    };

    // `memory` is the image served; addresses past its end read as zero.
    explicit DeviceSimulator(std::vector<uint8_t> memory, int address = 1);
    ~DeviceSimulator(); // stops the thread and closes the terminal
    DeviceSimulator(const DeviceSimulator&) = delete;
    DeviceSimulator& operator=(const DeviceSimulator&) = delete;

    // Another device on the same line at `address` with its own `memory`; before serving.
    // The faults asked for apply to every device; the statistics add up all of them.
    void AddDevice(int address, std::vector<uint8_t> memory);

    // Creates the pseudo-terminal and starts serving. False with `error` set on failure.
    bool Start(std::string* error = nullptr);
    // Serves over TCP on `port` of `host` instead (0: a port the system chooses), one client
    // at a time as many gateways do: the next waits until the one served closes. PortPath()
    // is then the entry a client uses: tcp://HOST:PORT or mbtcp://HOST:PORT.
    bool Listen(uint16_t port, Framing framing, std::string* error = nullptr,
                const std::string& host = "127.0.0.1");
    void Stop();
    const std::string& PortPath() const;

    // The line as the client's side of the pseudo-terminal was set when a request came.
    struct ClientLine {
        int BitsPerSecond = 0;      // 0: a speed outside the link's table
        bool ParityChecked = false; // INPCK; a pseudo-terminal clears PARENB itself
        bool OddParity = false;
        bool TwoStopBits = false;
    };
    // The client's line at the last request; none before the first request, and none over TCP.
    std::optional<ClientLine> LastClientLine() const;

    // Answers only a client whose line speed is `bitsPerSecond` (0: any) and whose stop bits
    // are `stopBits` (0: any), as a device understands nothing else; read from the
    // pseudo-terminal's settings, which its two sides share. A pseudo-terminal does not carry
    // parity (it clears it), so parity cannot be told there. Not over TCP.
    void SetLineSettings(int bitsPerSecond, int stopBits);
    // As a gateway: a request for an address no device here has gets the exception answer
    // `code` (0x0A no path, 0x0B no answer from the unit) at once; 0: silence, as on a line.
    void SetGatewayException(uint8_t code);

    // Every answer gets `fault` for the next `times` requests (-1: until cleared), of each device.
    void SetFault(Fault fault, int times = -1);
    // The memory window fails (both halves of the transaction count as one attempt)
    // `times` times for the chunk at `chunkAddress`, then serves it.
    void FailWindowAt(uint32_t chunkAddress, int times, Fault fault = Fault::NoAnswer);
    // Paces answers at the real line time of `bitsPerSecond` (11 bits a character); 0: off.
    void SetPacing(int bitsPerSecond);
    // Hands each answer over in pieces of `bytes`, `pause` apart, as a USB adapter does in
    // its packets; 0 bytes: whole.
    void SetPieces(size_t bytes, std::chrono::microseconds pause);
    // Holds each answer until the next tick of a timer of `period` and hands it over then,
    // as an adapter's latency timer does; 0: off.
    void SetLatencyTimer(std::chrono::milliseconds period);
    // Every request comes back first, as on a 2-wire RS-485 adapter that hears its own
    // transmission.
    void SetEcho(bool on);
    // Whether the terminal is in exclusive mode (TIOCEXCL), read on the simulator's own
    // side: a client must clear it on every way out, or later opens by other users fail.
    bool ExclusiveModeOn() const;

    void WriteMemory(uint32_t offset, const std::vector<uint8_t>& bytes);
    // The first device logs `count` events, as between two reads in the field (see
    // sim_journal.h); safe while a client reads.
    void LogEvents(int count);
    // From now on the first device logs an event every `every` by itself, as a device in
    // service does, `count` of them (-1: until stopped); 0: stops it. Each event is written
    // whole between two answers.
    void SetLiveEvents(std::chrono::microseconds every, int count = -1);
    // The first device's journal is reset: both counters back to zero (see sim_journal.h).
    void ResetJournal();
    // The first device's memory as it is now.
    std::vector<uint8_t> Memory() const;
    // Keeps a copy of every request received for this device (off by default: a long
    // run would keep every frame).
    void SetRecording(bool on);
    std::vector<std::vector<uint8_t>> RecordedRequests() const;
    Stats GetStats() const;
    void ResetStats();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};
