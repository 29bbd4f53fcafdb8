#pragma once

// Where the archive keeps what it holds: one small interface between the archive's rules
// (merging, gaps, configuration versions, names; archive.h) and a storage engine. An
// engine holds the schema (creating it, knowing its versions, bringing older ones up to
// date), the transactions and the queries; the rules hold no query text and no engine's
// types, so one more engine is added beside the others without touching them.
//
// What every engine must guarantee:
// - A transaction is all or nothing: a process killed inside one, or a failure inside
//   one, leaves the archive as it was before it began. A transaction takes the right to
//   write when it begins, waiting out another writer (another process adding at the same
//   time) for a while; the rules read and then write inside one transaction and must not
//   fail later for having read.
// - The archive's answers depend on what was added, never on the order it was added in:
//   an event is held once per device (the same device, time, block address, kind and
//   start), the windows of the visits are all kept, and the rules build the union of
//   events and the gaps from those alone.
// - Text is kept and given back exactly (UTF-8 inside, UTF-16 at this interface), bytes
//   exactly; a time key is kept as the 64-bit integer it is.
// - References hold: no event without its visit and signal name, no visit without its
//   device and configuration version.
// - Every failure is an ArchiveStoreError; nothing is reported as done that was not.
//
// A store is handed out (OpenArchiveStore) only with a schema this program reads: one
// opened to add is brought to the current schema version first, in one transaction.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "archive_digest.h"
#include "archive_events.h"
#include "model/reporter.h"
#include "model/udz.h"

struct sArchiveDevice {
    std::u16string Name;
    int64_t Events = 0;
    int Visits = 0;         // images added
    int ConfigVersions = 0; // numbered 1..ConfigVersions
    std::optional<sLogTime> First, Last;
};

struct sConfigVersionInfo {
    int Number = 0;
    std::string AddedAt;                 // when the first image with it was added, UTC, ISO 8601
    std::optional<sLogTime> NewestEvent; // the newest event of that image
};

// A configuration version of a device, as an add looks it up.
struct sStoredConfigVersion {
    int64_t Id = 0;
    int Number = 0;
    std::vector<uint8_t> Digest; // as kept: of another length only in a damaged archive
};

// One added image, as it is kept.
struct sStoredVisit {
    int64_t Device = 0;
    sDigest ImageDigest{};
    std::string AddedAt; // UTC, ISO 8601
    int64_t ConfigVersion = 0;
    std::optional<sJournalWindow> Window; // none for an image without events
    bool RingFull = false;
    int64_t Events = 0;
};

// One kept visit as sync and the fleet read it: the visit with its configuration
// version's number and digest.
struct sVisitEntry {
    int64_t Id = 0;
    std::u16string DeviceName;
    sStoredVisit Visit;
    int ConfigNumber = 0;
    sDigest ConfigDigest{};
};

// A failure of the store: what kind, and the reason in the tool's words.
class ArchiveStoreError : public std::runtime_error {
  public:
    enum class Kind {
        Damaged, // what the store holds is broken
        Busy,    // another program held it longer than the store waits
        Failed,  // anything else
    };
    using std::runtime_error::runtime_error;
    virtual Kind What() const = 0;
    virtual std::u16string Reason() const = 0;
    // Busy: how long the store waited, in seconds.
    virtual int WaitedSeconds() const = 0;
    // A conflict with another process's transaction at the same time: the whole unit of
    // work, run again from its beginning, may succeed.
    virtual bool Retryable() const { return false; }
};

// How many times a unit of work that failed with a retryable error is run in all.
constexpr int ArchiveAttempts = 4;

// How a failure reads to the engineer: a damaged archive and a busy one are told apart
// from other failures, which name the step (`what`) that failed.
std::u16string ArchiveFailureText(const char16_t* what, const std::string& locator,
                                  const ArchiveStoreError& error);

// Transactions, as a store and a schema have them; see TArchiveTransaction.
class IArchiveTransactions {
  public:
    virtual ~IArchiveTransactions() = default;
    virtual void Begin() = 0;
    virtual void Commit() = 0;
    // Never fails: what it cannot undo, the engine undoes when the connection goes.
    virtual void Rollback() noexcept = 0;
};

// What a store holds, as its engine reads it.
enum class ArchiveContent {
    Ours,    // an archive with a schema version this program reads
    Newer,   // an archive of a newer Tavrenix
    New,     // nothing yet: an archive is made here
    Foreign, // another program's data
};

// An engine's schema: how it is recognised, marked and brought from one version to the
// next. Each engine numbers its own versions from 1; version 0 is an empty store.
class IArchiveSchema : public IArchiveTransactions {
  public:
    // What the store holds and, when ours, its version, read from one state of it.
    virtual ArchiveContent Inspect(int& version) = 0;
    // The version this program writes.
    virtual int CurrentVersion() const = 0;
    // Brings the schema from version `step - 1` to version `step`.
    virtual void RunStep(int step) = 0;
    // Marks the store as an archive of `version`.
    virtual void Mark(int version) = 0;
};

// Creates the schema in a new store or brings an older one to the current version, in
// one transaction; another process doing the same meanwhile is waited for (and what it
// did is looked at again once it is done). False, with `version` telling, when the store
// is another program's or a newer Tavrenix's.
bool EnsureArchiveSchema(IArchiveSchema& schema, int& version);

