/*
 * Checks against a real PostgreSQL database what the roles script grants: the owner role may
 * change the schema, the engineer role may only add and read rows. The fixture runs the script and
 * then creates a table as the owner, so each test starts with both roles and an empty events
 * table. Tests connect as one role or the other and look at what the server allows or refuses.
 */
#include "archive/pg_connection.h"
#include "support/pg_cluster.h"

#include <gtest/gtest.h>

namespace {

const std::string Owner = "tavrenix_owner";
const std::string Engineer = "tavrenix_engineer";

// The roles script run on the test's database, and a table the owner made after it, as a
// migration would.
class PgRolesTest : public PgDatabaseTest {
  protected:
    void SetUp() override {
        PgDatabaseTest::SetUp();
        // A fatal assertion returns only from the function it stands in, so a failed base set-up
        // has to be noticed here before the database is used.
        if (HasFatalFailure())
            return;
        RunRolesScript();
        PgConnection owner(Uri(Owner));
        // The bigserial id draws on the sequence events_id_seq, so an insert by the engineer needs
        // rights on that sequence as well as on the table.
        owner.Exec("CREATE TABLE tavrenix.events (id bigserial PRIMARY KEY, text text NOT NULL)");
    }

    void RunRolesScript() {
        const auto run = Cluster().Psql(Database, {"-f", TAVRENIX_ROLES_SQL});
        ASSERT_TRUE(run.Succeeded) << run.Output;
    }
};

TEST_F(PgRolesTest, TheEngineerAddsAndReads) {
    PgConnection engineer(Uri(Engineer));
    // RETURNING id needs the right to read the column besides the right to insert. The table is
    // new, so the first id is 1.
    const auto added =
        engineer.Exec("INSERT INTO tavrenix.events (text) VALUES ($1) RETURNING id", {"power on"});
    EXPECT_EQ(added.Int(0, "id"), 1);
    engineer.Exec("INSERT INTO tavrenix.events (text) VALUES ($1)", {"alarm"});
    const auto rows = engineer.Exec("SELECT text FROM tavrenix.events ORDER BY id");
    ASSERT_EQ(rows.Rows(), 2);
    EXPECT_EQ(rows.Text(0, "text"), "power on");
    EXPECT_EQ(rows.Text(1, "text"), "alarm");
}

TEST_F(PgRolesTest, TheEngineerCannotChangeOrTakeAwayWhatIsArchived) {
    PgConnection owner(Uri(Owner));
    owner.Exec("INSERT INTO tavrenix.events (text) VALUES ($1)", {"kept"});
    PgConnection engineer(Uri(Engineer));
    // The setval entry marks a fine line: an insert needs nextval, which USAGE on the sequence
    // permits, while setval needs UPDATE.
    const char* refused[] = {
        "DELETE FROM tavrenix.events",
        "UPDATE tavrenix.events SET text = 'changed'",
        "TRUNCATE tavrenix.events",
        "DROP TABLE tavrenix.events",
        "ALTER TABLE tavrenix.events ADD COLUMN note text",
        "CREATE TABLE tavrenix.mine (n integer)",
        "CREATE TABLE public.mine (n integer)",
        "SELECT setval('tavrenix.events_id_seq', 1000)",
    };
    for (const char* sql : refused) {
        SCOPED_TRACE(sql);
        try {
            engineer.Exec(sql);
            ADD_FAILURE() << "the engineer was allowed";
        } catch (const PgError& error) {
            // 42501 is PostgreSQL's insufficient_privilege, so a statement failing for another
            // reason, such as a missing table, does not pass. DROP and ALTER answer "must be
            // owner", the others "permission denied".
            EXPECT_EQ(error.SqlState, "42501") << error.what();
            const std::string message = error.what();
            EXPECT_TRUE(message.find("permission denied") != std::string::npos ||
                        message.find("must be owner") != std::string::npos)
                << message;
        }
    }
    // Read as the owner, the single row still saying "kept" shows that no refused statement left
    // an effect.
    const auto rows = owner.Exec("SELECT text FROM tavrenix.events");
    ASSERT_EQ(rows.Rows(), 1);
    EXPECT_EQ(rows.Text(0, "text"), "kept");
}

TEST_F(PgRolesTest, TheOwnerOwnsTheSchemaAndRunsMigrations) {
    PgConnection owner(Uri(Owner));
    EXPECT_EQ(
        owner.Exec("SELECT nspowner::regrole::text AS owner FROM pg_namespace WHERE nspname = 'tavrenix'")
            .Text(0, "owner"),
        Owner);
    owner.Exec("ALTER TABLE tavrenix.events ADD COLUMN note text");
    owner.Exec("CREATE TABLE tavrenix.later (id bigserial PRIMARY KEY)");
    PgConnection engineer(Uri(Engineer));
    // No grant follows the creation of this table, so the insert works only through privileges set
    // up beforehand for the owner's new tables.
    EXPECT_EQ(engineer.Exec("INSERT INTO tavrenix.later DEFAULT VALUES RETURNING id").Int(0, "id"), 1);
    EXPECT_EQ(engineer.Exec("SELECT count(*) AS n FROM tavrenix.later").Int(0, "n"), 1);
}

// A table another role made in the schema (a restore, a hand-made fix) is not covered by
// the owner's default grants: running the script again grants on it.
TEST_F(PgRolesTest, RunAgainTheScriptGrantsOnTablesThatAreAlreadyThere) {
    PgConnection admin(Uri());
    admin.Exec("CREATE TABLE tavrenix.restored (id bigserial PRIMARY KEY, text text)");
    RunRolesScript();
    PgConnection engineer(Uri(Engineer));
    EXPECT_EQ(
        engineer.Exec("INSERT INTO tavrenix.restored (text) VALUES ($1) RETURNING id", {"a"}).Int(0, "id"),
        1);
    EXPECT_EQ(engineer.Exec("SELECT text FROM tavrenix.restored").Text(0, "text"), "a");
    // The second run must not grant more than adding and reading.
    for (const char* sql :
         {"DELETE FROM tavrenix.restored", "SELECT setval('tavrenix.restored_id_seq', 1000)"}) {
        try {
            engineer.Exec(sql);
            ADD_FAILURE() << "the engineer was allowed: " << sql;
        } catch (const PgError& error) {
            EXPECT_EQ(error.SqlState, "42501") << error.what();
        }
    }
}

TEST_F(PgRolesTest, TheRolesHaveNoPasswordAndTheScriptRunsAgain) {
    RunRolesScript();
    PgConnection admin(Uri());
    // The casts to text make booleans read "true" or "false"; the uncast "none" column arrives as
    // "t".
    const auto roles =
        admin.Exec("SELECT rolname, rolcanlogin::text AS login, rolpassword IS NULL AS none, "
                   "rolsuper::text AS super FROM pg_authid WHERE rolname = ANY($1) ORDER BY rolname",
                   {"{" + Engineer + "," + Owner + "}"});
    ASSERT_EQ(roles.Rows(), 2);
    for (int row = 0; row < 2; ++row) {
        EXPECT_EQ(roles.Text(row, "login"), "true");
        EXPECT_EQ(roles.Text(row, "none"), "t");
        EXPECT_EQ(roles.Text(row, "super"), "false");
    }
}

} // namespace
