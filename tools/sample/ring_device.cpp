/*
 * Simulates a device's event journal from a seeded generator. Run appends events to a history that
 * is never trimmed, and Read builds a fresh image from the current blocks and the newest events
 * that fit the ring. Reading changes no state, so visits can be interleaved with runs, and the
 * same seed, blocks and calls give the same events.
 */
#include "ring_device.h"

#include <chrono>

namespace {

constexpr int64_t StartClock = 24LL * 365 * 86400; // early 2024
constexpr uint8_t Kinds[] = {2, 3, 6, 7};

sLogTime TimeAt(int64_t secondsSince2000, uint16_t subSecond) {
    using namespace std::chrono;
    const sys_seconds at = sys_days(year(2000) / January / 1) + seconds(secondsSince2000);
    const sys_days day = floor<days>(at);
    const year_month_day date(day);
    const hh_mm_ss<seconds> clock(at - day);
    return MakeLogTime(
        static_cast<int>(date.year()) - 2000, static_cast<int>(static_cast<unsigned>(date.month())),
        static_cast<int>(static_cast<unsigned>(date.day())), static_cast<int>(clock.hours().count()),
        static_cast<int>(clock.minutes().count()), static_cast<int>(clock.seconds().count()), subSecond);
}

} // namespace

RingDevice::RingDevice(std::vector<ImageBuilder::Block> blocks, uint32_t seed, int averageSecondsBetween)
    : Blocks(std::move(blocks)), State(seed), AverageSecondsBetween(averageSecondsBetween),
      Clock(StartClock) {}

ImageBuilder::Event RingDevice::NextEvent() {
    const auto next = [this](uint32_t bound) {
        // Unsigned wraparound is the generator's modulus; the lowest 8 bits are dropped because
        // they repeat with short periods.
        State = State * 1664525u + 1013904223u;
        return (State >> 8) % bound;
    };
    // Steps 1 to 1200 seconds at the default average of 600, so the clock strictly rises; the
    // average must be positive and Blocks not empty, or next would divide by zero.
    Clock += 1 + next(static_cast<uint32_t>(2 * AverageSecondsBetween));
    const ImageBuilder::Block& block = Blocks[next(static_cast<uint32_t>(Blocks.size()))];
    const auto address = static_cast<uint8_t>(block.Address + next(TUdz::AddressSpan(block.Type)));
    // Braces evaluate left to right, which fixes the order of the draws.
    return {address, Kinds[next(4)], next(2) == 1, TimeAt(Clock, static_cast<uint16_t>(next(1000)))};
}

void RingDevice::Run(int count) {
    for (int i = 0; i < count; ++i)
        Logged.push_back(NextEvent());
}

size_t RingDevice::OldestHeld() const {
    // With 1600 events logged and 1520 records, the first 80 are lost and this gives 80.
    return Logged.size() > MaxLogRecords ? Logged.size() - MaxLogRecords : 0;
}

std::vector<uint8_t> RingDevice::Read() const {
    ImageBuilder builder;
    for (const ImageBuilder::Block& block : Blocks)
        builder.AddBlock(block);
    // After 3500 events, event 1980 is the oldest held and lies in record 460, which is also the
    // next one to be written.
    for (size_t n = OldestHeld(); n < Logged.size(); ++n)
        builder.SetEvent(static_cast<int>(n % MaxLogRecords), Logged[n]);
    // A full ring: the second counter says so, the first points at the next record.
    if (Logged.size() >= MaxLogRecords)
        builder.SetCounters(static_cast<uint16_t>(Logged.size() % MaxLogRecords), MaxLogRecords);
    else
        builder.SetCounters(static_cast<uint16_t>(Logged.size()), 0);
    return builder.Build();
}

std::vector<ImageBuilder::Block> RingDeviceBlocks() {
    const auto names = [](const std::string& tag, int count, const std::string& what) {
        std::vector<std::string> list;
        for (int i = 1; i <= count; ++i)
            list.push_back(tag + ": " + what + " " + std::to_string(i));
        return list;
    };
    // Addresses leave room for each block's span, and each has two inputs and two outputs per
    // address: the block at 4 covers 4 to 6 and has six of each.
    return {
        {1, 2, "Шкаф управления ШУ-1", names("ШУ-1", 2, "вход"), names("ШУ-1", 2, "выход")},
        {2, 18, "Насос Н-1", names("Н-1", 4, "вход"), names("Н-1", 4, "выход")},
        {4, 22, "Задвижка З-1", names("З-1", 6, "вход"), names("З-1", 6, "выход")},
        {7, 1, "Вентилятор В-1", names("В-1", 2, "вход"), names("В-1", 2, "выход")},
    };
}
