// tavrenix-cli archive sync and fleet, run as a user runs them: what each prints, a
// second sync, a sync killed after some units, the same device under two names; the
// server another file, or a database on the test program's private PostgreSQL cluster.
#include <ctime>
#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "archive/archive.h"
#include "model/utf8.h"
#include "program_run.h"
#include "ring_device.h"
#include "support/pg_cluster.h"

namespace {

namespace fs = std::filesystem;

// Starts the command-line tool as a separate program and checks its exit status, its printed text
// and the archives it leaves. A test takes ring images from Images, loads them into archives with
// Add, then runs sync, fleet or a listing and compares the text. Path turns an archive name into a
// file path or a database URI, so the same test bodies serve both engines. The expected counts
// follow from the ring holding 1520 events: the four images end at events 1000, 1600, 3300 and
// 3500.
const std::string Boiler = "Котельная 3 / шкаф 1";

// The parameter is the engine of the server archive; the local archive is a file with either
// value. GoogleTest builds a new fixture for each test, so archives are not shared between tests.
class CliArchiveSync : public testing::TestWithParam<std::string> {
  protected:
    ProgramOutcome Run(const std::vector<std::string>& args) {
        return RunProgram(TAVRENIX_CLI, args, Scratch.Path);
    }

    // A file in the scratch folder; an archive named "server..." is a fresh database on
    // the cluster when the server is PostgreSQL.
    std::string Path(const std::string& name) {
        // The prefix decides, not the role in a test: "server-reference.sqlite" becomes a
        // database, while "reference-local.sqlite" and the image files stay in the scratch folder.
        // A server archive under a name without this prefix would be tested as a file in the
        // PostgreSQL run too.
        if (GetParam() != "PostgreSql" || !name.starts_with("server"))
            return Scratch.Path / name;
        // The first use of a name creates its database and later uses return the same URI. Without
        // this memory Add and Sync would each get a fresh, empty database for one name.
        auto [known, added] = Servers.try_emplace(name);
        if (added) {
            PgCluster* cluster = TheCluster();
            if (!cluster)
                throw std::runtime_error("no PostgreSQL cluster for the tests");
            known->second = cluster->Uri(cluster->CreateDatabase());
        }
        return known->second;
    }

    std::string WriteImage(const std::string& name, const std::vector<uint8_t>& image) {
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the path is handed to a program that reads the file.
        std::ofstream(Path(name), std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()), image.size());
        return Path(name);
    }

    void Add(const std::string& archive, const std::string& device, const std::string& image) {
        const ProgramOutcome run =
            Run({"archive", "add", image, "--device", device, "--archive", Path(archive)});
        // ASSERT_EQ returns from Add alone; the failure is recorded, but the calling test goes on.
        ASSERT_EQ(run.Status, 0) << run.Err;
    }

    // The outcome is returned unchecked because one caller expects the sync to be killed.
    ProgramOutcome Sync(const std::string& local, const std::string& server) {
        return Run({"archive", "sync", "--archive", Path(local), "--server", Path(server)});
    }

    // What the tool tells of the device: its journal, gaps and configuration versions.
    std::string StateOf(const std::string& archive, const std::string& device = Boiler) {
        std::string state;
        for (const char* command : {"journal", "gaps"})
            state += Run({"archive", command, "--device", device, "--archive", Path(archive)}).Out;
        // The devices command gets no device name, so the compared text covers the whole archive,
        // while the journal and gaps are those of one device.
        const std::string devices = Run({"archive", "devices", "--archive", Path(archive)}).Out;
        return state + devices;
    }

    // Four visits to one device, its ring running on and its configuration changing.
    std::vector<std::string> Images() {
        std::vector<ImageBuilder::Block> blocks = RingDeviceBlocks();
        RingDevice device(blocks);
        std::vector<std::string> images;
        for (int events : {1000, 600, 1700, 200}) {
            // The order inside the loop matters: events run first, then the image is taken, then
            // the description changes. The first image thus carries the original description and
            // the second carries variant 1, which gives each visit its own configuration version.
            device.Run(events);
            images.push_back(WriteImage("visit-" + std::to_string(images.size()) + ".img", device.Read()));
            blocks[0].Description = "Шкаф, вариант " + std::to_string(images.size());
            device.SetBlocks(blocks);
        }
        return images;
    }

    ScratchDir Scratch;
    // Archive name to database URI; stays empty when the server is a file.
    std::map<std::string, std::string> Servers;
};

