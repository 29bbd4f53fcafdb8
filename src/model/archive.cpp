#include "archive.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "archive_schema.h"
#include "archive_sqlite.h"
#include "utf8.h"

namespace {

// Long enough for another process's add (tens of milliseconds) and its checkpoint; a
// program that holds the archive longer is reported as holding it.
constexpr int BusyTimeoutMs = 10000;

std::u16string Quoted(const std::string& path) {
    return u"\"" + FromUtf8(path) + u"\"";
}

std::u16string Reason(const SqliteError& error) {
    const int primary = error.Code & 0xFF;
    const bool system = primary == SQLITE_IOERR || primary == SQLITE_CANTOPEN || primary == SQLITE_FULL ||
                        primary == SQLITE_READONLY || primary == SQLITE_PERM;
    return FromUtf8(system && error.SystemErrno != 0 ? std::strerror(error.SystemErrno) : error.what());
}

// How a failure of SQLite reads to the engineer: a damaged file and a busy one are told
// apart from other failures, which name the step that failed.
std::u16string FailureText(const char16_t* what, const std::string& path, const SqliteError& error) {
    const int primary = error.Code & 0xFF;
    if (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB)
        return u"Архив " + Quoted(path) + u" повреждён: " + Reason(error);
    if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED)
        return u"Архив " + Quoted(path) + u" занят другой программой: " + Reason(error);
    return std::u16string(what) + u" " + Quoted(path) + u": " + Reason(error);
}

std::u16string NotAnArchiveText(const std::string& path) {
    return u"Файл " + Quoted(path) + u" не является архивом журналов Tavrenix";
}

std::u16string NewerText(const std::string& path, int version) {
    const std::string text = " записан более новой версией Tavrenix (версия схемы " +
                             std::to_string(version) + ", эта программа читает версии до " +
                             std::to_string(ArchiveSchemaVersion) + ")";
    return u"Архив " + Quoted(path) + FromUtf8(text);
}

// The header check: the message for a file that must not be opened, if any.
std::optional<std::u16string> RefusalOf(const std::string& path, const sArchiveFileCheck& check,
                                        TArchive::OpenMode mode) {
    switch (check.Kind) {
    case ArchiveFileKind::Missing:
        if (mode == TArchive::OpenMode::CreateIfMissing)
            return std::nullopt;
        [[fallthrough]];
    case ArchiveFileKind::Unreadable:
        return u"Не удалось открыть архив " + Quoted(path) + u": " + FromUtf8(std::strerror(check.Errno));
    case ArchiveFileKind::NotSqlite:
    case ArchiveFileKind::Foreign:
        return NotAnArchiveText(path);
    case ArchiveFileKind::Newer:
        return NewerText(path, check.Version);
    case ArchiveFileKind::Empty:
    case ArchiveFileKind::Ours:
    case ArchiveFileKind::UnmarkedWal:
    case ArchiveFileKind::Unfinished:
        return std::nullopt;
    }
    return std::nullopt;
}

// A WAL database without our mark is looked into read-only: a read-only connection
// neither writes the database nor checkpoints its log on closing, so another program's
// file stays as it was.
std::optional<std::u16string> RefusalOfUnmarked(const std::string& path) {
    SqliteDatabase look(path, SQLITE_OPEN_READONLY);
    sqlite3_busy_timeout(look.Handle(), BusyTimeoutMs); // another process may be creating it
    int version = 0;
    switch (InspectArchive(look, version)) {
    case ArchiveContent::Ours:
    case ArchiveContent::New:
        return std::nullopt;
    case ArchiveContent::Newer:
        return NewerText(path, version);
    case ArchiveContent::Foreign:
        break;
    }
    return NotAnArchiveText(path);
}

