// The archive's statements: parameters and columns by name.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "archive/archive_sqlite.h"

namespace {

// Each test gets its own fixture and with it an empty table: an in-memory database belongs to its
// connection and is gone when Db closes.
class Statements : public testing::Test {
  protected:
    void SetUp() override { Db.Execute("CREATE TABLE t(a INTEGER, b TEXT, c BLOB)"); }
    SqliteDatabase Db{":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE};
};

TEST_F(Statements, ParametersAndColumnsAreFoundByName) {
    // The zero byte at the front would expose a blob handled as zero-ended text.
    const std::vector<uint8_t> bytes = {0, 1, 0xFF};
    // Bound in another order than the text names them, one of them twice.
    SqliteStatement insert = Db.Prepare("INSERT INTO t(c, b, a) VALUES(:c, :b, :a + :a)");
    // One Bind of :a serves both places in the text, so 7 + 7 stores 14.
    insert.Bind(":a", 7).BindBlob(":c", bytes).Bind(":b", "семь").Run();
    // The statement has to be reset before it runs again. SQLite keeps bound values over a reset,
    // so all three are given anew.
    insert.Reset();
    // NULL + NULL is NULL in SQL, so column a of the second row is null.
    insert.BindNull(":a").BindBlob(":c", {}).Bind(":b", "").Run();

    // Column a is selected twice, once under another name, to show that the result's names decide.
    // Ordering by rowid gives the rows back as inserted.
    SqliteStatement select = Db.Prepare("SELECT c, b, a AS number, a FROM t ORDER BY rowid");
    ASSERT_TRUE(select.Step());
    EXPECT_EQ(select.Int("number"), 14);
    EXPECT_FALSE(select.IsNull("a"));
    EXPECT_EQ(select.Text("b"), "семь");
    // The span is copied before the next Step, since SQLite keeps a column's memory only until
    // then.
    const std::span<const uint8_t> blob = select.Blob("c");
    EXPECT_EQ(std::vector<uint8_t>(blob.begin(), blob.end()), bytes);
    ASSERT_TRUE(select.Step());
    EXPECT_TRUE(select.IsNull("number"));
    EXPECT_TRUE(select.IsNull("a"));
    EXPECT_FALSE(select.Step());
}

TEST_F(Statements, ANameTheStatementLacksIsAnError) {
    SqliteStatement insert = Db.Prepare("INSERT INTO t(a) VALUES(:a)");
    SqliteStatement select = Db.Prepare("SELECT a AS number FROM t");
    Db.Execute("INSERT INTO t(a) VALUES(1)");
    // The select must stand on a row, so that the errors below come from the name alone.
    ASSERT_TRUE(select.Step());
    // Each use is wrapped in a function to be run inside the try below. The select's only column
    // is called number, so even a, the table's own name for it, is not found.
    const std::vector<std::pair<const char*, std::function<void()>>> cases = {
        {"a parameter not in the text", [&] { insert.Bind(":b", 1); }},
        {"a parameter without its colon", [&] { insert.Bind("a", 1); }},
        {"a text parameter", [&] { insert.Bind(":b", "x"); }},
        {"a blob parameter", [&] { insert.BindBlob(":b", {}); }},
        {"a null parameter", [&] { insert.BindNull(":b"); }},
        {"a column named otherwise", [&] { select.Int("a"); }},
        {"a text column", [&] { select.Text("b"); }},
        {"a blob column", [&] { select.Blob("c"); }},
        {"a null test", [&] { select.IsNull("c"); }},
    };
    for (const auto& [name, use] : cases) {
        try {
            use();
            // Reached only if the use did not throw; the loop goes on, so the remaining cases are
            // still checked.
            ADD_FAILURE() << name << ": no error";
        } catch (const SqliteError& error) {
            EXPECT_EQ(error.Code, SQLITE_RANGE) << name;
        }
    }
}

} // namespace
