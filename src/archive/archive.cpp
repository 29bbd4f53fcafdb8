#include "archive.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <sys/stat.h>

#include "archive_open.h"
#include "archive_schema.h"
#include "archive_sqlite.h"
#include "model/outside_path.h"
#include "model/utf8.h"

namespace {

std::u16string Quoted(const std::string& path) {
    return u"\"" + FromUtf8(path) + u"\"";
}

// SQLite's own reasons are English and speak of its internals; these are the tool's.
const char16_t* ReasonOfCode(int primary) {
    switch (primary) {
    case SQLITE_READONLY:
        return u"файл или его папка доступны только для чтения";
    case SQLITE_CANTOPEN:
        return u"файл не открывается";
    case SQLITE_IOERR:
        return u"ошибка чтения или записи файла";
    case SQLITE_FULL:
        return u"на диске нет места";
    case SQLITE_PERM:
    case SQLITE_AUTH:
        return u"доступ запрещён";
    case SQLITE_NOMEM:
        return u"не хватает памяти";
    case SQLITE_CORRUPT:
        return u"данные в файле нарушены";
    case SQLITE_NOTADB:
        return u"файл не похож на базу данных SQLite";
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return u"файл занят другой программой";
    case SQLITE_PROTOCOL:
        return u"не удалось согласовать блокировку файла с другой программой";
    case SQLITE_NOLFS:
        return u"файл слишком велик для этой системы";
    case SQLITE_TOOBIG:
        return u"запись слишком велика";
    default:
        return nullptr;
    }
}

// The system's reason where there is one (the file's own trouble), else the tool's word
// for SQLite's.
std::u16string Reason(const SqliteError& error) {
    const int primary = error.Code & 0xFF;
    if (error.SystemErrno != 0 && primary != SQLITE_CORRUPT && primary != SQLITE_NOTADB)
        return FromUtf8(std::strerror(error.SystemErrno));
    if (const char16_t* text = ReasonOfCode(primary))
        return text;
    return u"внутренняя ошибка SQLite (код " + FromUtf8(std::to_string(error.Code)) + u")";
}

// How a failure of SQLite reads to the engineer: a damaged file and a busy one are told
// apart from other failures, which name the step that failed.
std::u16string FailureText(const char16_t* what, const std::string& path, const SqliteError& error) {
    const int primary = error.Code & 0xFF;
    if (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB)
        return u"Архив " + Quoted(path) + u" повреждён: " + Reason(error);
    if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED)
        return u"Архив " + Quoted(path) + u" занят другой программой дольше " +
               FromUtf8(std::to_string(BusyTimeoutMs / 1000)) + u" с";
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
                                        TArchive::OpenMode mode) {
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
        if (mode == TArchive::OpenMode::ReadOnly)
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
                                               TArchive::OpenMode mode) {
    int version = 0;
    switch (InspectArchive(db, version)) {
    case ArchiveContent::Ours:
        return std::nullopt;
    case ArchiveContent::New:
        if (mode == TArchive::OpenMode::CreateIfMissing)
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
// have to be brought up to date first, which is a write.
static_assert(ArchiveSchemaVersion == 1,
              "a read-only open must bring older schemas' files to the current one");

// After the checks: the connection the archive works through, or the reason it is not
// to be had.
std::unique_ptr<SqliteDatabase> Connect(const std::string& path, TArchive::OpenMode mode,
                                        std::u16string& refusal) {
    const bool toRead = mode == TArchive::OpenMode::ReadOnly;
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

TArchive::TArchive(std::string path, std::unique_ptr<SqliteDatabase> db, IErrorReporter* reporter)
    : FilePath(std::move(path)), Db(std::move(db)), Reporter(reporter) {}

TArchive::~TArchive() = default;

std::unique_ptr<TArchive> TArchive::Open(const std::string& path, OpenMode mode, IErrorReporter* reporter) {
    const auto report = [reporter](const std::u16string& text) {
        if (reporter)
            reporter->ShowError(ErrorCaption, text);
    };
    const char16_t* step = u"Не удалось открыть архив";
    try {
        sArchiveFileCheck check = CheckArchiveFile(path);
        if (check.Kind == ArchiveFileKind::Missing && mode == OpenMode::CreateIfMissing) {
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
        return std::unique_ptr<TArchive>(new TArchive(path, std::move(db), reporter));
    } catch (const SqliteError& error) {
        report(FailureText(step, path, error));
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

namespace {

bool IsControl(char16_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

bool IsHighSurrogate(char16_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}

bool IsLowSurrogate(char16_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

// Half of a pair alone is no character: written out it becomes U+FFFD, as any other would.
bool HasUnpairedSurrogate(std::u16string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        if (IsHighSurrogate(text[i]) && i + 1 < text.size() && IsLowSurrogate(text[i + 1]))
            ++i;
        else if (IsHighSurrogate(text[i]) || IsLowSurrogate(text[i]))
            return true;
    }
    return false;
}

} // namespace

const char16_t* const RefusedDeviceNameText =
    u"Имя устройства для архива пусто или содержит управляющие символы";
const char16_t* const NotUtf8DeviceNameText =
    u"Имя устройства для архива не является текстом в кодировке UTF-8";

std::optional<std::u16string> CleanDeviceName(std::u16string_view name) {
    const auto blank = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\u00A0'; };
    while (!name.empty() && blank(name.front()))
        name.remove_prefix(1);
    while (!name.empty() && blank(name.back()))
        name.remove_suffix(1);
    if (name.empty() || std::any_of(name.begin(), name.end(), IsControl) || HasUnpairedSurrogate(name))
        return std::nullopt;
    return std::u16string(name);
}

std::optional<std::u16string> DeviceNameFromUtf8(std::string_view bytes, IErrorReporter* reporter) {
    const bool utf8 = IsValidUtf8(bytes);
    std::optional<std::u16string> name = utf8 ? CleanDeviceName(FromUtf8(bytes)) : std::nullopt;
    if (!name && reporter)
        reporter->ShowError(ErrorCaption, utf8 ? RefusedDeviceNameText : NotUtf8DeviceNameText);
    return name;
}
