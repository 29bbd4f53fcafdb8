#include "archive_sqlite.h"

namespace {

[[noreturn]] void Fail(sqlite3* db, int code) {
    if (!db)
        throw SqliteError(code, sqlite3_errstr(code));
    throw SqliteError(sqlite3_extended_errcode(db), sqlite3_errmsg(db), sqlite3_system_errno(db));
}

void Check(sqlite3* db, int code) {
    if (code != SQLITE_OK)
        Fail(db, code);
}

} // namespace

SqliteStatement::SqliteStatement(sqlite3* db, std::string_view sql) : Db(db) {
    Check(Db, sqlite3_prepare_v2(Db, sql.data(), static_cast<int>(sql.size()), &Statement, nullptr));
}

SqliteStatement::~SqliteStatement() {
    sqlite3_finalize(Statement);
}

SqliteStatement& SqliteStatement::Bind(int index, int64_t value) {
    Check(Db, sqlite3_bind_int64(Statement, index, value));
    return *this;
}

SqliteStatement& SqliteStatement::Bind(int index, std::string_view text) {
    Check(Db, sqlite3_bind_text64(Statement, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
    return *this;
}

SqliteStatement& SqliteStatement::BindBlob(int index, std::span<const uint8_t> bytes) {
    Check(Db, sqlite3_bind_blob64(Statement, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT));
    return *this;
}

SqliteStatement& SqliteStatement::BindNull(int index) {
    Check(Db, sqlite3_bind_null(Statement, index));
    return *this;
}

bool SqliteStatement::Step() {
    const int code = sqlite3_step(Statement);
    if (code == SQLITE_ROW)
        return true;
    if (code == SQLITE_DONE)
        return false;
    Fail(Db, code);
}

void SqliteStatement::Run() {
    while (Step()) {
    }
}

void SqliteStatement::Reset() {
    sqlite3_reset(Statement);
    sqlite3_clear_bindings(Statement);
}

bool SqliteStatement::IsNull(int column) const {
    return sqlite3_column_type(Statement, column) == SQLITE_NULL;
}

int64_t SqliteStatement::Int(int column) const {
    return sqlite3_column_int64(Statement, column);
}

std::string SqliteStatement::Text(int column) const {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(Statement, column));
    return text ? std::string(text, static_cast<size_t>(sqlite3_column_bytes(Statement, column)))
                : std::string();
}

std::span<const uint8_t> SqliteStatement::Blob(int column) const {
    const auto* bytes = static_cast<const uint8_t*>(sqlite3_column_blob(Statement, column));
    return {bytes, bytes ? static_cast<size_t>(sqlite3_column_bytes(Statement, column)) : 0};
}

SqliteDatabase::SqliteDatabase(const std::string& path, int flags) {
    const int code = sqlite3_open_v2(path.c_str(), &Db, flags | SQLITE_OPEN_EXRESCODE, nullptr);
    if (code != SQLITE_OK) {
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
    Check(Db, sqlite3_exec(Db, sql, nullptr, nullptr, nullptr));
}

int64_t SqliteDatabase::QueryInt(const char* sql) {
    SqliteStatement statement(Db, sql);
    return statement.Step() ? statement.Int(0) : 0;
}

std::string SqliteDatabase::QueryText(const char* sql) {
    SqliteStatement statement(Db, sql);
    return statement.Step() ? statement.Text(0) : std::string();
}

SqliteTransaction::SqliteTransaction(SqliteDatabase& db) : Db(db) {
    Db.Execute("BEGIN IMMEDIATE");
}

SqliteTransaction::~SqliteTransaction() {
    if (Open)
        sqlite3_exec(Db.Handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void SqliteTransaction::Commit() {
    Db.Execute("COMMIT");
    Open = false;
}
