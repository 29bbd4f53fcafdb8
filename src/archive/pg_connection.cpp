/*
 * Runs parameterised SQL on a PostgreSQL server through libpq and reports failures as PgError,
 * with the passwords of the connection string masked in the messages it takes from libpq. A
 * connection either stands when its constructor returns or the constructor throws. Statements then
 * go through Checked, which hands back a good result or throws with the SQLSTATE. The result
 * object owns the libpq result and looks columns up by name. A transaction begins in its
 * constructor and is rolled back by its destructor unless Commit or Rollback was called first.
 */
#include "pg_connection.h"

#include <algorithm>
#include <charconv>
#include <libpq-fe.h>
#include <utility>

namespace {

const std::string Hidden = "***";

std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\t'))
        text.pop_back();
    return text;
}

void ReplaceAll(std::string& text, const std::string& secret) {
    // An empty secret would match at every position, and the loop below would insert masks without
    // end.
    if (secret.empty())
        return;
    // The search resumes behind the inserted mask, so a secret made of asterisks is not found
    // again inside it: with the secret "*", "a*b" becomes "a***b" and the search goes on at index
    // 4.
    for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at + Hidden.size()))
        text.replace(at, secret.size(), Hidden);
}

// A password as it stands in the connection string, before libpq decodes it: the value
// of every password= (URI parameter or key=value pair) and the part after the colon of a
// URI's user:password@.
std::vector<std::string> RawPasswords(const std::string& conninfo) {
    std::vector<std::string> raw;
    const std::string key = "password=";
    for (auto at = conninfo.find(key); at != std::string::npos; at = conninfo.find(key, at + 1)) {
        auto start = at + key.size();
        if (start < conninfo.size() && conninfo[start] == '\'') {
            // Quoted, a backslash escapes the next character, the quote among them.
            auto end = start + 1;
            // Stepping over two characters at a backslash can carry end one past the string when
            // it finishes with a backslash; the std::min below brings it back.
            while (end < conninfo.size() && conninfo[end] != '\'')
                end += conninfo[end] == '\\' ? 2 : 1;
            raw.push_back(conninfo.substr(start + 1, std::min(end, conninfo.size()) - start - 1));
        } else {
            // With no delimiter left, find_first_of gives npos; the count stays huge after the
            // subtraction and substr cuts it at the end of the string.
            raw.push_back(conninfo.substr(start, conninfo.find_first_of(" \t\n&", start) - start));
        }
    }
    const auto scheme = conninfo.find("://");
    if (scheme != std::string::npos) {
        const auto authority = scheme + 3;
        const auto authorityEnd = conninfo.find_first_of("/?", authority);
        // The last @ of the authority ends the password, so one with an unescaped @ is taken
        // whole: "://u:p@ss@db/x" gives "p@ss". The bound keeps an @ in the path or the parameters
        // out of it.
        const auto at = conninfo.rfind('@', authorityEnd);
        if (at != std::string::npos && at >= authority) {
            // A colon after the @ belongs to the port, as in "u@db:5432", and yields no password.
            const auto colon = conninfo.find(':', authority);
            if (colon != std::string::npos && colon < at)
                raw.push_back(conninfo.substr(colon + 1, at - colon - 1));
        }
    }
    return raw;
}

using Options = std::unique_ptr<PQconninfoOption, void (*)(PQconninfoOption*)>;

// Null when libpq cannot parse the string. The parser's own message is freed unread, so callers
// have only the null to go by.
Options Parsed(const std::string& conninfo) {
    char* error = nullptr;
    Options options(PQconninfoParse(conninfo.c_str(), &error), PQconninfoFree);
    PQfreemem(error);
    return options;
}

// Both spellings are collected because a message may show either: "p%40ss" as written in a URI and
// "p@ss" as libpq decodes it. When the string does not parse, the raw ones are all there is.
std::vector<std::string> Passwords(const std::string& conninfo) {
    auto secrets = RawPasswords(conninfo);
    const auto options = Parsed(conninfo);
    for (auto* option = options.get(); option && option->keyword; ++option)
        if (std::string_view(option->keyword) == "password" && option->val)
            secrets.push_back(option->val);
    return secrets;
}

// "service=tavrenix host=/run/pg dbname=archive user=engineer": what the connection string
// names, for messages; never its password.
std::string TargetOf(const std::string& conninfo) {
    const auto options = Parsed(conninfo);
    if (!options)
        return "(a connection string libpq cannot read)";
    std::string target;
    // libpq lists every option it knows, with a null value for those the string does not set, and
    // ends the array with a null keyword.
    for (auto* option = options.get(); option->keyword; ++option) {
        const std::string_view keyword = option->keyword;
        const bool shown = keyword == "service" || keyword == "host" || keyword == "hostaddr" ||
                           keyword == "port" || keyword == "dbname" || keyword == "user";
        if (!shown || !option->val || !*option->val)
            continue;
        if (!target.empty())
            target += ' ';
        target += std::string(keyword) + '=' + option->val;
    }
    return target.empty() ? "(libpq's defaults)" : target;
}