// The first image holds events 1 to 1000 and the second 81 to 1600, since 1600 - 1520 = 80 were
// overwritten. The server therefore lacks 80 events and the local archive lacks 600; the shared
// 920 are not counted either way.
TEST_P(CliArchiveSync, PrintsWhatWentEachWayAndThatASecondSyncHadNothingToDo) {
    const std::vector<std::string> images = Images();
    Add("local.sqlite", Boiler, images[0]);
    Add("server.sqlite", Boiler, images[1]);
    ProgramOutcome run = Sync("local.sqlite", "server.sqlite");
    ASSERT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(run.Out, "\"" + Boiler +
                           "\": to the server 1 visits, 80 events, 1 configuration versions;"
                           " from the server 1 visits, 600 events, 1 configuration versions\n");
    EXPECT_EQ(run.Err, "");
    // With one side a file and the other possibly a database, equal text also shows that both
    // engines list the merged history in the same order and form.
    EXPECT_EQ(StateOf("local.sqlite"), StateOf("server.sqlite"));

    run = Sync("local.sqlite", "server.sqlite");
    ASSERT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(run.Out, "\"" + Boiler +
                           "\": to the server 0 visits, 0 events, 0 configuration versions;"
                           " from the server 0 visits, 0 events, 0 configuration versions\n"
                           "nothing to sync: both archives hold the same visits\n");
}

// The local archive starts with events 1 to 1000 and 1781 to 3300, the server with 81 to 1600 and
// 1981 to 3500. Merged they give 1 to 1600 and 1781 to 3500, so one gap of 180 events remains, and
// an interrupted sync must end in that same state.
TEST_P(CliArchiveSync, ASyncKilledAfterSomeUnitsIsFinishedByTheNext) {
    const std::vector<std::string> images = Images();
    Add("reference-local.sqlite", Boiler, images[0]);
    Add("reference-local.sqlite", Boiler, images[2]);
    Add("server-reference.sqlite", Boiler, images[1]);
    Add("server-reference.sqlite", Boiler, images[3]);
    // An uninterrupted sync of the same four visits sets the state that the interrupted ones are
    // measured against.
    ASSERT_EQ(Sync("reference-local.sqlite", "server-reference.sqlite").Status, 0);
    const std::string expected = StateOf("reference-local.sqlite");
    // Each round uses new archive names, so it starts from unsynced archives and not from what the
    // previous round finished.
    for (int units : {1, 2, 3}) {
        const std::string local = "local-" + std::to_string(units) + ".sqlite";
        const std::string server = "server-" + std::to_string(units) + ".sqlite";
        Add(local, Boiler, images[0]);
        Add(local, Boiler, images[2]);
        Add(server, Boiler, images[1]);
        Add(server, Boiler, images[3]);
        // Set in the test process for the started tool to inherit, and removed straight after that
        // run; left in place it would also act on the sync that has to finish the work.
        setenv("TAVRENIX_SYNC_KILL_AFTER_UNITS", std::to_string(units).c_str(), 1);
        const ProgramOutcome killed = Sync(local, server);
        unsetenv("TAVRENIX_SYNC_KILL_AFTER_UNITS");
        // Status -1 stands for a run that did not exit by itself. Without this check the test
        // could pass with a sync that was never interrupted.
        EXPECT_EQ(killed.Status, -1) << "killed after " << units << " units";
        ASSERT_EQ(Sync(local, server).Status, 0);
        EXPECT_EQ(StateOf(local), expected) << units;
        EXPECT_EQ(StateOf(server), expected) << units;
        // The finishing sync must leave no unit behind, which a further sync shows by finding
        // nothing to do.
        EXPECT_NE(Sync(local, server).Out.find("nothing to sync"), std::string::npos) << units;
    }
}

// The first two images share events 81 to 1000, which is what ties the two names to one device.
// The warning goes to standard error and the exit status stays 0.
TEST_P(CliArchiveSync, TheSameDeviceUnderAnotherNameIsWarnedOfAndStillAdded) {
    const std::vector<std::string> images = Images();
    Add("local.sqlite", Boiler, images[0]);
    // Run directly and not through Add, because the texts printed by a successful add are what is
    // checked here.
    ProgramOutcome run =
        Run({"archive", "add", images[1], "--device", "Шкаф 1", "--archive", Path("local.sqlite")});
    ASSERT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(run.Err, "tavrenix-cli: \"Шкаф 1\": возможно, это то же устройство, что " + Boiler + "\n");
    EXPECT_NE(run.Out.find("(a new device)"), std::string::npos) << run.Out;

    // The server holds the second image under a third name, so both local devices overlap with it
    // and the sync has to warn once for each of them.
    Add("server.sqlite", "Котельная 3", images[1]);
    run = Sync("local.sqlite", "server.sqlite");
    ASSERT_EQ(run.Status, 0) << run.Err;
    EXPECT_NE(
        run.Err.find("tavrenix-cli: \"" + Boiler + "\": возможно, это то же устройство, что Котельная 3\n"),
        std::string::npos)
        << run.Err;
    EXPECT_NE(run.Err.find("tavrenix-cli: \"Шкаф 1\": возможно, это то же устройство, что Котельная 3\n"),
              std::string::npos)
        << run.Err;
}