std::unique_ptr<SqliteDatabase> OpenConnection(const std::string& path, bool create) {
    auto db =
        std::make_unique<SqliteDatabase>(path, SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0));
    sqlite3_busy_timeout(db->Handle(), BusyTimeoutMs);
    sqlite3_db_config(db->Handle(), SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(db->Handle(), SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    return db;
}

// Before anything is written: what the file holds, seen through SQLite this time.
// An archive that is only to be read is not made where there is none yet: an empty file
// stays empty.
std::optional<std::u16string> RefusalOfContent(const std::string& path, SqliteDatabase& db,
                                               TArchive::OpenMode mode) {
    int version = 0;
    switch (InspectArchive(db, version)) {
    case ArchiveContent::Ours:
        return std::nullopt;
    case ArchiveContent::New:
        if (mode == TArchive::OpenMode::CreateIfMissing)
            return std::nullopt;
        return u"Архив " + Quoted(path) + u" пуст: в него ещё ничего не добавлено";
    case ArchiveContent::Newer:
        return NewerText(path, version);
    case ArchiveContent::Foreign:
        break;
    }
    return NotAnArchiveText(path);
}

// The switch needs the file to itself and SQLite does not wait for that: two processes
// creating the archive at once take turns here.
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

// WAL: readers and the one writer do not block each other, and a commit is one append
// to the log. FULL: each commit reaches the disk before the add is reported done.
void SetJournalMode(SqliteDatabase& db) {
    if (db.QueryText("PRAGMA journal_mode") != "wal" && SwitchToWal(db) != "wal")
        throw SqliteError(SQLITE_ERROR, "the file system does not support write-ahead logging");
    db.Execute("PRAGMA synchronous = FULL");
    // Damaged pages are found as they are read, before anything is written after them.
    db.Execute("PRAGMA cell_size_check = ON");
}

} // namespace

TArchive::TArchive(std::string path, std::unique_ptr<SqliteDatabase> db, IErrorReporter* reporter)
    : FilePath(std::move(path)), Db(std::move(db)), Reporter(reporter) {}

TArchive::~TArchive() = default;

std::unique_ptr<TArchive> TArchive::Open(const std::string& path, OpenMode mode, IErrorReporter* reporter) {
    const auto report = [reporter](const std::u16string& text) {
        if (reporter)
            reporter->ShowError(ErrorCaption, text);
    };
    try {
        const sArchiveFileCheck check = CheckArchiveFile(path);
        std::optional<std::u16string> refusal = RefusalOf(path, check, mode);
        if (!refusal && check.Kind == ArchiveFileKind::UnmarkedWal)
            refusal = RefusalOfUnmarked(path);
        if (refusal) {
            report(*refusal);
            return nullptr;
        }
        auto db = OpenConnection(path, mode == OpenMode::CreateIfMissing);
        if (auto content = RefusalOfContent(path, *db, mode)) {
            report(*content);
            return nullptr;
        }
        SetJournalMode(*db);
        int version = 0;
        if (!EnsureArchiveSchema(*db, version)) {
            report(version > ArchiveSchemaVersion ? NewerText(path, version) : NotAnArchiveText(path));
            return nullptr;
        }
        return std::unique_ptr<TArchive>(new TArchive(path, std::move(db), reporter));
    } catch (const SqliteError& error) {
        report(FailureText(u"Не удалось открыть архив", path, error));
        return nullptr;
    }
}

void TArchive::Report(const std::u16string& text) const {
    if (Reporter)
        Reporter->ShowError(ErrorCaption, text);
}

void TArchive::ReportFailure(const char16_t* what, const SqliteError& error) const {
    Report(FailureText(what, FilePath, error));
}

std::optional<std::u16string> CleanDeviceName(std::u16string_view name) {
    const auto blank = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\u00A0'; };
    while (!name.empty() && blank(name.front()))
        name.remove_prefix(1);
    while (!name.empty() && blank(name.back()))
        name.remove_suffix(1);
    const bool control =
        std::any_of(name.begin(), name.end(), [](char16_t c) { return c < 0x20 || c == 0x7F; });
    if (name.empty() || control)
        return std::nullopt;
    return std::u16string(name);
}
