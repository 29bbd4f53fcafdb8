// Opening the archive's SQLite file: what stands at the path is looked at before SQLite
// touches it, so that nothing is written to a file that is not ours, and the schema is
// brought to the current version before the store is handed out.

#include <cerrno>
#include <cstring>

#include <sys/stat.h>

#include "archive_open.h"
#include "archive_schema.h"
#include "archive_sqlite.h"
#include "archive_store_sqlite.h"
#include "model/outside_path.h"
#include "model/utf8.h"

namespace {

std::u16string Quoted(const std::string& path) {
    return u"\"" + FromUtf8(path) + u"\"";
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

std::u16string NothingAddedText(const std::string& path) {
    return u"Архив " + Quoted(path) + u" пуст: в него ещё ничего не добавлено";
}

std::u16string ReadOnlyText(const std::string& path) {
    return u"Архив " + Quoted(path) + u" доступен только для чтения: добавлять в него нельзя";
}

std::u16string NoLogText(const std::string& path) {
    return u"Архив " + Quoted(path) +
           u" нельзя вести в этой файловой системе: она не поддерживает журнал упреждающей записи "
           u"SQLite (WAL)";
}

std::u16string NotAFileText(const std::string& path, const sArchiveFileCheck& check) {
    const std::u16string what = u"это " + FromUtf8(FileKindName(static_cast<mode_t>(check.Type)));
    if (check.Culprit == path)
        return u"Не удалось открыть архив " + Quoted(path) + u": " + what;
    return u"Не удалось открыть архив " + Quoted(path) + u": " + Quoted(check.Culprit) + u" рядом с ним — " +
           what;
}

// The header check: the message for a file that must not be opened, if any.
std::optional<std::u16string> RefusalOf(const std::string& path, const sArchiveFileCheck& check,
                                        ArchiveOpenMode mode) {
    switch (check.Kind) {
    case ArchiveFileKind::Missing:
    case ArchiveFileKind::Unreadable:
        return u"Не удалось открыть архив " + Quoted(path) + u": " + FromUtf8(std::strerror(check.Errno));
    case ArchiveFileKind::NotAFile:
        return NotAFileText(path, check);
    // An archive is made elsewhere and put in place whole: an empty file is not one.
    case ArchiveFileKind::Empty:
        return u"Файл " + Quoted(path) + u" пуст и не является архивом журналов Tavrenix";
    case ArchiveFileKind::NotSqlite:
    case ArchiveFileKind::Foreign:
        return NotAnArchiveText(path);
    case ArchiveFileKind::Newer:
        return NewerText(path, check.Version);
    // Rolling the unfinished write back is a write; there was nothing in it anyway.
    case ArchiveFileKind::Unfinished:
        if (mode == ArchiveOpenMode::ReadOnly)
            return NothingAddedText(path);
        return std::nullopt;
    case ArchiveFileKind::Ours:
    case ArchiveFileKind::UnmarkedWal:
        return std::nullopt;
    }
    return std::nullopt;
}

// A WAL database without our mark is looked into read-only, without leaving anything
// beside it: another program's file stays as it was.
std::optional<std::u16string> RefusalOfUnmarked(const std::string& path) {
    return LookInto(path, [&path](SqliteDatabase& look) -> std::optional<std::u16string> {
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
    });
}

// Before anything is written: what the file holds, seen through SQLite this time.
// An archive that is only to be read is not made where there is none yet.
std::optional<std::u16string> RefusalOfContent(const std::string& path, SqliteDatabase& db,
                                               ArchiveOpenMode mode) {
    int version = 0;
    switch (InspectArchive(db, version)) {
    case ArchiveContent::Ours:
        return std::nullopt;
    case ArchiveContent::New:
        if (mode == ArchiveOpenMode::CreateIfMissing)
            return std::nullopt;
        return NothingAddedText(path);
    case ArchiveContent::Newer:
        return NewerText(path, version);
    case ArchiveContent::Foreign:
        break;
    }
    return NotAnArchiveText(path);
}

// Reading runs the queries of the current schema on the file as it is: an older one would
// have to be brought up to date first, which is a write. Version 2 changed no table, only
// which rows version 1's configuration versions were, so its queries read a version 1
// file as that file numbers its versions; version 3 added an index, which reading does
// without, and the devices' counts of events, which the store counts itself in an older
// file (TSqliteArchiveStore::Devices).
static_assert(ArchiveSchemaVersion == 3,
              "a read-only open must bring older schemas' files to the current one");

// After the checks: the connection the archive works through, or the reason it is not
// to be had.
std::unique_ptr<SqliteDatabase> Connect(const std::string& path, ArchiveOpenMode mode,
                                        std::u16string& refusal) {
    const bool toRead = mode == ArchiveOpenMode::ReadOnly;
    auto db = toRead ? OpenToRead(path) : OpenToWrite(path);
    // SQLite opens a file it may not write for reading without a word; said before the
    // first read, which would fail on the log's index where the folder is read-only too.
    if (!toRead && sqlite3_db_readonly(db->Handle(), "main") == 1) {
        refusal = ReadOnlyText(path);
        return nullptr;
    }
    try {
        if (auto content = RefusalOfContent(path, *db, mode)) {
            refusal = *content;
            return nullptr;
        }
    } catch (const SqliteError& error) {
        if (toRead || !CannotMakeSideFiles(error))
            throw;
        refusal = ReadOnlyText(path); // the file may be written, its folder not
        return nullptr;
    }
    if (toRead)
        return db;
    if (!SetJournalMode(*db)) {
        refusal = NoLogText(path);
        return nullptr;
    }
    int version = 0;
    if (!EnsureArchiveSchema(*db, version)) {
        refusal = version > ArchiveSchemaVersion ? NewerText(path, version) : NotAnArchiveText(path);
        return nullptr;
    }
    return db;
}

} // namespace

std::unique_ptr<IArchiveStore> OpenSqliteArchiveStore(const std::string& path, ArchiveOpenMode mode,
                                                      IErrorReporter* reporter) {
    const auto report = [reporter](const std::u16string& text) {
        if (reporter)
            reporter->ShowError(ErrorCaption, text);
    };
    const char16_t* step = u"Не удалось открыть архив";
    try {
        sArchiveFileCheck check = CheckArchiveFile(path);
        if (check.Kind == ArchiveFileKind::Missing && mode == ArchiveOpenMode::CreateIfMissing) {
            step = u"Не удалось создать архив";
            if (!CreateArchiveFile(path)) {
                report(NoLogText(path));
                return nullptr;
            }
            step = u"Не удалось открыть архив";
            check = CheckArchiveFile(path);
        }
        std::optional<std::u16string> refusal = RefusalOf(path, check, mode);
        if (!refusal && check.Kind == ArchiveFileKind::UnmarkedWal)
            refusal = RefusalOfUnmarked(path);
        if (refusal) {
            report(*refusal);
            return nullptr;
        }
        std::u16string refused;
        auto db = Connect(path, mode, refused);
        if (!db) {
            report(refused);
            return nullptr;
        }
        return std::make_unique<TSqliteArchiveStore>(path, std::move(db));
    } catch (const SqliteError& error) {
        report(ArchiveFailureText(step, path, error));
        return nullptr;
    }
}
