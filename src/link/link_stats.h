#pragma once

// What a bulk read met on the line: exchanges, retries by cause and how long answers took.

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "link_fault.h"

struct sLinkStats {
    uint64_t Exchanges = 0;
    uint64_t Retries = 0;
    std::array<uint64_t, LinkFaultCount> RetriesBy{}; // indexed by the failed attempt's fault
    // Answer times: from the request handed to the port to the answer's last byte, for the
    // exchanges that got bytes back.
    uint64_t Answers = 0;
    std::chrono::microseconds MedianAnswer{};
    std::chrono::microseconds P99Answer{};
    std::chrono::microseconds SlowestAnswer{};

    uint64_t RetriesFor(LinkFault cause) const { return RetriesBy[static_cast<size_t>(cause)]; }
};

// Counts as a read goes; the percentiles are worked out when asked for.
class TLinkStatsRecorder {
  public:
    // Clears the counts; room for `exchanges` answer times is made up front, so that
    // counting costs no allocation on the way.
    void Start(size_t exchanges);
    void CountExchange() { ++Stats.Exchanges; }
    void CountAnswerTime(std::chrono::steady_clock::duration took);
    void CountRetry(LinkFault cause);
    uint64_t Retries() const { return Stats.Retries; }
    sLinkStats Summary() const;

  private:
    sLinkStats Stats;
    std::vector<uint32_t> AnswerMicros;
};

// "link: E exchanges, R retries (no answer A, short S, bad CRC C, wrong address W,
// exception X, echo E2), answer median M ms, p99 P ms, slowest Z ms"; other faults (a wrong
// function code or header, a MODBUS TCP transaction id, a gateway's exceptions) are named in
// the brackets only when there were any.
std::string FormatLinkStats(const sLinkStats& stats);
