#include "event_journal.h"

#include <algorithm>
#include <tuple>

#include "log_record.h"

namespace {

// As TUdz::SortLog and TUdz::CompareLogTime order times: keys as unsigned integers.
uint64_t TimeOrder(const sJournalEntry& event) {
    return static_cast<uint64_t>(LogTimeKey(event.Time));
}

} // namespace

std::array<int16_t, LastBlockAddress + 1> TBlockLayout::Unheld() {
    std::array<int16_t, LastBlockAddress + 1> blocks;
    blocks.fill(NoBlock);
    return blocks;
}

TBlockLayout TBlockLayout::Of(const TUdz& model) {
    TBlockLayout layout;
    for (int address = 1; address <= LastBlockAddress; ++address) {
        if (const sUDZNode* block = model.BlockHolding(address))
            layout.BlockOf[address] = static_cast<int16_t>(block - model.Nodes().data());
    }
    return layout;
}

BlockAddressSet TBlockLayout::SameBlock(uint8_t address) const {
    BlockAddressSet addresses;
    if (address < 1 || address > LastBlockAddress)
        return addresses;
    const int16_t block = BlockOf[address];
    if (block == NoBlock) {
        addresses.set(address);
        return addresses;
    }
    for (int a = 1; a <= LastBlockAddress; ++a)
        addresses[a] = BlockOf[a] == block;
    return addresses;
}

sEventJournal EventJournalOf(const TUdz& model) {
    sEventJournal journal;
    journal.Blocks = TBlockLayout::Of(model);
    const int32_t records = LogRecordsInUse(model);
    journal.Events.reserve(records);
    for (int32_t n = 0; n < records; ++n) {
        const sRawLogRecord record = ReadRawLogRecord(model, n);
        if (record.Skipped()) {
            ++journal.NotDecoded;
            continue;
        }
        journal.Events.push_back({n, record.Address, record.Kind, record.Start, record.Time,
                                  model.SignalName(record.Address, record.Kind)});
    }
    std::sort(journal.Events.begin(), journal.Events.end(),
              [](const sJournalEntry& a, const sJournalEntry& b) {
                  return std::tuple(TimeOrder(a), a.Number) < std::tuple(TimeOrder(b), b.Number);
              });
    return journal;
}

std::vector<sLogRecord> LogRowsOf(const sEventJournal& journal) {
    std::vector<sLogRecord> rows;
    rows.reserve(journal.Events.size());
    for (const sJournalEntry& event : journal.Events)
        rows.push_back({event.Number, event.Time, std::u16string(event.Start ? LogEventStart : LogEventStop),
                        event.Signal});
    return rows;
}
