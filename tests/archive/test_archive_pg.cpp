// The archive on a PostgreSQL server, beyond what every engine guarantees: which
// locators name a server, two processes adding at once, the owner's and the engineer's
// roles, schemas that are not to be touched, a conflict run again, and a server that
// cannot be reached or refuses the login.
#include <fstream>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

#include "archive/archive_store_pg.h"
#include "archive/archive_sync.h"
#include "archive_fixtures.h"
#include "ring_device.h"

namespace {

const std::u16string Boiler = u"Котельная 3 / шкаф 1";
// Both names are also written out in the SQL and in the expected messages below, so a change here
// has to be made there too.
const std::string Owner = "tavrenix_owner";
const std::string Engineer = "tavrenix_engineer";

TEST(ArchiveEngineOf, LibpqsFormsNameAServerAnythingElseAFile) {
    // A server is recognised by how the locator begins: a URI scheme with its "://", or
    // "service=". So "postgresql.sqlite" is a file, and "./" in front makes a file even of a name
    // that would otherwise read as a service.
    const std::vector<std::pair<std::string, ArchiveEngine>> cases = {
        {"postgresql://archive.example.org/tavrenix?sslmode=verify-full", ArchiveEngine::PostgreSql},
        {"postgres://engineer@archive/tavrenix", ArchiveEngine::PostgreSql},
        {"postgresql:///tavrenix?host=/run/postgresql", ArchiveEngine::PostgreSql},
        {"service=tavrenix", ArchiveEngine::PostgreSql},
        {"service=tavrenix sslmode=require", ArchiveEngine::PostgreSql},
        {"/home/engineer/archive.sqlite", ArchiveEngine::Sqlite},
        {"archive.sqlite", ArchiveEngine::Sqlite},
        {"./service=tavrenix", ArchiveEngine::Sqlite},
        {"postgresql.sqlite", ArchiveEngine::Sqlite},
        {"", ArchiveEngine::Sqlite},
    };
    for (const auto& [locator, engine] : cases)
        EXPECT_EQ(ArchiveEngineOf(locator), engine) << locator;
}

// Reads one device eight times as its journal grows to 4370 events. The ring holds 1520, which the
// third read fills exactly (1000 + 300 + 220); from then on old events drop out. No step is longer
// than 900 events, so each read overlaps the one before it and the union of them all has no gap.
// Keep each step below the ring's size if the list is changed.
std::vector<std::vector<uint8_t>> OverlappingImages() {
    RingDevice device(RingDeviceBlocks());
    std::vector<std::vector<uint8_t>> images;
    for (int events : {1000, 300, 220, 700, 400, 500, 900, 350}) {
        device.Run(events);
        images.push_back(device.Read());
    }
    return images;
}

// `Database` names the database that Sql(), SchemaContent() and RunRolesScript() work on. Tests
// that need a clean archive for each case assign it a newly created one, and count on Uri()
// following it.
class PgArchive : public PgDatabaseTest, public ArchiveScratch {
  protected:
    std::unique_ptr<TArchive> Open(const std::string& uri,
                                   ArchiveOpenMode mode = ArchiveOpenMode::CreateIfMissing) {
        return TArchive::Open(uri, mode, &Reporter);
    }

    // Has to run before the owner's first open in the tests that use the two roles, as they log in
    // as roles this script sets up.
    void RunRolesScript() {
        const auto run = Cluster().Psql(Database, {"-f", TAVRENIX_ROLES_SQL});
        ASSERT_TRUE(run.Succeeded) << run.Output;
    }

    // With -At psql prints bare values without headers or alignment, and ends each row with a
    // newline; this is why the expected results below read "1\n" and not "1".
    std::string Sql(const std::string& sql) { return Cluster().PsqlOrThrow(Database, {"-At", "-c", sql}); }