// Whether a server answered at all tells an unreachable one from a refused login (a wrong
// password, an unknown role, a database that is not there). One that is starting up or
// shutting down takes no one in: reachable later, not a login to fix.
PgError::Kind FailureKind(const std::string& conninfo) {
    // PQping makes a fresh attempt and needs no valid login, so the answer describes the server
    // just after the failed connection, not during it.
    switch (PQping(conninfo.c_str())) {
    case PQPING_NO_RESPONSE:
    case PQPING_REJECT:
        return PgError::Kind::Unreachable;
    case PQPING_NO_ATTEMPT:
        return PgError::Kind::Usage;
    default:
        return PgError::Kind::LoginRefused;
    }
}

std::string FailureHeading(PgError::Kind kind) {
    switch (kind) {
    case PgError::Kind::Unreachable:
        return "cannot reach the PostgreSQL server at ";
    case PgError::Kind::LoginRefused:
        return "the PostgreSQL server refused the login at ";
    default:
        return "cannot connect to PostgreSQL with ";
    }
}

// A quote inside the name is doubled, as in an SQL identifier: a"b becomes "a""b".
std::string QuotedColumn(std::string_view name) {
    std::string quoted = "\"";
    for (char c : name)
        quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + '"';
}

} // namespace

std::string WithoutPassword(std::string text, const std::string& conninfo) {
    for (const auto& secret : Passwords(conninfo))
        ReplaceAll(text, secret);
    return text;
}

PgResult::PgResult(pg_result* result) : Result(result) {}
PgResult::~PgResult() {
    PQclear(Result);
}
PgResult::PgResult(PgResult&& other) noexcept : Result(std::exchange(other.Result, nullptr)) {}
// After the swap the previous result is freed by the other object's destructor; assigning an
// object to itself changes nothing.
PgResult& PgResult::operator=(PgResult&& other) noexcept {
    std::swap(Result, other.Result);
    return *this;
}

int PgResult::Rows() const {
    return PQntuples(Result);
}

std::string PgResult::Command() const {
    return PQcmdStatus(Result);
}

// For a command that counts no rows libpq gives an empty string; from_chars then leaves the value
// at 0.
int64_t PgResult::Affected() const {
    const std::string_view count = PQcmdTuples(Result);
    int64_t value = 0;
    std::from_chars(count.data(), count.data() + count.size(), value);
    return value;
}

int PgResult::Column(std::string_view name) const {
    // Quoted, libpq matches the name as spelled instead of folding it to lower case.
    const int column = PQfnumber(Result, QuotedColumn(name).c_str());
    if (column < 0)
        throw PgError(PgError::Kind::Usage, "the result has no column " + std::string(name));
    return column;
}

// Must run before a value is fetched: for a row out of range libpq returns a null pointer, from
// which no string can be built.
void PgResult::CheckRow(int row) const {
    if (row < 0 || row >= Rows())
        throw PgError(PgError::Kind::Usage, "the result has no row " + std::to_string(row) + " (it has " +
                                                std::to_string(Rows()) + ")");
}

bool PgResult::IsNull(int row, std::string_view column) const {
    const int field = Column(column);
    CheckRow(row);
    return PQgetisnull(Result, row, field) != 0;
}

// An SQL NULL reads as an empty string here; only IsNull tells the two apart.
std::string PgResult::Text(int row, std::string_view column) const {
    const int field = Column(column);
    CheckRow(row);
    return std::string(PQgetvalue(Result, row, field), PQgetlength(Result, row, field));
}

// The whole text must be one number that fits: "12.5" stops at the point and throws, as do an SQL
// NULL, which arrives empty, and a value beyond 64 bits.
int64_t PgResult::Int(int row, std::string_view column) const {
    const auto text = Text(row, column);
    int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty())
        throw PgError(PgError::Kind::Usage,
                      "the column " + std::string(column) + " holds \"" + text + "\", not a whole number");
    return value;
}

PgConnection::PgConnection(const std::string& conninfo)
    : Conn(PQconnectdb(conninfo.c_str()), PQfinish), Target(TargetOf(conninfo)),
      Secrets(Passwords(conninfo)) {
    if (!Conn)
        throw PgError(PgError::Kind::Unreachable, "libpq could not start a connection: out of memory");
    if (PQstatus(Conn.get()) == CONNECTION_OK)
        return;
    const auto kind = FailureKind(conninfo);
    throw PgError(kind,
                  WithoutPassword(FailureHeading(kind) + Target + ": " + Trimmed(PQerrorMessage(Conn.get())),
                                  conninfo));
}

