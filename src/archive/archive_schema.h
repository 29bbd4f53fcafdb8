#pragma once

// The archive's SQLite file format: its mark, its schema versions and how a file is
// recognised before anything in it is changed.

#include <cstdint>
#include <string>
#include <string_view>

#include "archive_store.h"

class SqliteDatabase;

// "TAVR" in the SQLite header's application id; user_version holds the schema version.
constexpr int32_t ArchiveApplicationId = 0x54415652;
constexpr int ArchiveSchemaVersion = 3;

// The schema exactly as version 1 created it. Never edit it: files made with it are
// brought to the current version by the steps that follow it, and the tests build such
// a file from this text.
extern const std::string_view ArchiveSchemaV1;

// Each configuration version (id) with its number (n) among its device's versions: in
// the visit order (IArchiveStore::Visits) of the earliest visit that brought it.
#define ARCHIVE_CONFIG_VERSION_RANKS                                                                       \
    "SELECT c.id AS id, row_number() OVER (PARTITION BY c.device"                                          \
    " ORDER BY f.newest IS NOT NULL, f.newest, f.image_digest, c.id) AS n"                                 \
    " FROM config_version c LEFT JOIN visit f ON f.id = (SELECT v.id FROM visit v"                         \
    " WHERE v.config_version = c.id ORDER BY v.newest IS NOT NULL, v.newest, v.image_digest LIMIT 1)"

// What the first bytes of a file say about it, read without SQLite, so that nothing is
// written to a file that is not ours.
enum class ArchiveFileKind {
    Missing,     // no such file
    Unreadable,  // exists but cannot be read (Errno tells why)
    NotAFile,    // a folder, FIFO, device, socket or a link to nothing, at the path or
                 // in the place of one of SQLite's files beside it (Culprit, Type tell)
    Empty,       // zero bytes: a new archive, or one whose creation was interrupted
    NotSqlite,   // not a SQLite database at all
    Foreign,     // a SQLite database of another program
    Newer,       // ours, with a schema this program does not know (Version tells)
    Ours,        // ours, a schema version this program reads
    UnmarkedWal, // a WAL database whose header has no mark yet: ours before its first
                 // checkpoint, or another program's; only SQLite can tell
    Unfinished,  // a write that began on an empty file never finished (a process was
                 // killed creating the archive): rolling it back loses nothing
};

struct sArchiveFileCheck {
    ArchiveFileKind Kind = ArchiveFileKind::Missing;
    int Version = 0;
    int Errno = 0;
    std::string Culprit = {}; // NotAFile: the path that is no regular file
    unsigned Type = 0;        // NotAFile: its st_mode & S_IFMT, or S_IFLNK for a link to nothing
};

// The files SQLite keeps beside a database: its write-ahead log, the log's index and the
// rollback journal.
inline constexpr const char* SqliteSideFiles[] = {"-wal", "-shm", "-journal"};

// Looks at the path and the files beside it without opening anything that is not a
// regular file, so that a FIFO or a device never blocks the caller or hears from it.
sArchiveFileCheck CheckArchiveFile(const std::string& path);

// What an open database holds, read through SQLite (which sees the write-ahead log too).
ArchiveContent InspectArchive(SqliteDatabase& db, int& version);

// The file's schema as every engine's is kept (IArchiveSchema): recognised by the
// header's application id and user_version, brought up to date by the steps below.
class TSqliteArchiveSchema final : public IArchiveSchema {
  public:
    explicit TSqliteArchiveSchema(SqliteDatabase& db) : Db(db) {}
    void Begin() override;
    void Commit() override;
    void Rollback() noexcept override;
    ArchiveContent Inspect(int& version) override;
    int CurrentVersion() const override { return ArchiveSchemaVersion; }
    void RunStep(int step) override;
    void Mark(int version) override;

  private:
    SqliteDatabase& Db;
};

// EnsureArchiveSchema (archive_store.h) on the file: false when it turned out not to be
// ours (another program created it meanwhile) or a newer Tavrenix's.
bool EnsureArchiveSchema(SqliteDatabase& db, int& version);