    // What the schema holds, for "nothing changed".
    std::string SchemaContent() {
        // pg_class lists indexes and sequences as well as tables, so an index that was added or
        // dropped shows too. Where there is no schema, string_agg gives null and the text is a
        // bare newline.
        const std::string tables =
            Sql("SELECT string_agg(relname, ',' ORDER BY relname) FROM pg_class c"
                " JOIN pg_namespace n ON n.oid = c.relnamespace WHERE n.nspname = 'tavrenix'");
        // Querying a mark that does not exist would make Sql() throw, and a schema not yet made or
        // belonging to another program has none.
        if (tables.find("archive_mark") == std::string::npos)
            return tables;
        return tables + Sql("SELECT application || ' ' || version FROM tavrenix.archive_mark");
    }
};

// Opens the archive (making it where there is none yet) and adds the images, in a process
// of its own, once `start` is readable; the process's exit status tells whether every add
// succeeded.
pid_t AddInChild(const std::string& uri, const std::vector<std::vector<uint8_t>>& images, int start) {
    // The child gets a copy of `images` and of the read end of the pipe, and opens its own
    // connection only after the fork: a libpq connection must not be shared between processes.
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    char go = 0;
    // Blocks until the parent writes, and takes one byte only, so that the other child finds its
    // own byte still in the pipe.
    bool ok = ::read(start, &go, 1) == 1;
    // A reporter of the child's own: what it records stays in this process, so a failure reaches
    // the test through the exit status and stderr alone.
    RecordingReporter reporter;
    auto archive = TArchive::Open(uri, ArchiveOpenMode::CreateIfMissing, &reporter);
    ok = ok && archive;
    // Once one add fails, `ok` stops the rest, so the last message recorded is that of the
    // failure.
    for (const auto& image : images)
        ok = ok && archive && archive->AddImage(Boiler, image).has_value();
    if (!ok && !reporter.Calls.empty())
        std::fprintf(stderr, "%s\n", Utf8(reporter.Calls.back().Text).c_str());
    // _exit runs no destructors, so the archive is closed by hand before it.
    archive.reset();
    ::_exit(ok ? 0 : 1); // no exit handlers: the cluster is the parent's
}

TEST_F(PgArchive, TwoProcessesAddingAtOnceBothSucceedAndGiveTheUnion) {
    const std::vector<std::vector<uint8_t>> images = OverlappingImages();
    // The reference is a second database in the same cluster, filled by one process with the
    // images in the order they were read.
    const std::string sequential = Cluster().Uri(Cluster().CreateDatabase());
    {
        auto archive = Open(sequential);
        ASSERT_NE(archive, nullptr) << LastError();
        for (const auto& image : images)
            ASSERT_TRUE(archive->AddImage(Boiler, image).has_value()) << LastError();
    }
    // One process adds images 0, 2, 4, 6 and the other 7, 5, 3, 1. Neighbouring reads overlap, so
    // the two processes keep bringing the same events, and one of them brings its visits latest
    // first.
    std::vector<std::vector<uint8_t>> even, odd;
    for (size_t i = 0; i < images.size(); ++i)
        (i % 2 == 0 ? even : odd).push_back(images[i]);
    int start[2];
    ASSERT_EQ(::pipe(start), 0);
    const pid_t first = AddInChild(Uri(), even, start[0]);
    const pid_t second = AddInChild(Uri(), {odd.rbegin(), odd.rend()}, start[0]);
    // Two bytes, one for each child. They are written only after both forks, so that neither
    // process gets a head start and the adds, and the making of the schema, truly compete.
    ASSERT_EQ(::write(start[1], "go", 2), 2);
    ::close(start[0]);
    ::close(start[1]);
    for (const pid_t child : {first, second}) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // A child killed by a signal has no exit status, so WIFEXITED is checked first; otherwise
        // a crash could pass for a success.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a process's adds failed";
    }
    auto shared = Open(Uri(), ArchiveOpenMode::ReadOnly);
    auto reference = Open(sequential, ArchiveOpenMode::ReadOnly);
    ASSERT_TRUE(shared && reference) << LastError();
    // The order in which the visits arrived must leave no trace: rows and gaps equal those of the
    // archive filled one by one.
    EXPECT_EQ(ArchiveRows(*shared, Boiler), ArchiveRows(*reference, Boiler));
    EXPECT_EQ(GapTimes(*shared->Gaps(Boiler)), GapTimes(*reference->Gaps(Boiler)));
    const auto devices = shared->Devices();
    ASSERT_TRUE(devices && devices->size() == 1u);
    // All eight visits are there under a single device, so neither process lost a visit or made
    // the device a second time.
    EXPECT_EQ((*devices)[0].Visits, static_cast<int>(images.size()));
    EXPECT_EQ((*devices)[0].Events, (*reference->Devices())[0].Events);
}

