#include "journal_filter.h"

#include <algorithm>

#include "log_record.h"

namespace {

constexpr std::u16string_view EventStart = u"ПУСК";
constexpr std::u16string_view EventStop = u"СТОП";

// Lower case for the letters a device name can hold: Latin and the Windows-1251 Cyrillic.
char16_t FoldCase(char16_t c) {
    if (c >= u'A' && c <= u'Z')
        return static_cast<char16_t>(c + (u'a' - u'A'));
    if (c >= u'А' && c <= u'Я')
        return static_cast<char16_t>(c + (u'а' - u'А'));
    if (c >= u'Ѐ' && c <= u'Џ') // Ё, Ђ, Є, І, Ї, Ў and the rest of that row
        return static_cast<char16_t>(c + (u'ѐ' - u'Ѐ'));
    if (c == u'Ґ')
        return u'ґ';
    return c;
}

bool SameLetter(char16_t a, char16_t b) {
    return FoldCase(a) == FoldCase(b);
}

// Wildcard match over the whole name: on a mismatch, the last `*` takes one more character.
bool MatchWildcards(std::u16string_view pattern, std::u16string_view name) {
    size_t p = 0, n = 0;
    size_t starAt = std::u16string_view::npos, resumeAt = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == u'*') {
            starAt = p++;
            resumeAt = n;
        } else if (p < pattern.size() && (pattern[p] == u'?' || SameLetter(pattern[p], name[n]))) {
            ++p;
            ++n;
        } else if (starAt != std::u16string_view::npos) {
            p = starAt + 1;
            n = ++resumeAt;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == u'*')
        ++p;
    return p == pattern.size();
}

bool Contains(std::u16string_view name, std::u16string_view part) {
    return std::search(name.begin(), name.end(), part.begin(), part.end(), SameLetter) != name.end();
}

// The image record a slot shows, when the slot is the decode of one: its number names a
// record in use that is not skipped, with the same time and event.
std::optional<sRawLogRecord> RecordOfSlot(const TUdz& model, const sLogRecord& slot, int32_t records) {
    if (slot.Number < 0 || slot.Number >= records)
        return std::nullopt;
    const sRawLogRecord record = ReadRawLogRecord(model, slot.Number);
    if (record.Skipped() || !SameLogTime(record.Time, slot.Time) ||
        slot.EventType != (record.Start ? EventStart : EventStop))
        return std::nullopt;
    return record;
}

// The one rule of every filter, for an event at `address` of a block whose addresses the
// block filter takes (`addresses`, when it is set).
bool PassesFilter(uint8_t address, bool start, std::u16string_view signal, const sLogFilter& filter,
                  const BlockAddressSet& addresses) {
    if (filter.BlockAddress && (address > LastBlockAddress || !addresses.test(address)))
        return false;
    if (filter.Event != LogEventFilter::Any && start != (filter.Event == LogEventFilter::Start))
        return false;
    return filter.SignalPattern.empty() || MatchSignalPattern(filter.SignalPattern, signal);
}

BlockAddressSet FilteredAddresses(const TBlockLayout& blocks, const sLogFilter& filter) {
    return filter.BlockAddress ? blocks.SameBlock(*filter.BlockAddress) : BlockAddressSet();
}

// The panels for `rows`: the events are in time order, whatever order the rows are in.
template <typename TimeOf> sLogStatus StatusOfRows(const std::vector<int>& rows, TimeOf timeOf) {
    if (rows.empty())
        return LogStatusTexts(0, nullptr, nullptr);
    const auto [first, last] = std::minmax_element(rows.begin(), rows.end());
    return LogStatusTexts(static_cast<int>(rows.size()), &timeOf(*first), &timeOf(*last));
}

} // namespace

bool LogEventPassesFilter(const TUdz& model, const sRawLogRecord& record, std::u16string_view signal,
                          const sLogFilter& filter) {
    if (!filter.Active())
        return true;
    if (record.Skipped())
        return false;
    return PassesFilter(record.Address, record.Start, signal, filter,
                        FilteredAddresses(TBlockLayout::Of(model), filter));
}

bool MatchSignalPattern(std::u16string_view pattern, std::u16string_view name) {
    if (pattern.find_first_of(u"*?") == std::u16string_view::npos)
        return Contains(name, pattern);
    return MatchWildcards(pattern, name);
}

std::vector<int> FilterLogRows(const sEventJournal& journal, const std::vector<int>& rows,
                               const sLogFilter& filter) {
    if (!filter.Active())
        return rows;
    const BlockAddressSet addresses = FilteredAddresses(journal.Blocks, filter);
    // Each name is matched once: a long history repeats few names.
    std::vector<std::optional<bool>> nameMatches(journal.Names.size());
    const auto signalPasses = [&](const sJournalEntry& event) {
        if (filter.SignalPattern.empty())
            return true;
        std::optional<bool>& known = nameMatches.at(static_cast<size_t>(event.Name));
        if (!known)
            known = MatchSignalPattern(filter.SignalPattern, journal.SignalOf(event));
        return *known;
    };
    const sLogFilter byBlockAndEvent{{}, filter.BlockAddress, filter.Event};
    std::vector<int> kept;
    for (int row : rows) {
        const sJournalEntry& event = journal.Events.at(static_cast<size_t>(row));
        if (PassesFilter(event.Address, event.Start, {}, byBlockAndEvent, addresses) && signalPasses(event))
            kept.push_back(row);
    }
    return kept;
}

std::vector<int> FilterLogRows(const TUdz& model, const std::vector<int>& rows, const sLogFilter& filter) {
    if (!filter.Active())
        return rows;
    const int32_t records = LogRecordsInUse(model);
    const BlockAddressSet addresses = FilteredAddresses(TBlockLayout::Of(model), filter);
    // A stale slot may repeat a record another slot holds; each record is shown once.
    std::vector<bool> shown(MaxLogRecords, false);
    std::vector<int> kept;
    for (int slot : rows) {
        const sLogRecord& row = model.Log().Records.at(slot);
        const std::optional<sRawLogRecord> record = RecordOfSlot(model, row, records);
        if (!record || shown[row.Number])
            continue;
        if (!PassesFilter(record->Address, record->Start, row.Signal, filter, addresses))
            continue;
        shown[row.Number] = true;
        kept.push_back(slot);
    }
    return kept;
}

sLogStatus ShownLogStatus(std::span<const sLogRecord> events, const std::vector<int>& rows) {
    return StatusOfRows(
        rows, [events](int row) -> const sLogTime& { return events[static_cast<size_t>(row)].Time; });
}

sLogStatus ShownLogStatus(const sLog& log, const std::vector<int>& rows) {
    return ShownLogStatus(std::span<const sLogRecord>(log.Records), rows);
}

sLogStatus ShownLogStatus(const sEventJournal& journal, const std::vector<int>& rows) {
    return StatusOfRows(rows, [&journal](int row) -> const sLogTime& {
        return journal.Events.at(static_cast<size_t>(row)).Time;
    });
}
