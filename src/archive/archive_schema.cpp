#include "archive_schema.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include "archive_sqlite.h"
#include "model/outside_path.h"

const std::string_view ArchiveSchemaV1 = R"sql(
CREATE TABLE device(
    id INTEGER PRIMARY KEY,
    name TEXT NOT NULL UNIQUE
);
CREATE TABLE config_version(
    id INTEGER PRIMARY KEY,
    device INTEGER NOT NULL REFERENCES device(id),
    number INTEGER NOT NULL,
    digest BLOB NOT NULL,
    image BLOB NOT NULL,
    UNIQUE(device, number)
);
CREATE TABLE visit(
    id INTEGER PRIMARY KEY,
    device INTEGER NOT NULL REFERENCES device(id),
    image_digest BLOB NOT NULL,
    added_at TEXT NOT NULL,
    config_version INTEGER NOT NULL REFERENCES config_version(id),
    ring_full INTEGER NOT NULL,
    oldest INTEGER,
    newest INTEGER,
    events INTEGER NOT NULL,
    UNIQUE(device, image_digest)
);
CREATE TABLE signal_name(
    id INTEGER PRIMARY KEY,
    text TEXT NOT NULL UNIQUE
);
CREATE TABLE event(
    device INTEGER NOT NULL,
    time INTEGER NOT NULL,
    block_address INTEGER NOT NULL,
    kind INTEGER NOT NULL,
    start INTEGER NOT NULL,
    record INTEGER NOT NULL,
    signal INTEGER NOT NULL REFERENCES signal_name(id),
    visit INTEGER NOT NULL REFERENCES visit(id),
    PRIMARY KEY(device, time, block_address, kind, start)
) WITHOUT ROWID;
)sql";