TEST_F(PgArchive, TheEngineerAddsAndReadsInTheArchiveTheOwnerMade) {
    RunRolesScript();
    ASSERT_NE(Open(Uri(Owner)), nullptr) << LastError();
    // The count covers only tables owned by the owner's role, so a table created under another
    // role would lower it. A table added to the schema changes this number.
    EXPECT_EQ(
        Sql("SELECT count(*) FROM pg_tables WHERE schemaname = 'tavrenix' AND tableowner = 'tavrenix_owner'"),
        "6\n");
    const std::vector<std::vector<uint8_t>> images = OverlappingImages();
    auto engineer = Open(Uri(Engineer));
    ASSERT_NE(engineer, nullptr) << LastError();
    // Later images first: the earlier ones give known events the names of their reads.
    for (auto image = images.rbegin(); image != images.rend(); ++image)
        ASSERT_TRUE(engineer->AddImage(Boiler, *image).has_value()) << LastError();
    // The rows of the overlapping images repeat; the set keeps each once and so forms the union
    // the archive should hold.
    std::set<JournalRow> expected;
    for (const auto& image : images)
        for (const JournalRow& row : ImageRows(image))
            expected.insert(row);
    const std::vector<JournalRow> rows = ArchiveRows(*engineer, Boiler);
    EXPECT_EQ(std::set<JournalRow>(rows.begin(), rows.end()), expected);
    // Turning `rows` into a set hides duplicates, so the sizes are compared as well: an event
    // stored twice would pass the check above and fail here.
    EXPECT_EQ(rows.size(), expected.size());
    // The device's blocks never change between the reads, so eight visits share one configuration
    // version.
    EXPECT_EQ(engineer->ConfigVersions(Boiler)->size(), 1u);
    auto reader = Open(Uri(Engineer), ArchiveOpenMode::ReadOnly);
    ASSERT_NE(reader, nullptr) << LastError();
    EXPECT_EQ(ArchiveRows(*reader, Boiler), rows);
}

TEST_F(PgArchive, TheEngineerIsSentToTheOwnerToMakeOrMigrateTheSchema) {
    RunRolesScript();
    // In this order: each case finds the schema as the one before left it.
    struct Case {
        // An empty `Prepare` leaves the schema alone. The first two cases therefore run with no
        // schema at all; the third has the owner make it and then sets its version to 0, and the
        // last two find it still at 0 because the refused opens wrote nothing.
        std::string Name;
        std::string Prepare; // as the superuser, after the owner made the archive
        ArchiveOpenMode Mode;
        std::string Told;
        std::string Role = Engineer;
    };
    const std::vector<Case> cases = {
        {"not made yet", "", ArchiveOpenMode::CreateIfMissing, "ещё не создан, а роль tavrenix_engineer"},
        {"not made yet, to read", "", ArchiveOpenMode::ReadOnly, "ещё не создан, а роль tavrenix_engineer"},
        {"older", "UPDATE tavrenix.archive_mark SET version = 0", ArchiveOpenMode::CreateIfMissing,
         "более старой версией Tavrenix (версия схемы 0, нужна 3), а роль tavrenix_engineer"},
        {"older, to read", "", ArchiveOpenMode::ReadOnly,
         "более старой версией Tavrenix (версия схемы 0, нужна 3), а роль tavrenix_engineer"},
        // The owner may migrate, but reading writes nothing: it is told what to run.
        {"older, read by the owner", "", ArchiveOpenMode::ReadOnly,
         "более старой версией Tavrenix (версия схемы 0, нужна 3): его обновляет владелец", Owner},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // The owner's open must come first, as the statement in `Prepare` updates a mark that this
        // open creates. It is skipped for the other cases, since an open by the owner would make
        // the schema they need to find missing.
        if (!c.Prepare.empty()) {
            ASSERT_NE(Open(Uri(Owner)), nullptr) << LastError();
            Sql(c.Prepare);
        }
        const std::string before = SchemaContent();
        EXPECT_EQ(Open(Uri(c.Role), c.Mode), nullptr);
        EXPECT_NE(LastError().find(c.Told), std::string::npos) << LastError();
        // Whatever the reason for the refusal, the message has to say who can act, which script
        // sets up the roles and which command to run.
        for (const char* named : {"tavrenix_owner", "dist/postgresql/tavrenix-roles.sql", "archive init"})
            EXPECT_NE(LastError().find(named), std::string::npos) << LastError();
        EXPECT_EQ(SchemaContent(), before) << "nothing made or changed";
    }
}