class IArchiveStore : public IArchiveTransactions {
  public:
    // What the user named the archive by: a file's path, for SQLite; the connection
    // string, without any password in it, for PostgreSQL.
    virtual const std::string& Locator() const = 0;

    // Devices, by their (cleaned) names.
    virtual std::optional<int64_t> FindDevice(std::u16string_view name) = 0;
    virtual int64_t AddDevice(std::u16string_view name) = 0;
    // Every device with its counts and the times of its first and last events, by name.
    virtual std::vector<sArchiveDevice> Devices() = 0;

    // The configuration version of the device's visit that brought an image with this
    // digest, if there was one.
    virtual std::optional<int> VisitedConfigVersion(int64_t device, const sDigest& image) = 0;
    // The version numbered last.
    virtual std::optional<sStoredConfigVersion> LastConfigVersion(int64_t device) = 0;
    // Keeps version `number` of the device's configuration, first seen in `image`; its id.
    virtual int64_t AddConfigVersion(int64_t device, int number, const sDigest& digest,
                                     std::span<const uint8_t> image) = 0;
    // The versions in their order, each with the earliest visit (in the visit order, see
    // Visits) that brought it.
    virtual std::vector<sConfigVersionInfo> ConfigVersions(int64_t device) = 0;
    virtual std::optional<std::vector<uint8_t>> ConfigVersionImage(int64_t device, int number) = 0;
    // The name of the device whose latest visit (in the visit order) has a configuration
    // with this digest; of several, the one whose newest event is the latest.
    virtual std::optional<std::u16string> DeviceWithLatestConfig(const sDigest& digest) = 0;

    // The device's version with this configuration digest: a version is its configuration,
    // whichever archive or visit brought it, so archives that hold the same visits hold
    // the same versions.
    virtual std::optional<sStoredConfigVersion> FindConfigVersion(int64_t device, const sDigest& digest) = 0;
    // Numbers the device's versions 1, 2, ... in the visit order (below) of the earliest
    // visit that brought each, so that the numbers follow from the visits alone.
    virtual void RenumberConfigVersions(int64_t device) = 0;

    // Keeps a visit; its id.
    virtual int64_t AddVisit(const sStoredVisit& visit) = 0;
    // The visits of the device, or of every device when none is named, by device id and
    // then in the visit order: by their newest event (visits without events first), of
    // equal ones by image digest (bytes compared as unsigned).
    virtual std::vector<sVisitEntry> Visits(std::optional<int64_t> device) = 0;
    // The windows of the device's visits that brought events, in any order.
    virtual std::vector<sJournalWindow> Windows(int64_t device) = 0;

    // The id of a signal's name, kept once however many events carry it.
    virtual int64_t SignalName(std::u16string_view name) = 0;
    // Keeps the event for the device unless the same event is held already; true when kept.
    virtual bool AddEvent(int64_t device, const sArchiveEvent& event, int64_t signal, int64_t visit) = 0;
    // The event held already takes this signal name and visit when this visit comes
    // before the one it has them from in the visit order (see Visits).
    virtual void TakeNameOfEarlierVisit(int64_t device, const sArchiveEvent& event, int64_t signal,
                                        int64_t visit) = 0;
    // The events that have their signal name from this visit, with that name.
    virtual std::vector<sArchiveEvent> EventsNamedBy(int64_t visit) = 0;
    // The names, in order, of the devices other than `device` that hold at least one of
    // these events (the same time, block address, kind and start).
    virtual std::vector<std::u16string> DevicesHoldingAny(int64_t device,
                                                          std::span<const sArchiveEvent> events) = 0;
    // The device's events with time keys in [fromKey, toKey], ordered by time, then block
    // address, kind and start; Signal is the name kept with the event.
    virtual std::vector<sArchiveEvent> Events(int64_t device, int64_t fromKey, int64_t toKey) = 0;
};

// A transaction as a scope: begun when made, rolled back unless committed.
class TArchiveTransaction {
  public:
    explicit TArchiveTransaction(IArchiveTransactions& store) : Store(store) { Store.Begin(); }
    ~TArchiveTransaction() {
        if (Open)
            Store.Rollback();
    }
    TArchiveTransaction(const TArchiveTransaction&) = delete;
    TArchiveTransaction& operator=(const TArchiveTransaction&) = delete;
    void Commit() {
        Store.Commit();
        Open = false;
    }

  private:
    IArchiveTransactions& Store;
    bool Open = true;
};

// ReadOnly writes nothing; Existing opens to add; CreateIfMissing too, making a new
// archive where there is none yet.
enum class ArchiveOpenMode { ReadOnly, Existing, CreateIfMissing };

// The engines the archive can be kept in.
enum class ArchiveEngine { Sqlite, PostgreSql };

// Which engine a locator names: libpq's own forms of a connection string
// (postgresql://..., postgres://..., service=NAME ...) name a PostgreSQL server, anything
// else is a file's path, for SQLite (a file named like that is reached as ./service=...).
ArchiveEngine ArchiveEngineOf(std::string_view locator);

// The store the locator names, opened by its engine; null with the reason reported when
// it cannot be opened or holds no archive this program reads.
std::unique_ptr<IArchiveStore> OpenArchiveStore(const std::string& locator, ArchiveOpenMode mode,
                                                IErrorReporter* reporter);
