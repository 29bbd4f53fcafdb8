#include "event_journal.h"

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
    // Each signal's name looked up once: its place in Names by block address and kind (a
    // decoded record's address is below 128).
    constexpr int32_t Unnamed = -1;
    constexpr size_t Kinds = 256; // a kind is a byte
    std::vector<int32_t> named((LastBlockAddress + 1) * Kinds, Unnamed);
    for (int32_t n = 0; n < records; ++n) {
        const sRawLogRecord record = ReadRawLogRecord(model, n);
        if (record.Skipped()) {
            ++journal.NotDecoded;
            continue;
        }
        int32_t& name = named[record.Address * Kinds + record.Kind];
        if (name == Unnamed) {
            name = static_cast<int32_t>(journal.Names.size());
            journal.Names.push_back(model.SignalName(record.Address, record.Kind));
        }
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
