#include "archive/pg_connection.h"
#include "support/pg_cluster.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

const std::string LockedPassword = "Kw7#pz@q";

// `user`'s URI with `password` in its user part, percent-encoded as a URI must have it.
std::string UriWithPassword(const std::string& folder, const std::string& database, const std::string& user,
                            const std::string& password) {
    std::string encoded;
    for (char c : password) {
        if (std::isalnum(static_cast<unsigned char>(c))) {
            encoded += c;
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
            encoded += hex;
        }
    }
    return "postgresql://" + user + ":" + encoded + "@/" + database + "?host=" + folder;
}

class PgConnectionTest : public PgDatabaseTest {
  protected:
    // A role that logs in only with LockedPassword; roles belong to the whole cluster, so
    // each test names its own.
    void MakeLockedRole() {
        Locked = "locked_" + Database;
        PgConnection(Uri()).Exec("CREATE ROLE " + Locked + " LOGIN PASSWORD '" + LockedPassword +
                                 "' IN ROLE " + PgCluster::PasswordGroup);
    }
    std::string LockedUri(const std::string& password) const {
        return UriWithPassword(ClusterOfTest->SocketFolder().string(), Database, Locked, password);
    }

    std::string Locked = "locked_engineer";
};

PgError ErrorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const PgError& error) {
        return error;
    }
    ADD_FAILURE() << "no PgError";
    return PgError(PgError::Kind::Usage, "");
}

TEST_F(PgConnectionTest, ConnectsThroughTheSocketAndReadsAnAnswer) {
    PgConnection db(Uri());
    const auto result = db.Exec("SELECT current_database() AS name, current_user AS who, 41 + 1 AS answer");
    ASSERT_EQ(result.Rows(), 1);
    EXPECT_EQ(result.Text(0, "name"), Database);
    EXPECT_EQ(result.Text(0, "who"), PgCluster::SuperUser);
    EXPECT_EQ(result.Int(0, "answer"), 42);
}

TEST_F(PgConnectionTest, BoundValuesArriveAsTheyWereWhateverTheyHold) {
    PgConnection db(Uri());
    db.Exec("CREATE TABLE x (n integer PRIMARY KEY, v text)");
    const std::vector<PgValue> values = {
        "'); DROP TABLE x; --", "O'Brien \"quoted\"", "back\\slash and $1", "Журнал событий", "",
        std::nullopt,
    };
    for (size_t n = 0; n < values.size(); ++n)
        EXPECT_EQ(db.Exec("INSERT INTO x (n, v) VALUES ($1, $2)", {std::to_string(n), values[n]}).Affected(),
                  1);

    const auto rows = db.Exec("SELECT v FROM x ORDER BY n");
    ASSERT_EQ(rows.Rows(), static_cast<int>(values.size()));
    for (size_t n = 0; n < values.size(); ++n) {
        SCOPED_TRACE(n);
        ASSERT_EQ(rows.IsNull(static_cast<int>(n), "v"), !values[n].has_value());
        if (values[n]) {
            EXPECT_EQ(rows.Text(static_cast<int>(n), "v"), *values[n]);
        }
    }
    EXPECT_EQ(db.Exec("SELECT n FROM x WHERE v = $1", {values[0]}).Int(0, "n"), 0);
}

// A statement run once per event is parsed once: the second run takes the first one's
// statement by its name, with new values, and fails as any other with the server's state.
TEST_F(PgConnectionTest, APreparedStatementRunsAgainWithNewValues) {
    PgConnection db(Uri());
    db.Exec("CREATE TABLE x (n integer PRIMARY KEY, v text)");
    const char* insert = "INSERT INTO x(n, v) VALUES($1, $2) ON CONFLICT DO NOTHING";
    EXPECT_EQ(db.ExecPrepared("insert", insert, {"1", "один"}).Affected(), 1);
    EXPECT_EQ(db.ExecPrepared("insert", insert, {"2", std::nullopt}).Affected(), 1);
    EXPECT_EQ(db.ExecPrepared("insert", insert, {"1", "снова"}).Affected(), 0);
    const auto rows = db.Exec("SELECT n, v FROM x ORDER BY n");
    ASSERT_EQ(rows.Rows(), 2);
    EXPECT_EQ(rows.Text(0, "v"), "один");
    EXPECT_TRUE(rows.IsNull(1, "v"));
    const PgError error = ErrorOf([&] { db.ExecPrepared("insert", insert, {"not a number", "x"}); });
    EXPECT_EQ(error.SqlState, "22P02");
    EXPECT_EQ(db.ExecPrepared("insert", insert, {"3", "после ошибки"}).Affected(), 1);
}

