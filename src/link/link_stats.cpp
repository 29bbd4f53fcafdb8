/*
 * Gathers the figures of one bulk read and words them as a single log line. Start wipes the
 * recorder, the Count methods add to it while the read runs, and Summary works out the percentiles
 * from the raw times without changing the recorder, so it can be asked for mid-read as well.
 * FormatLinkStats needs only the finished summary.
 */
#include "link_stats.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>

namespace {

using std::chrono::microseconds;

// The value at rank ceil(p * n) of the sorted values (nearest rank), 1 <= rank <= n.
microseconds NearestRank(std::vector<uint32_t>& values, double p) {
    // The values must not be empty, as the index below would wrap; Summary returns before that.
    // For 50 values and p 0.99, 49.5 rounds up to rank 50, the slowest; for 4 values and p 0.5 the
    // rank is 2, the lower of the middle two.
    const auto rank = static_cast<size_t>(std::max(1.0, std::ceil(p * static_cast<double>(values.size()))));
    const auto nth = values.begin() + static_cast<ptrdiff_t>(std::min(rank, values.size()) - 1);
    // This reorders the caller's values, which is why Summary hands in a copy. A second call on
    // the reordered values still finds its own rank.
    std::nth_element(values.begin(), nth, values.end());
    return microseconds(*nth);
}

std::string Milliseconds(microseconds time) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", static_cast<double>(time.count()) / 1000.0);
    return text;
}

} // namespace

void TLinkStatsRecorder::Start(size_t exchanges) {
    Stats = sLinkStats{};
    AnswerMicros.clear();
    AnswerMicros.reserve(exchanges);
}

void TLinkStatsRecorder::CountAnswerTime(std::chrono::steady_clock::duration took) {
    const auto micros = std::chrono::duration_cast<microseconds>(took).count();
    // Times are kept in 32 bits: a negative one becomes 0 and one beyond about 71 minutes stays at
    // the maximum instead of wrapping to a short time.
    AnswerMicros.push_back(
        static_cast<uint32_t>(std::clamp<int64_t>(micros, 0, std::numeric_limits<uint32_t>::max())));
}

void TLinkStatsRecorder::CountRetry(LinkFault cause) {
    ++Stats.Retries;
    ++Stats.RetriesBy[static_cast<size_t>(cause)];
}

sLinkStats TLinkStatsRecorder::Summary() const {
    sLinkStats summary = Stats;
    // The answers are counted by the times kept; with none, the three times stay zero.
    summary.Answers = AnswerMicros.size();
    if (AnswerMicros.empty())
        return summary;
    std::vector<uint32_t> times = AnswerMicros;
    summary.SlowestAnswer = microseconds(*std::max_element(times.begin(), times.end()));
    summary.P99Answer = NearestRank(times, 0.99);
    summary.MedianAnswer = NearestRank(times, 0.5);
    return summary;
}

std::string FormatLinkStats(const sLinkStats& stats) {
    const auto count = [&stats](LinkFault cause) { return std::to_string(stats.RetriesFor(cause)); };
    std::string line = "link: " + std::to_string(stats.Exchanges) + " exchanges, " +
                       std::to_string(stats.Retries) + " retries (no answer " + count(LinkFault::NoAnswer) +
                       ", short " + count(LinkFault::Short) + ", bad CRC " + count(LinkFault::BadCrc) +
                       ", wrong address " + count(LinkFault::WrongAddress) + ", exception " +
                       count(LinkFault::Exception) + ", echo " + count(LinkFault::EchoMismatch);
    // Faults only some lines have are named when they occurred.
    const std::pair<LinkFault, const char*> occasional[] = {
        {LinkFault::Malformed, "other"},
        {LinkFault::WrongTransaction, "transaction id"},
        {LinkFault::GatewayNoPath, "gateway 0x0A"},
        {LinkFault::GatewayNoAnswer, "gateway 0x0B"},
    };
    for (const auto& [cause, name] : occasional) {
        if (stats.RetriesFor(cause) > 0)
            line += std::string(", ") + name + " " + count(cause);
    }
    line += ")";
    // Without answers the times are zeros that nobody measured, so they are not printed.
    if (stats.Answers == 0)
        return line + ", no answers";
    return line + ", answer median " + Milliseconds(stats.MedianAnswer) + " ms, p99 " +
           Milliseconds(stats.P99Answer) + " ms, slowest " + Milliseconds(stats.SlowestAnswer) + " ms";
}
