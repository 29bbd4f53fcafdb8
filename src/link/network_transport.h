#pragma once

// A device behind a network gateway as a transport of the link: a TCP connection made for
// each operation, as the serial port is opened for each, so that a gateway that serves one
// client at a time is free between operations. tcp:// carries the RTU frames as they are;
// mbtcp:// carries them as MODBUS TCP (mbap_frames.h). The connection and the name lookup
// before it are bounded in time and end when the link's interrupt is raised.

#include <string>
#include <vector>

#include "host_lookup.h"
#include "mbap_frames.h"
#include "network_entry.h"
#include "transport.h"

class NetworkTransport : public ILinkTransport {
  public:
    NetworkTransport() = default;
    NetworkTransport(const NetworkTransport&) = delete;
    NetworkTransport& operator=(const NetworkTransport&) = delete;
    ~NetworkTransport() override { Close(); }

    // `entry` is a network entry (network_entry.h); the line settings are the gateway's own
    // business and are not used.
    bool Open(const std::string& entry, const sLineSettings& line, std::string& error) override;
    void Close() override;
    bool IsOpen() const override { return Fd >= 0; }
    bool Purge() override;
    sIo Write(const uint8_t* data, size_t count, Clock::time_point deadline) override;
    sIo ReadSome(uint8_t* data, size_t count, Clock::time_point deadline) override;
    const std::string& LostReason() const override { return Lost; }
    Clock::duration SendTime(size_t) const override { return Clock::duration::zero(); }
    void SetInterrupt(const TLinkInterrupt* interrupt) override { Interrupt = interrupt; }
    Clock::duration AnswerTimeout() const override { return Entry.AnswerTimeout; }
    const std::string& RejectReason() const override { return Rejection; }
    LinkFault RejectedAs() const override { return Answers.Refusal(); }
    sPortFault MissedAnswer(std::chrono::milliseconds waited) const override;
    std::span<const uint8_t> WireSent() const override;
    std::span<const uint8_t> WireReceived() const override;

  private:
    bool ConnectToAny(const std::vector<sSocketAddress>& addresses, Clock::time_point deadline,
                      std::string& error);
    bool ConnectTo(const sSocketAddress& address, Clock::time_point deadline, std::string& error);
    sIo SendAll(const uint8_t* data, size_t count, Clock::time_point deadline);
    // Waits for bytes until the deadline and takes up to `count` of them.
    sIo ReceiveRaw(uint8_t* data, size_t count, Clock::time_point deadline);
    sIo ReadModbusTcp(uint8_t* data, size_t count, Clock::time_point deadline);
    sIo Gone(const std::string& reason);
    void KeepReceived(const uint8_t* bytes, size_t count);
    // The reason a socket call failed with `error` (errno), or the gateway's closing when 0.
    std::string LossReason(int error) const;

    int Fd = -1;
    sNetworkEntry Entry;
    std::string Name; // the entry as given, which every message starts with
    std::string Lost;
    std::string Rejection;
    bool Broken = false; // a purge found the connection gone: the next call says so
    const TLinkInterrupt* Interrupt = nullptr;
    uint16_t Transaction = 0;
    size_t Heard = 0; // bytes received since the last request went out
    mbap::TAnswerReader Answers;
    std::vector<uint8_t> Sent;     // MODBUS TCP: the last request as it went out
    std::vector<uint8_t> Received; // MODBUS TCP: what came in since
};
