#pragma once

// The archive kept on a PostgreSQL server, in the schema tavrenix of a database that a
// service team shares (dist/postgresql/tavrenix-roles.sql makes its roles): the same
// tables and meaning as the SQLite file, with the schema's version in a mark table.
// Used by the store factory only; the archive's rules see IArchiveStore.
//
// Writers take turns: a transaction that writes takes the archive's advisory lock when it
// begins, so the rules' reads and writes inside it see every add committed before it and
// no other add meanwhile, as the SQLite file's write lock gives them.

#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <utility>

#include "archive_store.h"
#include "pg_connection.h"

// The schema version this program writes; the mark table holds the store's.
constexpr int PgArchiveSchemaVersion = 3;

// What the roles script is called where the tool's messages send the team to it.
inline constexpr const char16_t* PgRolesScript = u"dist/postgresql/tavrenix-roles.sql";

// A failure of the server's store, as every engine's failures read to the rules.
class PgStoreError : public ArchiveStoreError {
  public:
    explicit PgStoreError(const PgError& error);
    Kind What() const override;
    std::u16string Reason() const override;
    int WaitedSeconds() const override;
    // A serialization failure, a deadlock, or an insert that lost a race on a unique key.
    bool Retryable() const override;

    PgError::Kind ErrorKind;
    std::string SqlState;
};

// Begins a transaction that may write, waiting for another writer's to end; Busy after
// BusyTimeoutSeconds.
void BeginPgWrite(PgConnection& connection);
void CommitPg(PgConnection& connection);
void RollbackPg(PgConnection& connection) noexcept;

// The schema in the database, as every engine's is kept (IArchiveSchema). Its steps need
// a role that may create the schema or owns it: MayMigrate tells before they run.
class TPgArchiveSchema final : public IArchiveSchema {
  public:
    explicit TPgArchiveSchema(PgConnection& connection) : Connection(connection) {}
    void Begin() override { BeginPgWrite(Connection); }
    void Commit() override { CommitPg(Connection); }
    void Rollback() noexcept override { RollbackPg(Connection); }
    ArchiveContent Inspect(int& version) override;
    int CurrentVersion() const override { return PgArchiveSchemaVersion; }
    void RunStep(int step) override;
    void Mark(int version) override;

    // Whether the connected role may run the steps: it owns the schema (or is a member of
    // its owner), or may create it where there is none yet.
    bool MayMigrate();
    // The role the connection logged in as.
    std::string Role();

  private:
    bool SchemaExists();
    PgConnection& Connection;
};

class TPgArchiveStore final : public IArchiveStore {
  public:
    TPgArchiveStore(std::string locator, std::unique_ptr<PgConnection> connection);
    ~TPgArchiveStore() override;
    TPgArchiveStore(const TPgArchiveStore&) = delete;
    TPgArchiveStore& operator=(const TPgArchiveStore&) = delete;

    const std::string& Locator() const override { return Shown; }

    void Begin() override;
    void Commit() override;
    void Rollback() noexcept override;

    std::optional<int64_t> FindDevice(std::u16string_view name) override;
    int64_t AddDevice(std::u16string_view name) override;
    std::vector<sArchiveDevice> Devices() override;

    std::optional<int> VisitedConfigVersion(int64_t device, const sDigest& image) override;
    std::optional<sStoredConfigVersion> LastConfigVersion(int64_t device) override;
    int64_t AddConfigVersion(int64_t device, int number, const sDigest& digest,
                             std::span<const uint8_t> image) override;
    std::vector<sConfigVersionInfo> ConfigVersions(int64_t device) override;
    std::optional<std::vector<uint8_t>> ConfigVersionImage(int64_t device, int number) override;
    std::optional<std::u16string> DeviceWithLatestConfig(const sDigest& digest) override;
    std::optional<sStoredConfigVersion> FindConfigVersion(int64_t device, const sDigest& digest) override;
    void RenumberConfigVersions(int64_t device) override;

    int64_t AddVisit(const sStoredVisit& visit) override;
    std::vector<sVisitEntry> Visits(std::optional<int64_t> device) override;
    std::vector<sJournalWindow> Windows(int64_t device) override;

    int64_t SignalName(std::u16string_view name) override;
    bool AddEvent(int64_t device, const sArchiveEvent& event, int64_t signal, int64_t visit) override;
    void TakeNameOfEarlierVisit(int64_t device, const sArchiveEvent& event, int64_t signal,
                                int64_t visit) override;
    std::vector<sArchiveEvent> EventsNamedBy(int64_t visit) override;
    std::vector<std::u16string> DevicesHoldingAny(int64_t device,
                                                  std::span<const sArchiveEvent> events) override;
    std::vector<sArchiveEvent> Events(int64_t device, int64_t fromKey, int64_t toKey) override;

  private:
    // Runs one statement; a failure comes out as a PgStoreError.
    PgResult Run(std::string_view sql, const std::vector<PgValue>& values = {});
    // The same for the statements an add runs once per event.
    PgResult RunPrepared(const std::string& name, std::string_view sql, const std::vector<PgValue>& values);

    // An add's events, without a round trip each. Inside the transaction that added the
    // visit (which holds the writers' lock, so no one else writes meanwhile), the events
    // the device has in the visit's window are read once; an event is then known or new
    // without asking, the new ones go in together before the next statement, and an event
    // takes this visit's name only where the server would have changed it.
    using EventKey = std::tuple<int64_t, int, int, bool>; // time, block address, kind, start
    // Where a visit stands in the visit order: its newest event, then its image digest.
    using VisitRank = std::pair<int64_t, sDigest>;
    struct sVisitWindow {
        int64_t Device = 0;
        sJournalWindow Window;
        sDigest ImageDigest{};
        VisitRank Rank() const { return {Window.Newest, ImageDigest}; }
    };
    struct sKnownEvents {
        int64_t From = 0, To = 0;
        std::map<EventKey, std::optional<VisitRank>> RankOfVisit; // of the visit each has its name from
    };
    struct sPendingEvent {
        int64_t Device;
        EventKey Key;
        int32_t Record;
        int64_t Signal, Visit;
    };
    // The events the device has in the visit's window, when the visit was added in this
    // transaction and the event lies inside its window; null otherwise (the statement is
    // run then).
    std::map<EventKey, std::optional<VisitRank>>* KnownEventsFor(int64_t device, const sArchiveEvent& event,
                                                                 int64_t visit);
    static EventKey KeyOf(const sArchiveEvent& event);
    void FlushEvents();
    void Forget();

    std::string Shown;
    std::unique_ptr<PgConnection> Connection;
    bool Writing = false; // inside a transaction begun here, holding the writers' lock
    std::map<int64_t, sVisitWindow> AddedVisits;
    std::map<int64_t, sKnownEvents> KnownEvents; // by device
    std::vector<sPendingEvent> PendingEvents;
};

// Opens the archive on the server the connection string names (libpq's URI or
// key=value form, service=NAME among them); null with the reason reported, never with a
// password in it.
std::unique_ptr<IArchiveStore> OpenPgArchiveStore(const std::string& conninfo, ArchiveOpenMode mode,
                                                  IErrorReporter* reporter);
