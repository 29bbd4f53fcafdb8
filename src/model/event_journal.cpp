#include "event_journal.h"

#include <unordered_map>

#include <algorithm>

#include "log_record.h"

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
    std::vector<sJournalEntry> inRecordOrder;
    inRecordOrder.reserve(records);
    std::vector<std::pair<uint64_t, int32_t>> order; // time key, place in inRecordOrder
    order.reserve(records);
    // Each signal's name looked up once: its place in Names by block address and kind. A
    // journal names few signals; a table of every address and kind would cost more to clear
    // than the journal to read.
    std::unordered_map<uint16_t, int32_t> named;
    named.reserve(64);
    for (int32_t n = 0; n < records; ++n) {
        const sRawLogRecord record = ReadRawLogRecord(model, n);
        if (record.Skipped()) {
            ++journal.NotDecoded;
            continue;
        }
        const auto [place, added] = named.try_emplace(static_cast<uint16_t>(record.Address << 8 | record.Kind),
                                                      static_cast<int32_t>(journal.Names.size()));
        if (added)
            journal.Names.push_back(model.SignalName(record.Address, record.Kind));
        const int32_t name = place->second;
        order.emplace_back(static_cast<uint64_t>(LogTimeKey(record.Time)),
                           static_cast<int32_t>(order.size()));
        inRecordOrder.push_back({n, record.Address, record.Kind, record.Start, record.Time, name});
    }
    // By time key, equal keys in record order. A merge sort, as SortLog's: a journal comes
    // in long runs already in order (a wrapped ring), which drives std::sort's partitioning
    // to its worst case.
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    journal.Events.reserve(order.size());
    for (const auto& [key, place] : order)
        journal.Events.push_back(inRecordOrder[static_cast<size_t>(place)]);
    return journal;
}

std::vector<sLogRecord> LogRowsOf(const sEventJournal& journal) {
    std::vector<sLogRecord> rows;
    rows.reserve(journal.Events.size());
    for (const sJournalEntry& event : journal.Events)
        rows.push_back({event.Number, event.Time, std::u16string(event.Start ? LogEventStart : LogEventStop),
                        journal.SignalOf(event)});
    return rows;
}
