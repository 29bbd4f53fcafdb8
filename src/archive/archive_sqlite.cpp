/*
 * Wraps SQLite's C calls in objects that own their handles and throw on failure. Result codes go
 * through Check or straight to Fail, which builds an SqliteError from the connection's last error;
 * What and Reason then sort it into the store's kinds and into words for the user. A statement is
 * prepared on construction, bound, stepped, read by column, and Reset before it is bound again.
 * Statements hold a bare pointer to the connection and must be gone before it: sqlite3_close
 * refuses while one is unfinalized.
 */
#include "archive_sqlite.h"

#include <cstring>

#include "archive_open.h"
#include "model/utf8.h"

namespace {

// SQLite's own reasons are English and speak of its internals; these are the tool's.
const char16_t* ReasonOfCode(int primary) {
    // Expects a primary code; null sends Reason to its fallback with the number.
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

[[noreturn]] void Fail(sqlite3* db, int code) {
    if (!db)
        throw SqliteError(code, sqlite3_errstr(code));
    // The connection remembers only its latest error, so this has to run before another call is
    // made on it.
    throw SqliteError(sqlite3_extended_errcode(db), sqlite3_errmsg(db), sqlite3_system_errno(db));
}

void Check(sqlite3* db, int code) {
    if (code != SQLITE_OK)
        Fail(db, code);
}

} // namespace

ArchiveStoreError::Kind SqliteError::What() const {
    // The low byte of an extended code is its primary code: SQLITE_BUSY_SNAPSHOT is 517, and 517 &
    // 0xFF is 5, SQLITE_BUSY.
    switch (Code & 0xFF) {
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        return Kind::Damaged;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return Kind::Busy;
    default:
        return Kind::Failed;
    }
}

std::u16string SqliteError::Reason() const {
    const int primary = Code & 0xFF;
    // Damage lies in the file's content, which an errno would not explain, so those two codes keep
    // their own words.
    if (SystemErrno != 0 && primary != SQLITE_CORRUPT && primary != SQLITE_NOTADB)
        return FromUtf8(std::strerror(SystemErrno));
    if (const char16_t* text = ReasonOfCode(primary))
        return text;
    return u"внутренняя ошибка SQLite (код " + FromUtf8(std::to_string(Code)) + u")";
}

int SqliteError::WaitedSeconds() const {
    // Whole seconds: 2500 ms would give 2.
    return BusyTimeoutMs / 1000;
}

SqliteStatement::SqliteStatement(sqlite3* db, std::string_view sql) : Db(db) {
    // With no tail pointer asked for, only the first statement in `sql` is compiled. On failure
    // SQLite leaves Statement null, so the skipped destructor loses nothing.
    Check(Db, sqlite3_prepare_v2(Db, sql.data(), static_cast<int>(sql.size()), &Statement, nullptr));
}

SqliteStatement::~SqliteStatement() {
    sqlite3_finalize(Statement);
}

int SqliteStatement::ParameterIndex(std::string_view parameter) const {
    const int index = sqlite3_bind_parameter_index(Statement, std::string(parameter).c_str());
    // SQLite numbers parameters from 1, which leaves 0 to mean "not found".
    if (index == 0)
        throw SqliteError(SQLITE_RANGE, "the statement has no parameter " + std::string(parameter));
    return index;
}

int SqliteStatement::ColumnIndex(std::string_view column) const {
    // Filled at the first look-up and kept across Reset, since the statement stays the same.
    if (ColumnNames.empty()) {
        const int count = sqlite3_column_count(Statement);
        for (int index = 0; index < count; ++index) {
            const char* name = sqlite3_column_name(Statement, index);
            ColumnNames.emplace_back(name ? name : "");
        }
    }
    for (size_t index = 0; index < ColumnNames.size(); ++index) {
        if (ColumnNames[index] == column)
            return static_cast<int>(index);
    }
    throw SqliteError(SQLITE_RANGE, "the statement has no column " + std::string(column));
}

SqliteStatement& SqliteStatement::Bind(std::string_view parameter, int64_t value) {
    // SQLite refuses a bind on a statement that was stepped and not reset; Check throws that.
    Check(Db, sqlite3_bind_int64(Statement, ParameterIndex(parameter), value));
    return *this;
}

SqliteStatement& SqliteStatement::Bind(std::string_view parameter, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's buffer may go once this
    // returns.
    Check(Db, sqlite3_bind_text64(Statement, ParameterIndex(parameter), text.data(), text.size(),
                                  SQLITE_TRANSIENT, SQLITE_UTF8));
    return *this;
}

SqliteStatement& SqliteStatement::BindBlob(std::string_view parameter, std::span<const uint8_t> bytes) {
    Check(Db, sqlite3_bind_blob64(Statement, ParameterIndex(parameter), bytes.data(), bytes.size(),
                                  SQLITE_TRANSIENT));
    return *this;
}

SqliteStatement& SqliteStatement::BindNull(std::string_view parameter) {
    Check(Db, sqlite3_bind_null(Statement, ParameterIndex(parameter)));
    return *this;
}

bool SqliteStatement::Step() {
    const int code = sqlite3_step(Statement);
    if (code == SQLITE_ROW)
        return true;
    if (code == SQLITE_DONE)
        return false;
    // Fail never returns, so no value is needed here.
    Fail(Db, code);
}

void SqliteStatement::Run() {
    while (Step()) {
    }
}

void SqliteStatement::Reset() {
    // The code returned here repeats the last step's failure, which Step has already thrown.
    // Bindings survive a reset, hence the separate clearing: a parameter not bound again becomes
    // NULL instead of keeping its old value.
    sqlite3_reset(Statement);
    sqlite3_clear_bindings(Statement);
}

bool SqliteStatement::IsNull(std::string_view column) const {
    // Int reads NULL as 0 and Text as an empty string, so ask this first where the difference
    // matters.
    return sqlite3_column_type(Statement, ColumnIndex(column)) == SQLITE_NULL;
}

int64_t SqliteStatement::Int(std::string_view column) const {
    return IntAt(ColumnIndex(column));
}

std::string SqliteStatement::Text(std::string_view column) const {
    return TextAt(ColumnIndex(column));
}

std::span<const uint8_t> SqliteStatement::Blob(std::string_view column) const {
    const int index = ColumnIndex(column);
    // The bytes belong to SQLite and last only until the next Step, Reset or the statement's end.
    // A zero-length blob comes back as a null pointer, the same empty span as NULL.
    const auto* bytes = static_cast<const uint8_t*>(sqlite3_column_blob(Statement, index));
    return {bytes, bytes ? static_cast<size_t>(sqlite3_column_bytes(Statement, index)) : 0};
}

int64_t SqliteStatement::IntAt(int column) const {
    return sqlite3_column_int64(Statement, column);
}

std::string SqliteStatement::TextAt(int column) const {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(Statement, column));
    return text ? std::string(text, static_cast<size_t>(sqlite3_column_bytes(Statement, column)))
                : std::string();
}

