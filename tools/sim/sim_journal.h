#pragma once

// The simulated device's journal as the device itself writes it, so that a test (or a
// manual run, by a signal to tavrenix-sim) can make the device log events between two
// reads: a device in the field goes on logging while it is read, and between a failed read
// and its continuation.

#include <cstdint>
#include <vector>

#include "model/udz.h"

struct JournalEvent {
    uint8_t Address = 1; // block address of the signal
    uint8_t Kind = 2;    // 2, 3: input names; 6, 7: output names
    bool Start = true;   // "ПУСК" or "СТОП"
    sLogTime Time;
};

// Logs `event` into `memory` (an image) as the device does: while the ring fills, into the
// record the first counter points at, which then moves on; the second counter says when
// every record is in use. From then on the counters stay, and each event overwrites the
// record after the newest one (the latest time), wrapping at the end of the area.
void AppendJournalEvent(std::vector<uint8_t>& memory, const JournalEvent& event);

// The event the device logs next when nobody says which: the newest record's signal with
// its event turned over, a second after it (address 1, kind 2 on 2024-01-01 in an empty
// journal).
JournalEvent NextJournalEvent(const std::vector<uint8_t>& memory);

// The device's journal reset: both counters to zero; the records stay as they were until
// the device writes over them.
void ResetJournal(std::vector<uint8_t>& memory);
