#pragma once

// A journal as the journal's rules read it (the filters, the status line, the CSV and the
// analysis), whichever source it comes from: the decoded journal of one image, or a
// device's history merged by the archive from many. Both sources make one of these, and
// the rules take nothing else, so an archived history and an image are read alike.

#include <array>
#include <bitset>
#include <cstdint>
#include <string>
#include <vector>

#include "udz.h"

// One event of a journal.
struct sJournalEntry {
    int32_t Number = 0;  // the record in the device's record area (repeats across an archived history)
    uint8_t Address = 0; // block address
    uint8_t Kind = 0;    // signal kind
    bool Start = false;  // "ПУСК"; "СТОП" otherwise
    sLogTime Time;
    // The signal's name when the event was logged, as far as the source knows: its index
    // in the journal's Names.
    int32_t Name = 0;
};

using BlockAddressSet = std::bitset<LastBlockAddress + 1>;

// Which block holds each block address: what the filter by block needs to widen an address
// to its whole block.
class TBlockLayout {
  public:
    // The layout of the model's decoded configuration.
    static TBlockLayout Of(const TUdz& model);

    // Every address of the block that holds `address`, or that address alone when no block
    // does; none for an address outside 1..127.
    BlockAddressSet SameBlock(uint8_t address) const;

  private:
    static constexpr int16_t NoBlock = -1;
    std::array<int16_t, LastBlockAddress + 1> BlockOf = Unheld();
    static std::array<int16_t, LastBlockAddress + 1> Unheld();
};

struct sEventJournal {
    // In the journal table's order: by time (TUdz::CompareLogTime), equal times by record.
    std::vector<sJournalEntry> Events;
    // The names the events carry, each once: a long history names few signals, and a rule
    // that reads a name (the signal filter) reads each once.
    std::vector<std::u16string> Names;
    // Records the source read that are no events (byte 0 bit 7: not decoded). An image's
    // journal counts them among its records in use; the archive never keeps them, so its
    // journal has none.
    int32_t NotDecoded = 0;
    // The configuration the block filter widens addresses by.
    TBlockLayout Blocks;

    // Records in use: the events and the records that are none.
    int32_t Records() const { return static_cast<int32_t>(Events.size()) + NotDecoded; }
    const std::u16string& SignalOf(const sJournalEntry& event) const {
        return Names.at(static_cast<size_t>(event.Name));
    }
};

// The decoded journal of the model's image (after DecodeLog): every record in use, read
// from the image's own records as many as the last decode counted, named by the image's
// configuration.
sEventJournal EventJournalOf(const TUdz& model);

// The journal table's rows (sLogRecord: number, time, event type, signal), one per event
// in the journal's order: row i is Events[i].
std::vector<sLogRecord> LogRowsOf(const sEventJournal& journal);
