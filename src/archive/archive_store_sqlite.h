#pragma once

// The archive kept in one SQLite file: the schema of archive_schema.h, opened as
// archive_open.h describes. Used by the store factory only; the archive's rules see
// IArchiveStore.

#include <memory>
#include <string>

#include "archive_store.h"

class SqliteDatabase;
class SqliteStatement;

class TSqliteArchiveStore final : public IArchiveStore {
  public:
    TSqliteArchiveStore(std::string path, std::unique_ptr<SqliteDatabase> db);
    ~TSqliteArchiveStore() override;
    TSqliteArchiveStore(const TSqliteArchiveStore&) = delete;
    TSqliteArchiveStore& operator=(const TSqliteArchiveStore&) = delete;

    const std::string& Locator() const override { return Path; }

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
    std::vector<std::u16string> DevicesHoldingAny(int64_t device, std::span<const sArchiveEvent> events) override;
    std::vector<sArchiveEvent> Events(int64_t device, int64_t fromKey, int64_t toKey) override;

  private:
    // The statements an add runs once per event, prepared once per store.
    SqliteStatement& Cached(std::unique_ptr<SqliteStatement>& statement, const char* sql);

    std::string Path;
    std::unique_ptr<SqliteDatabase> Db;
    // After Db: finalized before the connection closes.
    std::unique_ptr<SqliteStatement> InsertEvent, RenameEvent, FindSignal, InsertSignal, HoldersOfEvent;
};

// Opens the archive file at `path` (see TArchive::Open); null with the reason reported.
std::unique_ptr<IArchiveStore> OpenSqliteArchiveStore(const std::string& path, ArchiveOpenMode mode,
                                                      IErrorReporter* reporter);