PgConnection::~PgConnection() = default;

PgResult PgConnection::Exec(std::string_view sql, std::initializer_list<PgValue> values) {
    return Exec(sql, std::vector<PgValue>(values));
}

// Values travel apart from the SQL text and need no quoting; an unset one is sent as NULL. The
// pointers refer into the caller's values, which outlive the call. The final 0 asks for results as
// text, the form Int parses.
PgResult PgConnection::Exec(std::string_view sql, const std::vector<PgValue>& values) {
    std::vector<const char*> texts;
    texts.reserve(values.size());
    for (const auto& value : values)
        texts.push_back(value ? value->c_str() : nullptr);
    const std::string statement(sql);
    return Checked(PgResult(PQexecParams(Conn.get(), statement.c_str(), static_cast<int>(texts.size()),
                                         nullptr, texts.data(), nullptr, nullptr, 0)));
}

PgResult PgConnection::ExecPrepared(const std::string& name, std::string_view sql,
                                    const std::vector<PgValue>& values) {
    // The name alone decides: once it is prepared, the sql argument is ignored, so a name must
    // stay with one statement for the life of the connection.
    if (!Prepared.contains(name)) {
        const std::string statement(sql);
        Checked(PgResult(PQprepare(Conn.get(), name.c_str(), statement.c_str(), 0, nullptr)));
        // Recorded only after the server accepted it; a failed prepare throws above and is tried
        // again on the next call.
        Prepared.insert(name);
    }
    std::vector<const char*> texts;
    texts.reserve(values.size());
    for (const auto& value : values)
        texts.push_back(value ? value->c_str() : nullptr);
    return Checked(PgResult(PQexecPrepared(Conn.get(), name.c_str(), static_cast<int>(texts.size()),
                                           texts.data(), nullptr, nullptr, 0)));
}

PgResult PgConnection::Checked(PgResult result) {
    // Borrowed: result still owns it, so the message is copied into a string before the throw
    // frees it.
    pg_result* raw = result.Result;
    // A null result, which libpq returns when it is out of memory or could not send, counts as a
    // fatal error here; the message then comes from the connection.
    const auto status = PQresultStatus(raw);
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK)
        return result;
    // Errors raised by libpq itself carry no SQLSTATE, and the exception then gets an empty one.
    const char* state = raw ? PQresultErrorField(raw, PG_DIAG_SQLSTATE) : nullptr;
    std::string message =
        raw && *PQresultErrorMessage(raw) ? PQresultErrorMessage(raw) : PQerrorMessage(Conn.get());
    for (const auto& secret : Secrets)
        ReplaceAll(message, secret);
    // The connection's state after the statement separates a lost server from a statement it
    // rejected; only the former names the target.
    const auto kind =
        PQstatus(Conn.get()) == CONNECTION_BAD ? PgError::Kind::Unreachable : PgError::Kind::Statement;
    std::string where = kind == PgError::Kind::Unreachable ? " (" + Target + ")" : "";
    throw PgError(kind, Trimmed(message) + where, state ? state : "");
}

namespace {

const char* BeginStatement(PgTransaction::Isolation isolation) {
    switch (isolation) {
    case PgTransaction::Isolation::RepeatableRead:
        return "BEGIN ISOLATION LEVEL REPEATABLE READ";
    case PgTransaction::Isolation::Serializable:
        return "BEGIN ISOLATION LEVEL SERIALIZABLE";
    // A plain BEGIN takes the isolation level the session has as its default.
    default:
        return "BEGIN";
    }
}

} // namespace

PgTransaction::PgTransaction(PgConnection& connection, Isolation isolation) : Connection(connection) {
    // If this throws, the destructor does not run, so no ROLLBACK is sent for a transaction that
    // never began.
    Connection.Exec(BeginStatement(isolation));
}

PgTransaction::~PgTransaction() {
    if (!Open)
        return;
    try {
        Rollback();
    } catch (const PgError&) {
        // The connection is gone, and the server rolls back what it had of the transaction.
    }
}

void PgTransaction::Commit() {
    // Whatever COMMIT answers, the transaction is over: no ROLLBACK after it.
    Open = false;
    // A serializable transaction may meet its conflict only here; Exec then throws with the
    // server's SQLSTATE.
    const auto result = Connection.Exec("COMMIT");
    // After a failed statement the server answers COMMIT with ROLLBACK, and no error.
    if (result.Command() != "COMMIT")
        throw PgError(PgError::Kind::Statement,
                      "the transaction was rolled back, not committed: a statement in it had failed");
}

void PgTransaction::Rollback() {
    // Cleared before the statement, so that a ROLLBACK that throws is not repeated by the
    // destructor.
    Open = false;
    Connection.Exec("ROLLBACK");
}
