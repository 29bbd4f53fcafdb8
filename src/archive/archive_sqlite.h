#pragma once

// A thin owner of SQLite's C interface for the archive's SQLite store: statements are
// fixed texts with bound parameters, and every failure becomes an SqliteError carrying
// SQLite's code and reason, which the archive reads as any store's failure.

#include <cstdint>
#include <span>
#include <sqlite3.h>
#include <string>
#include <string_view>
#include <vector>

#include "archive_store.h"

class SqliteError : public ArchiveStoreError {
  public:
    SqliteError(int code, const std::string& reason, int systemErrno = 0)
        : ArchiveStoreError(reason), Code(code), SystemErrno(systemErrno) {}
    Kind What() const override;
    // The system's reason where there is one (the file's own trouble), else the tool's
    // word for SQLite's.
    std::u16string Reason() const override;
    int WaitedSeconds() const override;
    int Code;        // SQLite's extended result code
    int SystemErrno; // the system's errno behind an I/O failure, or 0
};

class SqliteStatement {
  public:
    SqliteStatement(sqlite3* db, std::string_view sql);
    ~SqliteStatement();
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    // Parameters by their names in the statement's text (":device"), columns by their
    // names in its result (the column's own or its AS name): a statement's text can change
    // order without its readers and writers following. A name the statement lacks is an
    // SqliteError (SQLITE_RANGE), never a silent NULL.
    SqliteStatement& Bind(std::string_view parameter, int64_t value);
    SqliteStatement& Bind(std::string_view parameter, std::string_view text);
    SqliteStatement& BindBlob(std::string_view parameter, std::span<const uint8_t> bytes);
    SqliteStatement& BindNull(std::string_view parameter);

    // True while there is a row to read; false when done.
    bool Step();
    // Runs a statement that returns no rows.
    void Run();
    // Ready for new parameters.
    void Reset();

    bool IsNull(std::string_view column) const;
    int64_t Int(std::string_view column) const;
    std::string Text(std::string_view column) const;
    std::span<const uint8_t> Blob(std::string_view column) const;

    // A number where a name belongs would turn into a null name: refused when compiled.
    SqliteStatement& Bind(int, int64_t) = delete;
    SqliteStatement& Bind(int, std::string_view) = delete;
    SqliteStatement& BindBlob(int, std::span<const uint8_t>) = delete;
    SqliteStatement& BindNull(int) = delete;
    bool IsNull(int) const = delete;
    int64_t Int(int) const = delete;
    std::string Text(int) const = delete;
    std::span<const uint8_t> Blob(int) const = delete;

  private:
    friend class SqliteDatabase; // its one-value queries read the first column, unnamed
    int ParameterIndex(std::string_view parameter) const;
    int ColumnIndex(std::string_view column) const;
    int64_t IntAt(int column) const;
    std::string TextAt(int column) const;

    sqlite3* Db;
    sqlite3_stmt* Statement = nullptr;
    // The result's column names, taken once: SQLite's own look-up costs more than the
    // row's values, and a journal reads hundreds of thousands of rows.
    mutable std::vector<std::string> ColumnNames;
};

class SqliteDatabase {
  public:
    // `flags` as sqlite3_open_v2 takes them.
    SqliteDatabase(const std::string& path, int flags);
    ~SqliteDatabase();
    SqliteDatabase(const SqliteDatabase&) = delete;
    SqliteDatabase& operator=(const SqliteDatabase&) = delete;

    // Runs fixed SQL text (one or more statements) that returns no rows.
    void Execute(const char* sql);
    SqliteStatement Prepare(std::string_view sql) { return SqliteStatement(Db, sql); }
    // The single integer a query such as a pragma returns.
    int64_t QueryInt(const char* sql);
    std::string QueryText(const char* sql);
    // BEGIN IMMEDIATE: the write lock is taken at the start (waiting out another writer
    // within the busy time-out), so a transaction that read the archive never fails later
    // on upgrading to write.
    void BeginWrite() { Execute("BEGIN IMMEDIATE"); }
    void Commit() { Execute("COMMIT"); }
    void Rollback() noexcept { sqlite3_exec(Db, "ROLLBACK", nullptr, nullptr, nullptr); }
    int64_t LastInsertId() const { return sqlite3_last_insert_rowid(Db); }
    // Rows the last INSERT, UPDATE or DELETE changed.
    int Changes() const { return sqlite3_changes(Db); }
    sqlite3* Handle() const { return Db; }

  private:
    sqlite3* Db = nullptr;
};