SqliteDatabase::SqliteDatabase(const std::string& path, int flags) {
    const int code = sqlite3_open_v2(path.c_str(), &Db, flags | SQLITE_OPEN_EXRESCODE, nullptr);
    if (code != SQLITE_OK) {
        // SQLite usually hands back a connection even when opening fails. Its message is copied
        // before the close frees it, and the close is done here because a throwing constructor
        // gets no destructor call.
        const SqliteError error(code, Db ? sqlite3_errmsg(Db) : sqlite3_errstr(code),
                                Db ? sqlite3_system_errno(Db) : 0);
        sqlite3_close(Db);
        throw error;
    }
}

SqliteDatabase::~SqliteDatabase() {
    sqlite3_close(Db);
}

void SqliteDatabase::Execute(const char* sql) {
    // Stops at the first statement that fails; earlier ones stay done unless a transaction is
    // rolled back.
    Check(Db, sqlite3_exec(Db, sql, nullptr, nullptr, nullptr));
}

int64_t SqliteDatabase::QueryInt(const char* sql) {
    SqliteStatement statement(Db, sql);
    // No row and a NULL both give 0.
    return statement.Step() ? statement.IntAt(0) : 0;
}

std::string SqliteDatabase::QueryText(const char* sql) {
    SqliteStatement statement(Db, sql);
    return statement.Step() ? statement.TextAt(0) : std::string();
}
