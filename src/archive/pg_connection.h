#pragma once

// A thin owner of libpq's C interface, for the archive kept on a PostgreSQL server:
// statements are fixed texts whose values are always bound as $1..$n, results are read by
// column name, and every failure becomes a PgError carrying the server's message and its
// SQLSTATE, so that a caller can tell a conflict worth retrying from a real fault.
// Credentials reach libpq only through its own means (the password file, the service
// file, the environment); no text this file makes shows a password.

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct pg_conn;
struct pg_result;

class PgError : public std::runtime_error {
  public:
    enum class Kind {
        Statement,    // the server refused or failed a statement
        Unreachable,  // no server takes connections where the connection string points, or
                      // the connection was lost
        LoginRefused, // a server answered but would not let this role in
        Usage,        // a connection string libpq cannot read, or a column or row the result lacks
    };
    PgError(Kind kind, const std::string& message, std::string sqlState = {})
        : std::runtime_error(message), ErrorKind(kind), SqlState(std::move(sqlState)) {}

    // A serialization failure or a deadlock: the transaction may succeed when run again.
    bool IsRetryable() const { return SqlState == "40001" || SqlState == "40P01"; }

    Kind ErrorKind;
    std::string SqlState; // five characters from the server ("42P01"), empty when it sent none
};

// A value bound to a statement: text (libpq's text format) or NULL.
using PgValue = std::optional<std::string>;

class PgResult {
  public:
    explicit PgResult(pg_result* result);
    ~PgResult();
    PgResult(PgResult&&) noexcept;
    PgResult& operator=(PgResult&&) noexcept;
    PgResult(const PgResult&) = delete;
    PgResult& operator=(const PgResult&) = delete;

    int Rows() const;
    // The command tag the server sent back ("INSERT 0 1", "COMMIT", "ROLLBACK").
    std::string Command() const;
    // The number of rows a command touched (INSERT, UPDATE, DELETE), 0 for others.
    int64_t Affected() const;

    // Columns by their names in the result (the column's own or its AS name), exactly as
    // the server spells them: a name the result lacks is a PgError, never a silent NULL.
    bool IsNull(int row, std::string_view column) const;
    std::string Text(int row, std::string_view column) const;
    int64_t Int(int row, std::string_view column) const;

  private:
    friend class PgConnection;
    int Column(std::string_view name) const;
    void CheckRow(int row) const;
    pg_result* Result;
};

class PgConnection {
  public:
    // `conninfo` is anything libpq accepts: a URI ("postgresql:///tavrenix?host=/run/pg")
    // or key=value pairs ("service=tavrenix"). A server that does not answer and a login
    // it refuses are PgErrors of their own kinds, with libpq's reason.
    explicit PgConnection(const std::string& conninfo);
    ~PgConnection();
    PgConnection(const PgConnection&) = delete;
    PgConnection& operator=(const PgConnection&) = delete;

    // Runs one statement; its values go in as $1..$n, never into its text.
    PgResult Exec(std::string_view sql, const std::vector<PgValue>& values = {});
    PgResult Exec(std::string_view sql, std::initializer_list<PgValue> values);
    // The same for a statement run many times: parsed and planned once per connection,
    // under `name`.
    PgResult ExecPrepared(const std::string& name, std::string_view sql, const std::vector<PgValue>& values);

    // Where the connection goes, without any password: for messages.
    const std::string& Where() const { return Target; }

  private:
    PgResult Checked(PgResult result);

    std::unique_ptr<pg_conn, void (*)(pg_conn*)> Conn;
    std::set<std::string> Prepared;
    std::string Target;
    std::vector<std::string> Secrets;
};

// A transaction that is rolled back unless committed: an exception that leaves its scope
// leaves the database as it was.
class PgTransaction {
  public:
    enum class Isolation { ReadCommitted, RepeatableRead, Serializable };
    explicit PgTransaction(PgConnection& connection, Isolation isolation = Isolation::ReadCommitted);
    ~PgTransaction();
    PgTransaction(const PgTransaction&) = delete;
    PgTransaction& operator=(const PgTransaction&) = delete;

    void Commit();
    void Rollback();

  private:
    PgConnection& Connection;
    bool Open = true;
};

// `text` with every credential that `conninfo` carries (a password in a URI's user part or
// in a password= parameter) replaced by "***": for any text that quotes a connection string.
std::string WithoutPassword(std::string text, const std::string& conninfo);