namespace {

// Version 2: a configuration version is its configuration. Version 1 kept a new one
// whenever an image's differed from the last one added, so its numbers told the order
// the images came in; here the versions of one configuration become one (the visits of
// the later ones go to the first) and are numbered by the earliest visit that brought
// each, as every archive holding the same visits numbers them.
constexpr std::string_view ArchiveSchemaV2 =
    "UPDATE visit SET config_version = (SELECT min(same.id) FROM config_version own"
    " JOIN config_version same ON same.device = own.device AND same.digest = own.digest"
    " WHERE own.id = visit.config_version);"
    "DELETE FROM config_version WHERE id NOT IN (SELECT min(id) FROM config_version GROUP BY device, digest);"
    "CREATE UNIQUE INDEX config_version_digest ON config_version(device, digest);"
    "CREATE INDEX visit_config_version ON visit(config_version);"
    "UPDATE config_version SET number = -number;"
    "UPDATE config_version SET number = ranked.n FROM (" ARCHIVE_CONFIG_VERSION_RANKS
    ") AS ranked WHERE config_version.id = ranked.id;";

// Version 3, for an add's and the fleet's cost to follow what they read, not what the
// archive holds. The events by what makes an event the same on any device (time, block
// address, kind, start; the device comes with every entry, being the rest of the key), so
// that the devices holding one of an image's events are found by looking each event up
// once, however many devices the archive holds. And each device's count of events, kept
// by the file itself as events come and go, so that the fleet reads it instead of
// counting every event of every device.
constexpr std::string_view ArchiveSchemaV3 =
    "CREATE INDEX event_identity ON event(time, block_address, kind, start);"
    "ALTER TABLE device ADD COLUMN events INTEGER NOT NULL DEFAULT 0;"
    "UPDATE device SET events = (SELECT count(*) FROM event WHERE event.device = device.id);"
    "CREATE TRIGGER event_counted AFTER INSERT ON event"
    " BEGIN UPDATE device SET events = events + 1 WHERE id = NEW.device; END;"
    "CREATE TRIGGER event_uncounted AFTER DELETE ON event"
    " BEGIN UPDATE device SET events = events - 1 WHERE id = OLD.device; END;";

// Step n brings a file of version n - 1 to version n; version 0 is an empty file.
const std::array<std::string_view, ArchiveSchemaVersion> SchemaSteps = {ArchiveSchemaV1, ArchiveSchemaV2,
                                                                        ArchiveSchemaV3};

// The SQLite database header (https://www.sqlite.org/fileformat.html).
constexpr size_t HeaderSize = 100;
constexpr char Magic[] = "SQLite format 3";
constexpr size_t WriteVersionAt = 18; // 2 in both version bytes: WAL mode
constexpr uint8_t WalMode = 2;
constexpr size_t UserVersionAt = 60;
constexpr size_t ApplicationIdAt = 68;

uint32_t BigEndian32(const uint8_t* bytes) {
    return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
}

// The rollback journal of a write that did not finish (https://www.sqlite.org/fileformat.html).
constexpr uint8_t JournalMagic[] = {0xd9, 0xd5, 0x05, 0xf9, 0x20, 0xa1, 0x63, 0xd7};
constexpr size_t JournalPagesBeforeAt = 16;
constexpr size_t JournalHeaderSize = 28;

// How many pages the file had when a write began that never finished, or nothing when no
// such write is pending: no journal, or one whose header is not (or no longer) valid.
std::optional<uint32_t> PagesBeforeUnfinishedWrite(const std::string& path) {
    const int fd = ::open((path + "-journal").c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::array<uint8_t, JournalHeaderSize> header{};
    const ssize_t size = ::pread(fd, header.data(), header.size(), 0);
    ::close(fd);
    if (size != static_cast<ssize_t>(header.size()) ||
        !std::equal(std::begin(JournalMagic), std::end(JournalMagic), header.begin()))
        return std::nullopt;
    return BigEndian32(&header[JournalPagesBeforeAt]);
}

sArchiveFileCheck Failed(int error) {
    return {ArchiveFileKind::Unreadable, 0, error};
}

sArchiveFileCheck Classify(const std::array<uint8_t, HeaderSize>& header) {
    if (std::memcmp(header.data(), Magic, sizeof Magic) != 0)
        return {ArchiveFileKind::NotSqlite};
    const auto applicationId = static_cast<int32_t>(BigEndian32(&header[ApplicationIdAt]));
    const auto version = static_cast<int>(BigEndian32(&header[UserVersionAt]));
    if (applicationId == ArchiveApplicationId)
        return {version > ArchiveSchemaVersion ? ArchiveFileKind::Newer : ArchiveFileKind::Ours, version};
    const bool wal = header[WriteVersionAt] == WalMode && header[WriteVersionAt + 1] == WalMode;
    if (applicationId == 0 && version == 0 && wal)
        return {ArchiveFileKind::UnmarkedWal};
    return {ArchiveFileKind::Foreign};
}

void RunStatements(SqliteDatabase& db, std::string_view sql) {
    // Fixed text of this file, several statements: run them one by one.
    const char* next = sql.data();
    const char* end = sql.data() + sql.size();
    while (next < end) {
        sqlite3_stmt* statement = nullptr;
        const char* tail = nullptr;
        if (sqlite3_prepare_v2(db.Handle(), next, static_cast<int>(end - next), &statement, &tail) !=
            SQLITE_OK)
            throw SqliteError(sqlite3_extended_errcode(db.Handle()), sqlite3_errmsg(db.Handle()));
        const int code = statement ? sqlite3_step(statement) : SQLITE_DONE;
        sqlite3_finalize(statement);
        if (code != SQLITE_DONE)
            throw SqliteError(sqlite3_extended_errcode(db.Handle()), sqlite3_errmsg(db.Handle()));
        next = tail;
    }
}

// What stands at `path` when it is no regular file: a FIFO would block an open until a
// writer came, a device would be opened (and its lines moved) for nothing.
std::optional<sArchiveFileCheck> NotAFileAt(const std::string& path, bool missingIsFine) {
    struct stat link {};
    if (::lstat(path.c_str(), &link) != 0) {
        if (errno == ENOENT && missingIsFine)
            return std::nullopt;
        return errno == ENOENT ? sArchiveFileCheck{ArchiveFileKind::Missing, 0, ENOENT} : Failed(errno);
    }
    struct stat target {};
    if (::stat(path.c_str(), &target) != 0) {
        if (errno != ENOENT)
            return Failed(errno);
        return sArchiveFileCheck{ArchiveFileKind::NotAFile, 0, 0, path, S_IFLNK};
    }
    if (!S_ISREG(target.st_mode))
        return sArchiveFileCheck{ArchiveFileKind::NotAFile, 0, 0, path, target.st_mode & S_IFMT};
    return std::nullopt;
}

} // namespace

sArchiveFileCheck CheckArchiveFile(const std::string& path) {
    if (auto check = NotAFileAt(path, false))
        return *check;
    for (const char* side : SqliteSideFiles)
        if (auto check = NotAFileAt(path + side, true))
            return *check;
    // Looked at again once open: the path may have changed since.
    TFileHandle file;
    struct stat info {};
    if (const std::optional<sFileError> failure = OpenFileToRead(path, file, info)) {
        if (failure->Kind != nullptr)
            return {ArchiveFileKind::NotAFile, 0, 0, path, static_cast<unsigned>(info.st_mode & S_IFMT)};
        return failure->Errno == ENOENT ? sArchiveFileCheck{ArchiveFileKind::Missing, 0, ENOENT}
                                        : Failed(failure->Errno);
    }
    std::array<uint8_t, HeaderSize> header{};
    ssize_t size = 0;
    if (info.st_size > 0 && (size = ::pread(file.Get(), header.data(), header.size(), 0)) < 0)
        return Failed(errno);
    file.Close();
    sArchiveFileCheck check = Classify(header);
    if (info.st_size == 0)
        check = {ArchiveFileKind::Empty};
    else if (size < static_cast<ssize_t>(HeaderSize))
        check = {ArchiveFileKind::NotSqlite};
    // SQLite rolls a pending write back before it reads anything. That is ours to do on
    // our own archive, or where the file held nothing before; another program's file is
    // not to be changed.
    const std::optional<uint32_t> pagesBefore = PagesBeforeUnfinishedWrite(path);
    if (!pagesBefore || check.Kind == ArchiveFileKind::Ours || check.Kind == ArchiveFileKind::Newer)
        return check;
    return {*pagesBefore == 0 ? ArchiveFileKind::Unfinished : ArchiveFileKind::Foreign};
}

ArchiveContent InspectArchive(SqliteDatabase& db, int& version) {
    // One read transaction, so that the three answers come from one state of the file
    // while another process may be creating it.
    const bool own = sqlite3_get_autocommit(db.Handle()) != 0;
    if (own)
        db.Execute("BEGIN");
    const int64_t applicationId = db.QueryInt("PRAGMA application_id");
    version = static_cast<int>(db.QueryInt("PRAGMA user_version"));
    const bool empty = db.QueryInt("SELECT count(*) FROM sqlite_schema") == 0;
    if (own)
        db.Execute("COMMIT");
    if (applicationId == ArchiveApplicationId)
        return version > ArchiveSchemaVersion ? ArchiveContent::Newer : ArchiveContent::Ours;
    return applicationId == 0 && version == 0 && empty ? ArchiveContent::New : ArchiveContent::Foreign;
}

void TSqliteArchiveSchema::Begin() {
    Db.BeginWrite();
}

void TSqliteArchiveSchema::Commit() {
    Db.Commit();
}

void TSqliteArchiveSchema::Rollback() noexcept {
    Db.Rollback();
}

ArchiveContent TSqliteArchiveSchema::Inspect(int& version) {
    return InspectArchive(Db, version);
}

void TSqliteArchiveSchema::RunStep(int step) {
    RunStatements(Db, SchemaSteps[step - 1]);
}

void TSqliteArchiveSchema::Mark(int version) {
    // Pragmas take no parameters; these values are constants of this file.
    Db.Execute(("PRAGMA application_id = " + std::to_string(ArchiveApplicationId)).c_str());
    Db.Execute(("PRAGMA user_version = " + std::to_string(version)).c_str());
}

bool EnsureArchiveSchema(SqliteDatabase& db, int& version) {
    TSqliteArchiveSchema schema(db);
    return EnsureArchiveSchema(static_cast<IArchiveSchema&>(schema), version);
}
