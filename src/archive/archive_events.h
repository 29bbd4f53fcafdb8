#pragma once

// What the archive takes from an image's journal, and how it tells where history may
// have been lost. Plain data and rules: no file, no SQL.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "model/udz.h"

// One event as the archive keeps it. Two events are the same event when time, block
// address, signal kind and event type are equal; the record number and the signal's
// name travel with it.
struct sArchiveEvent {
    sLogTime Time;
    uint8_t BlockAddress = 0;
    uint8_t Kind = 0;
    bool Start = false; // "ПУСК"; "СТОП" otherwise
    int32_t Record = 0; // index in the device's record area
    std::u16string Signal;
};

// The journal of an image as the archive sees it.
struct sImageJournal {
    std::vector<sArchiveEvent> Events; // in record-area order
    bool RingFull = false;             // all 1520 records in use: older events were overwritten
    int SkippedRecords = 0;            // records in use that are not events of the archive
};

// Decodes the model's image (configuration and journal). Records whose block address
// byte has bit 7 set, and records whose time is not a calendar time, are no events of
// the archive: the device marks the first as unused, and the second cannot be placed in
// a history ordered by time.
sImageJournal ArchiveEventsOf(TUdz& model);

// The stretch of history one added image holds: every event from its oldest to its
// newest, since the device records in time order and overwrites the oldest first.
struct sJournalWindow {
    int64_t Oldest = 0; // time keys
    int64_t Newest = 0;
    bool RingFull = false;
};

// Events between After and Before (both archived, neither lost) may have been
// overwritten before the read that brought Before.
struct sArchiveGap {
    sLogTime After;
    sLogTime Before;
};

// Where history may be missing between the windows of the added images, in time order.
// A window whose ring was full and that starts later than everything before it reaches
// opens a gap after the latest earlier event; an image whose ring was not full has lost
// nothing. Events at the same time count as shared. The windows may come in any order:
// an image added later that covers a gap closes it.
std::vector<sArchiveGap> GapsBetween(std::vector<sJournalWindow> windows);

// "события между <time> и <time> могли быть перезаписаны до этого чтения", with the
// journal's time text (DD.MM.20YY HH:MM:SS:NNNN).
std::u16string GapText(const sArchiveGap& gap);
