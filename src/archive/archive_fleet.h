#pragma once

// The fleet: one line per device of an archive, for deciding which to visit next: when
// it was last read, how much history it has, when its configuration last changed, where
// history may be missing. Read in two queries however many devices the archive holds.

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "archive_store.h"
#include "model/reporter.h"

struct sFleetDevice {
    std::u16string Name;
    // The latest visit (in the visit order, IArchiveStore::Visits): when its image was
    // added (UTC, ISO 8601), and whole days from then to now. Empty for a device without
    // visits.
    std::string LastVisit;
    std::optional<int64_t> DaysSinceLastVisit;
    int64_t Events = 0;
    int ConfigVersions = 0;
    // When the configuration of the latest visit was first seen in the visits running up
    // to it (the image that brought the change was added).
    std::string LastConfigChange;
    int Gaps = 0;
    std::optional<sArchiveGap> NewestGap;
};

// Every device, by name. Nothing, with the reason reported, when the store fails.
std::optional<std::vector<sFleetDevice>> ArchiveFleet(IArchiveStore& store, std::time_t now,
                                                      IErrorReporter* reporter);

// Whole days from an ISO 8601 UTC time ("2025-03-01T10:00:00Z") to now; nothing for a
// text of another form.
std::optional<int64_t> DaysSince(const std::string& utc, std::time_t now);