TEST_F(PgArchive, ANewerOrAnotherProgramsSchemaIsRefusedAndLeftAsItIs) {
    struct Case {
        // Each case starts from a good archive in a database of its own, and `Prepare` then turns
        // it into the schema to be refused, so the cases do not depend on their order.
        std::string Name;
        std::vector<std::string> Prepare;
        std::string Told;
    };
    const std::vector<Case> cases = {
        {"newer",
         {"UPDATE tavrenix.archive_mark SET version = 99"},
         "записан более новой версией Tavrenix (версия схемы 99, эта программа читает версии до 3)"},
        {"another program's tables",
         {"DROP SCHEMA tavrenix CASCADE", "CREATE SCHEMA tavrenix",
          "CREATE TABLE tavrenix.orders(id integer)"},
         "не является архивом журналов Tavrenix"},
        {"another program's mark",
         {"UPDATE tavrenix.archive_mark SET application = 'Inventory'"},
         "не является архивом журналов Tavrenix"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Database = Cluster().CreateDatabase();
        ASSERT_NE(Open(Uri()), nullptr) << LastError();
        for (const std::string& sql : c.Prepare)
            Sql(sql);
        const std::string before = SchemaContent();
        // CreateIfMissing is the mode that could do harm here: it may create or migrate, yet must
        // not take over a schema whose tables or mark are not its own.
        for (const ArchiveOpenMode mode : {ArchiveOpenMode::CreateIfMissing, ArchiveOpenMode::ReadOnly}) {
            EXPECT_EQ(Open(Uri(), mode), nullptr);
            EXPECT_NE(LastError().find(c.Told), std::string::npos) << LastError();
        }
        // Compared once after both modes, so a write by either of them shows.
        EXPECT_EQ(SchemaContent(), before);
    }
}

// A conflict with another transaction, made by the server itself: the visit's insert fails
// as a serialization failure the first `failures` times.
TEST_F(PgArchive, AnAddThatConflictedIsRunAgainWholeAFewTimes) {
    const std::vector<std::vector<uint8_t>> images = OverlappingImages();
    struct Case {
        int Failures;
        bool Added;
        int Attempts;
    };
    // The three cases are a single conflict, as many as can be survived, with success on the last
    // permitted attempt, and more than are ever retried, where the add gives up after
    // ArchiveAttempts tries.
    for (const Case c : {Case{1, true, 2}, Case{ArchiveAttempts - 1, true, ArchiveAttempts},
                         Case{1000, false, ArchiveAttempts}}) {
        SCOPED_TRACE(c.Failures);
        Database = Cluster().CreateDatabase();
        auto archive = Open(Uri());
        ASSERT_NE(archive, nullptr) << LastError();
        // A sequence is used as the counter because nextval is not undone by a rollback. A count
        // kept in a table would be reset with every failed attempt, and the conflict would never
        // end. It lives in `public` to stay out of the archive's schema.
        Sql("CREATE SEQUENCE public.attempts");
        // With `Failures` at 1, the first insert draws 1 and fails, and the second draws 2 and
        // passes. The error code is the one a real serialization conflict has, so the archive
        // cannot tell the difference.
        Sql("CREATE FUNCTION public.conflict() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN"
            " IF nextval('public.attempts') <= " +
            std::to_string(c.Failures) +
            " THEN RAISE EXCEPTION 'a conflict' USING ERRCODE = 'serialization_failure'; END IF;"
            " RETURN NEW; END $$");
        // The trigger needs the visit table, so it can be made only after the open above has
        // created the schema.
        Sql("CREATE TRIGGER conflict BEFORE INSERT ON tavrenix.visit FOR EACH ROW EXECUTE FUNCTION "
            "public.conflict()");
        const auto added = archive->AddImage(Boiler, images[0]);
        EXPECT_EQ(added.has_value(), c.Added) << LastError();
        // Each attempt inserts one visit and so draws one number, which makes the last value the
        // number of attempts.
        EXPECT_EQ(Sql("SELECT last_value FROM public.attempts"), std::to_string(c.Attempts) + "\n");
        // The device is new to this archive, so its row belongs to the same transaction as the
        // visit: none may remain after the final failure, and retries must not leave several.
        EXPECT_EQ(Sql("SELECT count(*) FROM tavrenix.device"), c.Added ? "1\n" : "0\n")
            << "a failed attempt leaves nothing";
        if (c.Added)
            EXPECT_EQ(ArchiveRows(*archive, Boiler), ImageRows(images[0]));
        else
            EXPECT_NE(LastError().find("a conflict"), std::string::npos) << LastError();
    }
}

// An archive of the first schema version, as the owner made it, with a version kept each
// time the configuration changed, numbered as the images came (A, then B, then A again);
// the image with B that came last was read first.
constexpr const char* FirstVersionArchive[] = {
    "DROP FUNCTION tavrenix.renumber_config_versions(BIGINT)",
    "DROP INDEX tavrenix.config_version_digest, tavrenix.visit_config_version, tavrenix.event_visit,"
    " tavrenix.event_time",
    "DROP TRIGGER event_counted ON tavrenix.event",
    "DROP TRIGGER event_uncounted ON tavrenix.event",
    "DROP FUNCTION tavrenix.count_events()",
    "ALTER TABLE tavrenix.device DROP COLUMN events",
    "UPDATE tavrenix.archive_mark SET version = 1",
    "INSERT INTO tavrenix.device(id, name) VALUES(100, 'Котельная')",
    "INSERT INTO tavrenix.config_version(id, device, number, digest, image) VALUES"
    " (101, 100, 1, '\\x0a', '\\x01'), (102, 100, 2, '\\x0b', '\\x02'), (103, 100, 3, '\\x0a', '\\x03')",
    "INSERT INTO tavrenix.visit(id, device, image_digest, added_at, config_version, ring_full, oldest,"
    " newest, events) VALUES (101, 100, '\\x01', '2025-01-01T00:00:00Z', 101, false, 90, 100, 0),"
    " (102, 100, '\\x02', '2025-02-01T00:00:00Z', 102, false, 190, 200, 0),"
    " (103, 100, '\\x03', '2025-03-01T00:00:00Z', 103, false, 290, 300, 0),"
    " (104, 100, '\\x04', '2025-04-01T00:00:00Z', 102, false, 40, 50, 0)",
};

// Opened by the owner, one configuration is one version again, numbered by the earliest
// visit that saw it; the engineer is sent to the owner until then.
TEST_F(PgArchive, TheOwnerBringsAnArchiveOfTheFirstVersionToOneVersionPerConfiguration) {
    RunRolesScript();
    ASSERT_NE(Open(Uri(Owner)), nullptr) << LastError();
    // The statements take the schema just made back to version 1, and their order matters: the
    // triggers go before the function they call. By their windows the visits run 104 (40 to 50),
    // 101, 102, 103, so configuration B, seen by visit 104, has to become version 1, and the two
    // versions of A have to be joined as version 2.
    for (const char* sql : FirstVersionArchive)
        Sql(sql);
    // The engineer's role may not migrate, so even opening an existing archive is refused until
    // the owner has done so.
    EXPECT_EQ(OpenArchiveStore(Uri(Engineer), ArchiveOpenMode::Existing, &Reporter), nullptr);
    EXPECT_NE(LastError().find("версия схемы 1, нужна 3"), std::string::npos) << LastError();

    // This open alone does the migration; the archive is closed again at the end of the statement,
    // before the engineer connects.
    ASSERT_NE(Open(Uri(Owner)), nullptr) << LastError();
    auto store = OpenArchiveStore(Uri(Engineer), ArchiveOpenMode::Existing, &Reporter);
    ASSERT_NE(store, nullptr) << LastError();
    ExpectVersionsOfTheMigratedArchive(*store, "104, 101, 102, 103");
    // The index was dropped above, so finding it unique shows that the migration made it again,
    // which it can do only after duplicates are joined.
    EXPECT_NE(Sql("SELECT indexdef FROM pg_indexes WHERE schemaname = 'tavrenix'"
                  " AND indexname = 'config_version_digest'")
                  .find("UNIQUE INDEX"),
              std::string::npos);
}

// The devices' names and counts of events, as the archive lists them.
std::vector<std::pair<std::u16string, int64_t>> CountsOf(TArchive& archive) {
    // A failed listing gives an empty list, which then differs from the counts a test expects.
    std::vector<std::pair<std::u16string, int64_t>> counts;
    for (const sArchiveDevice& device : archive.Devices().value_or(std::vector<sArchiveDevice>{}))
        counts.emplace_back(device.Name, device.Events);
    return counts;
}

// An archive of the second schema version, as the owner made it, with one device: the
// owner's open adds the index of the events by time and the devices' counts of events,
// through which the engineer's add finds the device holding the same events, and counts
// its own.
TEST_F(PgArchive, TheOwnerGivesAnArchiveOfTheSecondVersionItsIndexAndCountsOfEvents) {
    RunRolesScript();
    const std::vector<std::vector<uint8_t>> images = OverlappingImages();
    {
        // The events go in while the schema is current; the version is taken back afterwards, so
        // the migration meets a device with 1000 events and no count of them.
        auto owner = Open(Uri(Owner));
        ASSERT_NE(owner, nullptr) << LastError();
        ASSERT_TRUE(owner->AddImage(u"Шкаф 1", images[0])) << LastError();
    }
    // The triggers are dropped before the function they call, and the mark is set last.
    for (const char* sql : {"DROP INDEX IF EXISTS tavrenix.event_time",
                            "DROP TRIGGER IF EXISTS event_counted ON tavrenix.event",
                            "DROP TRIGGER IF EXISTS event_uncounted ON tavrenix.event",
                            "DROP FUNCTION IF EXISTS tavrenix.count_events()",
                            "ALTER TABLE tavrenix.device DROP COLUMN IF EXISTS events",
                            "UPDATE tavrenix.archive_mark SET version = 2"})
        Sql(sql);
    EXPECT_EQ(Open(Uri(Engineer)), nullptr);
    EXPECT_NE(LastError().find("версия схемы 2, нужна 3"), std::string::npos) << LastError();

    ASSERT_NE(Open(Uri(Owner)), nullptr) << LastError();
    EXPECT_EQ(Sql("SELECT version FROM tavrenix.archive_mark"), "3\n");
    // The text is compared whole, in the form in which PostgreSQL prints an index, with the
    // column's name quoted.
    EXPECT_EQ(Sql("SELECT indexdef FROM pg_indexes WHERE schemaname = 'tavrenix' AND indexname = 'event_time'"),
              "CREATE INDEX event_time ON tavrenix.event USING btree (\"time\")\n");
    auto engineer = Open(Uri(Engineer));
    ASSERT_NE(engineer, nullptr) << LastError();
    // The column was dropped with its value, so 1000 can come only from the migration counting the
    // stored events.
    EXPECT_EQ(CountsOf(*engineer), (std::vector<std::pair<std::u16string, int64_t>>{{u"Шкаф 1", 1000}}));
    // The second read of the same device holds 1300 events, the first 1000 of them those already
    // kept under the other name. Added under a new name it becomes a device of its own, and the
    // result names the one that shares its events.
    const auto added = engineer->AddImage(Boiler, images[1]);
    ASSERT_TRUE(added) << LastError();
    EXPECT_EQ(added->SameDeviceAs, (std::vector<std::u16string>{u"Шкаф 1"}));
    // The new device's count is kept up by the engineer's own add, and the other device's count
    // stays as it was.
    EXPECT_EQ(CountsOf(*engineer),
              (std::vector<std::pair<std::u16string, int64_t>>{{Boiler, 1300}, {u"Шкаф 1", 1000}}));
}

// An image read before the ones kept, with a configuration of its own, comes first: the
// versions after it move up a number, which the engineer's role, never allowed to update a
// table itself, has done by the schema's function.
TEST_F(PgArchive, TheEngineersAddOfAnEarlierVisitRenumbersTheVersionsAfterIt) {
    RunRolesScript();
    ASSERT_NE(Open(Uri(Owner)), nullptr) << LastError();
    std::vector<ImageBuilder::Block> blocks = RingDeviceBlocks();
    RingDevice device(blocks);
    std::vector<std::vector<uint8_t>> images;
    // Only the description differs, which is enough to make a second configuration. The device
    // runs on between the reads, so images[1] is the later visit, with 800 events against 400.
    for (const char* description : {"Шкаф, вариант 1", "Шкаф, вариант 2"}) {
        blocks[0].Description = description;
        device.SetBlocks(blocks);
        device.Run(400);
        images.push_back(device.Read());
    }
    auto engineer = Open(Uri(Engineer));
    ASSERT_NE(engineer, nullptr) << LastError();
    // The later visit is added first and gets number 1. The earlier one then takes number 1 in its
    // turn and moves the other to 2.
    for (const int visit : {1, 0}) {
        const auto added = engineer->AddImage(Boiler, images[visit]);
        ASSERT_TRUE(added.has_value()) << LastError();
        EXPECT_TRUE(added->NewConfigVersion);
        EXPECT_EQ(added->ConfigVersion, 1) << "each the earliest visit when added";
    }
    auto store = OpenArchiveStore(Uri(Engineer), ArchiveOpenMode::ReadOnly, &Reporter);
    ASSERT_NE(store, nullptr) << LastError();
    const int64_t id = *store->FindDevice(Boiler);
    for (const int number : {1, 2}) {
        const auto image = store->ConfigVersionImage(id, number);
        ASSERT_TRUE(image.has_value()) << number;
        // Passing both ends of both ranges makes std::equal compare the lengths too, so a
        // shortened image would not pass.
        EXPECT_TRUE(
            std::equal(image->begin(), image->end(), images[number - 1].begin(), images[number - 1].end()))
            << "version " << number << " is the configuration of visit " << number;
    }
    // Shows that the renumbering did not rely on a right granted to the role: it still cannot
    // update the table directly.
    EXPECT_EQ(Sql("SELECT has_table_privilege('tavrenix_engineer', 'tavrenix.config_version', 'UPDATE')"),
              "f\n");
}

// The same for a visit a sync brings to the server: that unit is merged again whole.
TEST_F(PgArchive, ASyncedVisitThatConflictedIsMergedAgainWhole) {
    const std::vector<std::vector<uint8_t>> images = OverlappingImages();
    // The local archive is filled once and serves both rounds; only the server's database is new
    // each time.
    const std::string file = PathOf("local.sqlite");
    {
        auto local = Open(file);
        ASSERT_NE(local, nullptr) << LastError();
        ASSERT_TRUE(local->AddImage(Boiler, images[0]).has_value()) << LastError();
    }
    // One conflict is overcome by a second attempt; 1000 are more than the sync will try, so it
    // has to fail.
    for (const int failures : {1, 1000}) {
        SCOPED_TRACE(failures);
        Database = Cluster().CreateDatabase();
        ASSERT_NE(Open(Uri()), nullptr) << LastError();
        // The same counter and trigger as for an add: the sequence keeps its value through
        // rollbacks, so it counts the attempts at merging the one visit.
        Sql("CREATE SEQUENCE public.attempts");
        Sql("CREATE FUNCTION public.conflict() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN"
            " IF nextval('public.attempts') <= " +
            std::to_string(failures) +
            " THEN RAISE EXCEPTION 'a conflict' USING ERRCODE = 'serialization_failure'; END IF;"
            " RETURN NEW; END $$");
        Sql("CREATE TRIGGER conflict BEFORE INSERT ON tavrenix.visit FOR EACH ROW EXECUTE FUNCTION "
            "public.conflict()");
        // Existing mode on both sides: the archives were made above, and the sync is not meant to
        // create either.
        auto local = OpenArchiveStore(file, ArchiveOpenMode::Existing, &Reporter);
        auto server = OpenArchiveStore(Uri(), ArchiveOpenMode::Existing, &Reporter);
        ASSERT_TRUE(local && server) << LastError();
        const bool synced = SyncArchives(*local, *server, {}, &Reporter).has_value();
        EXPECT_EQ(synced, failures == 1) << LastError();
        EXPECT_EQ(Sql("SELECT last_value FROM public.attempts"),
                  std::to_string(failures == 1 ? 2 : ArchiveAttempts) + "\n");
        // A visit merged in part, or twice, would show here: there is one row after a success and
        // none after giving up.
        EXPECT_EQ(Sql("SELECT count(*) FROM tavrenix.visit"), synced ? "1\n" : "0\n");
        if (synced) {
            auto archive = Open(Uri(), ArchiveOpenMode::ReadOnly);
            ASSERT_NE(archive, nullptr) << LastError();
            EXPECT_EQ(ArchiveRows(*archive, Boiler), ImageRows(images[0]));
        } else {
            EXPECT_NE(LastError().find("a conflict"), std::string::npos) << LastError();
        }
    }
}

TEST_F(PgArchive, AServerThatCannotBeReachedOrRefusesTheLoginIsToldWithoutThePassword) {
    // Roles belong to the whole cluster, not to one database, so the database's name is added to
    // keep this one from clashing with another test's.
    const std::string role = "engineer_" + Database;
    Sql("CREATE ROLE " + role + " LOGIN PASSWORD 'the-right-one' IN ROLE " + PgCluster::PasswordGroup);
    // A folder that does not exist, given as the host: libpq takes a path as the place of a Unix
    // socket, so the connection fails at once without any network.
    const std::string nowhere = PathOf("no-server-here");
    struct Case {
        std::string Locator;
        std::string Told;
    };
    // The first case finds no server, the second reaches the running one and is refused for a
    // wrong password, and the third gives the password in the keyword form, with the host taken
    // from a service file. The differing openings of the messages tell "cannot be reached" from
    // "refused".
    const std::vector<Case> cases = {
        {"postgresql://" + role + ":Secret-Word@/" + Database + "?host=" + nowhere,
         "Не удалось подключиться к серверу архива \"postgresql://" + role + ":***@/"},
        {"postgresql://" + role + ":Secret-Word@/" + Database + "?host=" + Cluster().SocketFolder().string(),
         "Сервер архива \"postgresql://" + role + ":***@/"},
        {"service=nowhere password=Secret-Word",
         "Не удалось подключиться к серверу архива \"service=nowhere password=***\""},
    };
    const std::string services = PathOf("pg_service.conf");
    // The stream is a temporary, closed at the end of the statement, so the file is complete
    // before libpq looks up the service in it.
    std::ofstream(services) << "[nowhere]\nhost=" << nowhere << "\ndbname=" << Database << "\nuser=" << role
                            << "\n";
    ::setenv("PGSERVICEFILE", services.c_str(), 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Locator);
        for (const ArchiveOpenMode mode : {ArchiveOpenMode::CreateIfMissing, ArchiveOpenMode::ReadOnly}) {
            EXPECT_EQ(Open(c.Locator, mode), nullptr);
            EXPECT_TRUE(LastError().starts_with(c.Told)) << LastError();
            // The whole message is searched, not only its opening, since the text that follows the
            // locator could repeat the password as well.
            EXPECT_EQ(LastError().find("Secret-Word"), std::string::npos) << LastError();
        }
    }
}

} // namespace