TEST_F(PgConnectionTest, ColumnsAreFoundByTheirNamesAsSpelled) {
    PgConnection db(Uri());
    const auto result = db.Exec("SELECT 'a' AS first, 'b' AS \"Second\", 'c' AS \"odd\"\"name\"");
    EXPECT_EQ(result.Text(0, "Second"), "b");
    EXPECT_EQ(result.Text(0, "first"), "a");
    EXPECT_EQ(result.Text(0, "odd\"name"), "c");
    for (const std::string missing : {"second", "third", "FIRST"}) {
        const auto error = ErrorOf([&] { result.Text(0, missing); });
        EXPECT_EQ(error.ErrorKind, PgError::Kind::Usage) << missing;
        EXPECT_EQ(std::string(error.what()), "the result has no column " + missing);
    }
    EXPECT_EQ(ErrorOf([&] { result.Text(1, "first"); }).ErrorKind, PgError::Kind::Usage);
    EXPECT_EQ(ErrorOf([&] { result.Int(0, "first"); }).ErrorKind, PgError::Kind::Usage);
}

TEST_F(PgConnectionTest, ServerErrorsCarryTheirMessageAndSqlState) {
    PgConnection db(Uri());
    db.Exec("CREATE TABLE t (n integer PRIMARY KEY)");
    db.Exec("INSERT INTO t VALUES (1)");
    struct Case {
        const char* Sql;
        const char* SqlState;
        const char* Message;
    };
    const Case cases[] = {
        {"SELECT * FROM missing_table", "42P01", "relation \"missing_table\" does not exist"},
        {"SELECT 1 / 0", "22012", "division by zero"},
        {"INSERT INTO t VALUES (1)", "23505", "duplicate key value"},
        {"SELEKT 1", "42601", "syntax error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Sql);
        const auto error = ErrorOf([&] { db.Exec(c.Sql); });
        EXPECT_EQ(error.ErrorKind, PgError::Kind::Statement);
        EXPECT_EQ(error.SqlState, c.SqlState);
        EXPECT_NE(std::string(error.what()).find(c.Message), std::string::npos) << error.what();
        EXPECT_FALSE(error.IsRetryable());
    }
    // The connection still serves after the errors.
    EXPECT_EQ(db.Exec("SELECT count(*) AS n FROM t").Int(0, "n"), 1);
}

// Two serializable transactions that each read what the other writes: one of them must be
// run again, and its error says so.
TEST_F(PgConnectionTest, ASerializationFailureIsRetryable) {
    PgConnection first(Uri());
    PgConnection second(Uri());
    first.Exec("CREATE TABLE shifts (engineer text, on_duty boolean)");
    first.Exec("INSERT INTO shifts VALUES ('a', true), ('b', true)");
    const auto error = ErrorOf([&] {
        PgTransaction one(first, PgTransaction::Isolation::Serializable);
        PgTransaction two(second, PgTransaction::Isolation::Serializable);
        first.Exec("SELECT count(*) FROM shifts WHERE on_duty");
        second.Exec("SELECT count(*) FROM shifts WHERE on_duty");
        first.Exec("UPDATE shifts SET on_duty = false WHERE engineer = $1", {"a"});
        second.Exec("UPDATE shifts SET on_duty = false WHERE engineer = $1", {"b"});
        one.Commit();
        two.Commit();
    });
    EXPECT_EQ(error.SqlState, "40001") << error.what();
    EXPECT_TRUE(error.IsRetryable());
}

TEST_F(PgConnectionTest, ATransactionLeftWithoutCommitIsRolledBack) {
    PgConnection db(Uri());
    db.Exec("CREATE TABLE t (n integer)");
    try {
        PgTransaction transaction(db);
        db.Exec("INSERT INTO t VALUES ($1)", {"1"});
        throw std::runtime_error("a step after the insert failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(db.Exec("SELECT count(*) AS n FROM t").Int(0, "n"), 0);
    {
        PgTransaction transaction(db);
        db.Exec("INSERT INTO t VALUES ($1)", {"2"});
        transaction.Commit();
    }
    const auto rows = db.Exec("SELECT n FROM t");
    ASSERT_EQ(rows.Rows(), 1);
    EXPECT_EQ(rows.Int(0, "n"), 2);
}

TEST_F(PgConnectionTest, ACommitAfterAFailedStatementIsAnError) {
    PgConnection db(Uri());
    db.Exec("CREATE TABLE t (n integer PRIMARY KEY)");
    PgTransaction transaction(db);
    db.Exec("INSERT INTO t VALUES (1)");
    EXPECT_THROW(db.Exec("INSERT INTO t VALUES (1)"), PgError);
    const auto error = ErrorOf([&] { transaction.Commit(); });
    EXPECT_EQ(error.ErrorKind, PgError::Kind::Statement);
    EXPECT_EQ(db.Exec("SELECT count(*) AS n FROM t").Int(0, "n"), 0);
}

TEST_F(PgConnectionTest, ASocketWithNoServerIsUnreachable) {
    ScratchDir empty;
    const auto error =
        ErrorOf([&] { PgConnection db("postgresql:///tavrenix?host=" + empty.Path.string()); });
    EXPECT_EQ(error.ErrorKind, PgError::Kind::Unreachable);
    const std::string message = error.what();
    EXPECT_TRUE(message.starts_with("cannot reach the PostgreSQL server at ")) << message;
    EXPECT_NE(message.find("host=" + empty.Path.string()), std::string::npos) << message;
    EXPECT_NE(message.find("dbname=tavrenix"), std::string::npos) << message;
    EXPECT_NE(message.find(empty.Path.string() + "/.s.PGSQL.5432"), std::string::npos) << message;
}

TEST_F(PgConnectionTest, ARefusedLoginSaysSoAndNeverShowsThePassword) {
    MakeLockedRole();
    const auto folder = Cluster().SocketFolder().string();
    const std::string conninfos[] = {
        LockedUri("Wr0ng@Secret'x"),
        "postgresql:///" + Database + "?host=" + folder + "&user=" + Locked +
            "&password=" + "Wr0ng%40Secret%27x",
        "host=" + folder + " dbname=" + Database + " user=" + Locked + " password='Wr0ng@Secret\\'x'",
    };
    for (const auto& conninfo : conninfos) {
        SCOPED_TRACE(conninfo);
        const auto error = ErrorOf([&] { PgConnection db(conninfo); });
        EXPECT_EQ(error.ErrorKind, PgError::Kind::LoginRefused);
        const std::string message = error.what();
        EXPECT_TRUE(message.starts_with("the PostgreSQL server refused the login at ")) << message;
        EXPECT_NE(message.find("password authentication failed for user \"" + Locked + "\""),
                  std::string::npos)
            << message;
        for (const std::string secret : {"Wr0ng", "Secret", "%40"})
            EXPECT_EQ(message.find(secret), std::string::npos) << message;
    }
    const PgConnection db(LockedUri(LockedPassword));
    EXPECT_EQ(db.Where().find(LockedPassword), std::string::npos) << db.Where();
    EXPECT_NE(db.Where().find("user=" + Locked), std::string::npos) << db.Where();
}

TEST_F(PgConnectionTest, AnUnreachableServerNeverShowsThePassword) {
    ScratchDir empty;
    const auto conninfo = UriWithPassword(empty.Path.string(), "tavrenix", Locked, "Top$ecret:1");
    const auto error = ErrorOf([&] { PgConnection db(conninfo); });
    EXPECT_EQ(error.ErrorKind, PgError::Kind::Unreachable);
    const std::string message = error.what();
    EXPECT_NE(message.find("user=" + Locked), std::string::npos) << message;
    for (const std::string secret : {"Top", "ecret", "%24"})
        EXPECT_EQ(message.find(secret), std::string::npos) << message;
}

// libpq quotes a token of the connection string it cannot decode, the password among them.
TEST_F(PgConnectionTest, AConnectionStringLibpqCannotReadNeverShowsThePassword) {
    const std::string conninfos[] = {
        "postgresql://" + Locked + ":Top%zzSecret@/tavrenix?host=/nowhere",
        "postgresql:///tavrenix?host=/nowhere&password=Top%zzSecret",
    };
    for (const auto& conninfo : conninfos) {
        const auto error = ErrorOf([&] { PgConnection db(conninfo); });
        EXPECT_EQ(error.ErrorKind, PgError::Kind::Usage);
        const std::string message = error.what();
        EXPECT_NE(message.find("invalid percent-encoded token"), std::string::npos) << message;
        EXPECT_EQ(message.find("Secret"), std::string::npos) << message;
    }
}

TEST_F(PgConnectionTest, ARoleTheServerDoesNotKnowIsARefusedLogin) {
    const auto error = ErrorOf([&] { PgConnection db(Uri("nobody_here")); });
    EXPECT_EQ(error.ErrorKind, PgError::Kind::LoginRefused);
    EXPECT_NE(std::string(error.what()).find("role \"nobody_here\" does not exist"), std::string::npos)
        << error.what();
}

// Sets an environment variable for the scope of a test.
class EnvironmentVariable {
  public:
    EnvironmentVariable(const char* name, const std::string& value) : Name(name) {
        setenv(name, value.c_str(), 1);
    }
    ~EnvironmentVariable() { unsetenv(Name); }

  private:
    const char* Name;
};

void WritePrivateFile(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path) << text;
    chmod(path.c_str(), 0600);
}

TEST_F(PgConnectionTest, TheServiceFileAndThePasswordFileSupplyWhatTheConnectionStringLeavesOut) {
    MakeLockedRole();
    ScratchDir home;
    const auto folder = Cluster().SocketFolder().string();
    WritePrivateFile(home.Path / "services",
                     "[archive]\nhost=" + folder + "\ndbname=" + Database + "\nuser=" + Locked + "\n");
    WritePrivateFile(home.Path / "passwords", "*:*:" + Database + ":" + Locked + ":" + LockedPassword + "\n");
    const EnvironmentVariable services("PGSERVICEFILE", (home.Path / "services").string());
    const EnvironmentVariable passwords("PGPASSFILE", (home.Path / "passwords").string());

    PgConnection db("service=archive");
    const auto result = db.Exec("SELECT current_user AS who, current_database() AS name");
    EXPECT_EQ(result.Text(0, "who"), Locked);
    EXPECT_EQ(result.Text(0, "name"), Database);
    EXPECT_EQ(db.Where(), "service=archive");
}

TEST(PgPasswordScrub, HidesEveryFormOfThePassword) {
    struct Case {
        std::string Conninfo;
        std::string Text;
        std::string Expected;
    };
    const Case cases[] = {
        {"postgresql://eng:s%40cret@db.example/tavrenix", "at postgresql://eng:s%40cret@db.example: s@cret",
         "at postgresql://eng:***@db.example: ***"},
        {"postgresql:///tavrenix?password=p%26w&host=/run", "password=p%26w means p&w",
         "password=*** means ***"},
        {"host=db password='it\\'s x' user=eng", "password='it\\'s x' is it's x", "password='***' is ***"},
        {"host=db user=eng", "nothing to hide for eng", "nothing to hide for eng"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WithoutPassword(c.Text, c.Conninfo), c.Expected) << c.Conninfo;
}

} // namespace
