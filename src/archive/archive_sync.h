#pragma once

// Keeping two archives in step (a local file and a server, say): each gets every visit
// the other holds and it lacks. A visit travels as one unit (its window, its configuration
// and the events whose signal names came from it) and goes into the receiving archive in
// one transaction, so a sync stopped at any moment leaves both archives consistent and
// the next one finishes the work. Units go in the visit order (IArchiveStore::Visits):
// every event of a visit that has its name from an earlier visit is then in the
// receiving archive already, and the receiver ends up with the events, names, gaps and
// configuration versions it would have had from the images themselves, in any order.
//
// The same rule merges an image added to an archive (TArchive::AddImage): a sync is the
// adds the other archive saw, replayed.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "archive_store.h"
#include "model/reporter.h"

// One visit as it goes into an archive.
struct sVisitUnit {
    std::u16string Device; // cleaned
    sDigest ImageDigest{};
    std::string AddedAt; // when the image was first added, anywhere
    std::optional<sJournalWindow> Window;
    bool RingFull = false;
    int64_t ImageEvents = 0; // how many events the image held
    sDigest ConfigDigest{};
    std::vector<uint8_t> ConfigImage; // an image with this configuration
    // The events to merge: all of an image's, or those a sending archive has the names of
    // from this visit.
    std::vector<sArchiveEvent> Events;
};

// What merging one visit did.
struct sVisitMerge {
    bool AlreadyHeld = false; // the archive had the visit: nothing changed
    bool NewDevice = false;
    int NewEvents = 0;
    int KnownEvents = 0;
    int ConfigVersion = 0; // its number once merged
    bool NewConfigVersion = false;
    std::vector<sArchiveGap> NewGaps;
    // Other devices that hold some of the visit's events: perhaps the same device under
    // another name.
    std::vector<std::u16string> SameDeviceAs;
};

// Merges the visit in one transaction of its own, run again whole (up to ArchiveAttempts
// in all) when it conflicted with another process's. Throws ArchiveStoreError.
sVisitMerge MergeVisit(IArchiveStore& store, const sVisitUnit& unit);

// "возможно, это то же устройство, что <name>"
std::u16string SameDeviceText(std::u16string_view other);

// What went one way for one device.
struct sSyncCounts {
    int Visits = 0;
    int64_t Events = 0; // events new to the receiver
    int ConfigVersions = 0;
    bool operator==(const sSyncCounts&) const = default;
};

struct sDeviceSync {
    std::u16string Device;
    sSyncCounts ToServer, FromServer;
    // Devices of the receiving archive that share events with this one.
    std::vector<std::u16string> SameDeviceAs;
};

struct sSyncOptions {
    // The devices whose history is taken from the server; none: those the local archive
    // holds. Everything the local archive holds goes to the server either way.
    std::vector<std::u16string> Pull;
    // Called after each unit is committed (tests stop a sync here).
    std::function<void()> AfterUnit;
};

// Syncs local and server, pushing first, then pulling; per device (by name) what went
// each way. Nothing, with the reason reported (the archive and the step), on a failure;
// the units committed before it stay.
std::optional<std::vector<sDeviceSync>> SyncArchives(IArchiveStore& local, IArchiveStore& server,
                                                     const sSyncOptions& options, IErrorReporter* reporter);