TEST_P(CliArchiveSync, FleetPrintsALinePerDevice) {
    const std::vector<std::string> images = Images();
    Add("server.sqlite", Boiler, images[0]);
    Add("server.sqlite", Boiler, images[2]);
    char today[16];
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    // The expected dates are taken in UTC, so the test does not depend on the time zone of the
    // machine.
    gmtime_r(&now, &utc);
    std::strftime(today, sizeof today, "%Y-%m-%d", &utc);
    // The gap: from the first visit's newest event to the oldest the third still held.
    const std::string gaps =
        Run({"archive", "gaps", "--device", Boiler, "--archive", Path("server.sqlite")}).Out;
    // The two times are cut out of the gaps listing, 24 bytes each, so fleet is checked against
    // what the tool itself reports. size() counts bytes, which steps over the whole Cyrillic word
    // in UTF-8.
    const std::string after = gaps.substr(gaps.find("между ") + std::string("между ").size(), 24);
    const std::string before = gaps.substr(gaps.find(" и ") + std::string(" и ").size(), 24);

    ProgramOutcome run = Run({"archive", "fleet", "--archive", Path("server.sqlite")});
    ASSERT_EQ(run.Status, 0) << run.Err;
    // 2520 events are 1000 from the first visit plus a full ring of 1520 from the third. Events
    // 1001 to 1780 were overwritten between them, which makes the single gap.
    const std::string line =
        Boiler + "\t" + today + "\t0\t2520\t2\t" + today + "\t1\t" + after + "\t" + before;
    EXPECT_EQ(run.Out, line + "\n");
    run = Run({"archive", "fleet", "--csv", "--archive", Path("server.sqlite")});
    ASSERT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(run.Out, "name,last visit,days since,events,configuration versions,last change,gaps,"
                       "newest gap after,newest gap before\r\n" +
                           Boiler + "," + today + ",0,2520,2," + today + ",1," + after + "," + before +
                           "\r\n");
}

// An engineer takes the history of the devices named to a site, into an archive that
// did not exist yet; other devices stay on the server.
TEST_P(CliArchiveSync, PullsTheNamedDevicesIntoANewArchive) {
    const std::vector<std::string> images = Images();
    Add("server.sqlite", Boiler, images[0]);
    Add("server.sqlite", Boiler, images[2]);
    Add("server.sqlite", "Насосная", images[3]);
    Add("server.sqlite", "Котельная 2", images[1]);
    const ProgramOutcome run = Run({"archive", "sync", "--archive", Path("site.sqlite"), "--server",
                                    Path("server.sqlite"), "--device", Boiler, "--device", "Насосная"});
    ASSERT_EQ(run.Status, 0) << run.Err;
    // Boiler brings 1000 + 1520 = 2520 events from two visits; the other device brings one full
    // ring of 1520. Nothing goes to the server, as the new archive has no visits.
    EXPECT_EQ(run.Out, "\"" + Boiler +
                           "\": to the server 0 visits, 0 events, 0 configuration versions;"
                           " from the server 2 visits, 2520 events, 2 configuration versions\n"
                           "\"Насосная\": to the server 0 visits, 0 events, 0 configuration versions;"
                           " from the server 1 visits, 1520 events, 1 configuration versions\n");
    EXPECT_EQ(Run({"archive", "journal", "--device", Boiler, "--archive", Path("site.sqlite")}).Out,
              Run({"archive", "journal", "--device", Boiler, "--archive", Path("server.sqlite")}).Out);
    // The name searched for is not a part of Boiler's name, so a match could come only from the
    // device that was not asked for.
    EXPECT_EQ(Run({"archive", "devices", "--archive", Path("site.sqlite")}).Out.find("Котельная 2"),
              std::string::npos);
}

TEST_P(CliArchiveSync, SyncNeedsAServer) {
    const ProgramOutcome run = Run({"archive", "sync", "--archive", Path("local.sqlite")});
    EXPECT_EQ(run.Status, 2);
    EXPECT_NE(run.Err.find("--server LOCATOR is needed"), std::string::npos) << run.Err;
    // The local name is a file path with both engines, so this shows in both runs that the
    // arguments are refused before an archive is created.
    EXPECT_FALSE(fs::exists(Path("local.sqlite")));
}

// The values double as test name suffixes, so they must be made of letters, digits or underscores.
// Path compares against the exact text "PostgreSql"; a different spelling here would silently run
// the file variant twice.
INSTANTIATE_TEST_SUITE_P(Servers, CliArchiveSync, testing::Values("Sqlite", "PostgreSql"),
                         [](const testing::TestParamInfo<std::string>& engine) { return engine.param; });

} // namespace
