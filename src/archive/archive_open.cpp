#include "archive_open.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "archive_schema.h"
#include "archive_sqlite.h"

namespace {

SqliteError SystemError(int error) {
    return SqliteError(SQLITE_CANTOPEN, std::strerror(error), error);
}

bool Exists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

void Configure(SqliteDatabase& db) {
    sqlite3_busy_timeout(db.Handle(), BusyTimeoutMs);
    sqlite3_db_config(db.Handle(), SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(db.Handle(), SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    // Off by default in SQLite, per connection: without it a reference of the schema is
    // only a comment, and an add that wrote an event of a visit not there would stand.
    db.Execute("PRAGMA foreign_keys = ON");
}

bool IsUriPlain(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::strchr("/._-~", c) != nullptr;
}

// file:PATH?immutable=1, with every byte a URI could read a meaning into escaped.
std::string ImmutableUri(const std::string& path) {
    std::string uri = path.starts_with('/') ? "file://" : "file:";
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if (IsUriPlain(byte)) {
            uri += c;
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", byte);
            uri += escaped;
        }
    }
    return uri + "?immutable=1";
}

// Immutable: SQLite takes no locks and makes no log or index file, so this works on
// read-only media. Used only where no log is beside the file, so the file alone holds
// every commit.
std::unique_ptr<SqliteDatabase> OpenImmutable(const std::string& path) {
    auto db = std::make_unique<SqliteDatabase>(ImmutableUri(path), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI);
    Configure(*db);
    return db;
}

// The switch needs the file to itself and SQLite does not wait for that: two processes
// switching at once take turns here.
std::string SwitchToWal(SqliteDatabase& db) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(BusyTimeoutMs);
    for (;;) {
        try {
            return db.QueryText("PRAGMA journal_mode = WAL");
        } catch (const SqliteError& error) {
            if ((error.Code & 0xFF) != SQLITE_BUSY || std::chrono::steady_clock::now() > deadline)
                throw;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// The temporary file of a creation and SQLite's files beside it, removed however the
// creation ends (after it is put in place, its temporary name is gone already).
class TemporaryArchive {
  public:
    explicit TemporaryArchive(const std::string& path) : Name(path + ".new-XXXXXX") {
        const int fd = ::mkstemp(Name.data());
        if (fd < 0)
            throw SystemError(errno);
        ::close(fd);
    }
    ~TemporaryArchive() {
        ::unlink(Name.c_str());
        for (const char* side : SqliteSideFiles)
            ::unlink((Name + side).c_str());
    }
    TemporaryArchive(const TemporaryArchive&) = delete;
    TemporaryArchive& operator=(const TemporaryArchive&) = delete;
    const std::string& Path() const { return Name; }

  private:
    std::string Name;
};

// Puts the finished file at `path` unless something is there already.
void PutInPlace(const std::string& temporary, const std::string& path) {
    if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0 ||
        errno == EEXIST)
        return;
    if (errno != EINVAL && errno != ENOSYS)
        throw SystemError(errno);
    // A file system without rename flags: a hard link is refused the same way.
    if (::link(temporary.c_str(), path.c_str()) != 0 && errno != EEXIST)
        throw SystemError(errno);
}

} // namespace

bool CannotMakeSideFiles(const SqliteError& error) {
    const int primary = error.Code & 0xFF;
    return primary == SQLITE_CANTOPEN || primary == SQLITE_READONLY;
}

std::unique_ptr<SqliteDatabase> OpenToWrite(const std::string& path) {
    auto db = std::make_unique<SqliteDatabase>(path, SQLITE_OPEN_READWRITE);
    Configure(*db);
    return db;
}

// A connection that could write removes the log and its index when it closes last; one
// opened read-only leaves them. So reads open for writing where they can, with
// query_only keeping them from it, and fall back to an immutable file where the file or
// its folder cannot be written.
std::unique_ptr<SqliteDatabase> OpenToRead(const std::string& path) {
    // A log beside the file may hold commits the file lacks: only SQLite, with the log's
    // index, reads those.
    const bool logBeside = Exists(path + "-wal");
    auto db = std::make_unique<SqliteDatabase>(path, SQLITE_OPEN_READWRITE);
    Configure(*db);
    db->Execute("PRAGMA query_only = ON");
    if (logBeside)
        return db;
    if (sqlite3_db_readonly(db->Handle(), "main") == 1) // SQLite fell back to reading
        return OpenImmutable(path);
    try {
        db->QueryInt("PRAGMA user_version"); // the first read makes the log and its index
    } catch (const SqliteError& error) {
        if (!CannotMakeSideFiles(error))
            throw;
        db.reset();
        return OpenImmutable(path);
    }
    return db;
}

std::optional<std::u16string>
LookInto(const std::string& path, const std::function<std::optional<std::u16string>(SqliteDatabase&)>& look) {
    const bool logBeside = Exists(path + "-wal");
    const bool indexBeside = Exists(path + "-shm");
    // A read-only connection makes the log's index when it is missing and never removes
    // it; such an index belongs to no one once the look is over.
    struct IndexCleanup {
        const std::string Index;
        const bool Remove;
        ~IndexCleanup() {
            if (Remove)
                ::unlink(Index.c_str());
        }
    } cleanup{path + "-shm", logBeside && !indexBeside};
    std::unique_ptr<SqliteDatabase> db;
    if (logBeside) {
        db = std::make_unique<SqliteDatabase>(path, SQLITE_OPEN_READONLY);
        Configure(*db);
    } else {
        db = OpenImmutable(path);
    }
    return look(*db);
}

bool CreateArchiveFile(const std::string& path) {
    const TemporaryArchive file(path);
    {
        SqliteDatabase db(file.Path(), SQLITE_OPEN_READWRITE);
        Configure(db);
        if (!SetJournalMode(db))
            return false;
        int version = 0;
        EnsureArchiveSchema(db, version);
        // Everything into the file itself, which is what is put in place.
        if (db.QueryInt("PRAGMA wal_checkpoint(TRUNCATE)") != 0)
            throw SqliteError(SQLITE_BUSY, "checkpoint of a new archive did not finish");
    }
    PutInPlace(file.Path(), path);
    return true;
}

// WAL: readers and the one writer do not block each other, and a commit is one append
// to the log. FULL: each commit reaches the disk before the add is reported done.
bool SetJournalMode(SqliteDatabase& db) {
    if (db.QueryText("PRAGMA journal_mode") != "wal" && SwitchToWal(db) != "wal")
        return false;
    db.Execute("PRAGMA synchronous = FULL");
    // Damaged pages are found as they are read, before anything is written after them.
    db.Execute("PRAGMA cell_size_check = ON");
    return true;
}
