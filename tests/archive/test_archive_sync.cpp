// Two archives kept in step: what goes each way, a second sync, a sync killed half-way,
// two at once, the same visits through several archives in any order, and a device
// that turns up under another name. Each test runs in every engine (ArchiveEngines).
#include <algorithm>
#include <csignal>
#include <numeric>
#include <random>
#include <sys/wait.h>
#include <unistd.h>

#include <sqlite3.h>

#include "archive/archive_schema.h"
#include "archive/archive_sync.h"
#include "archive_fixtures.h"
#include "ring_device.h"

namespace {

const std::u16string Boiler = u"Котельная 3 / шкаф 1";
const std::u16string Pumps = u"Насосная 2";

using Images = std::vector<std::vector<uint8_t>>;

// What an archive tells of a device; equal for archives that hold the same visits.
struct DeviceState {
    std::vector<JournalRow> Rows;
    std::vector<std::pair<std::string, std::string>> Gaps;
    std::vector<sDigest> Versions; // the configuration of version 1, 2, ...
    int Visits = 0;
    bool operator==(const DeviceState&) const = default;
};

void PrintTo(const DeviceState& state, std::ostream* out) {
    *out << state.Rows.size() << " events, " << state.Gaps.size() << " gaps, " << state.Versions.size()
         << " versions, " << state.Visits << " visits";
}

DeviceState StateOf(TArchive& archive, const std::u16string& device) {
    DeviceState state;
    state.Rows = ArchiveRows(archive, device);
    state.Gaps = GapTimes(archive.Gaps(device).value_or(std::vector<sArchiveGap>{}));
    const auto versions = archive.ConfigVersions(device).value_or(std::vector<sConfigVersionInfo>{});
    for (const sConfigVersionInfo& version : versions)
        state.Versions.push_back(ConfigDigest(*archive.ConfigVersionBlocks(device, version.Number)));
    for (const sArchiveDevice& known : archive.Devices().value_or(std::vector<sArchiveDevice>{}))
        if (known.Name == device)
            state.Visits = known.Visits;
    return state;
}

// Visits to one device whose ring ran on by less than a ring, exactly a ring and more
// than a ring between them; its configuration changes twice and comes back; two reads
// see the same journal under a renamed signal, so only a rule for equal visits tells
// whose name the events keep.
Images RingVisits() {
    std::vector<ImageBuilder::Block> blocks = RingDeviceBlocks(), renamed = blocks, smaller = blocks;
    renamed[0].Inputs[0] = "Пуск насоса";
    smaller.pop_back();
    RingDevice device(blocks);
    Images images;
    const auto visit = [&](int events, const std::vector<ImageBuilder::Block>& configuration) {
        device.SetBlocks(configuration);
        device.Run(events);
        images.push_back(device.Read());
    };
    visit(900, blocks);
    visit(400, blocks);   // less than a ring
    visit(0, renamed);    // the same journal, read again after a rename
    visit(1520, renamed); // exactly a ring: looks like one event lost
    visit(1700, smaller); // more than a ring: 180 lost
    visit(300, blocks);   // back to the first configuration
    return images;
}

class ArchiveSync : public AnyArchiveTest {
  protected:
    std::unique_ptr<IArchiveStore> Store(const std::string& name) {
        auto store = OpenArchiveStore(LocatorOf(name), ArchiveOpenMode::CreateIfMissing, &Reporter);
        EXPECT_NE(store, nullptr) << LastError();
        return store;
    }

    void Add(const std::string& archive, const std::u16string& device, const Images& images,
             const std::vector<size_t>& which) {
        auto opened = OpenArchive(archive);
        for (size_t n : which)
            ASSERT_TRUE(opened->AddImage(device, images[n]).has_value()) << n << ": " << LastError();
    }

    std::vector<sDeviceSync> Sync(const std::string& local, const std::string& server,
                                  const sSyncOptions& options = {}) {
        auto from = Store(local), to = Store(server);
        auto synced = SyncArchives(*from, *to, options, &Reporter);
        EXPECT_TRUE(synced.has_value()) << LastError();
        return synced.value_or(std::vector<sDeviceSync>{});
    }

    DeviceState State(const std::string& archive, const std::u16string& device) {
        return StateOf(*OpenArchive(archive), device);
    }

    // The device as one archive holds it that had every image added in time order.
    DeviceState InTimeOrder(const std::u16string& device, const Images& images) {
        std::vector<size_t> all(images.size());
        std::iota(all.begin(), all.end(), size_t{0});
        Add("reference.sqlite", device, images, all);
        return State("reference.sqlite", device);
    }

    // A sync in a child process that kills itself after `units` units.
    void SyncKilledAfter(const std::string& local, const std::string& server, int units) {
        const std::string localLocator = LocatorOf(local), serverLocator = LocatorOf(server);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            auto from = OpenArchiveStore(localLocator, ArchiveOpenMode::CreateIfMissing, nullptr);
            auto to = OpenArchiveStore(serverLocator, ArchiveOpenMode::CreateIfMissing, nullptr);
            int done = 0;
            sSyncOptions options;
            options.AfterUnit = [&done, units] {
                if (++done == units)
                    raise(SIGKILL);
            };
            _exit(from && to && SyncArchives(*from, *to, options, nullptr) ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "finished before unit " << units;
    }
};

const sDeviceSync* Find(const std::vector<sDeviceSync>& synced, const std::u16string& device) {
    const auto found = std::find_if(synced.begin(), synced.end(),
                                    [&device](const sDeviceSync& entry) { return entry.Device == device; });
    return found == synced.end() ? nullptr : &*found;
}

TEST_P(ArchiveSync, PushesWhatTheServerLacksPullsWhatTheLocalArchiveLacksAndThenChangesNothing) {
    const Images boiler = RingVisits();
    RingDevice pumpDevice(RingDeviceBlocks(), 7);
    pumpDevice.Run(300);
    const Images pumps = {pumpDevice.Read()};
    Add("local.sqlite", Boiler, boiler, {0, 1, 3});
    Add("server.sqlite", Boiler, boiler, {1, 2, 4, 5});
    Add("server.sqlite", Pumps, pumps, {0});

    const std::vector<sDeviceSync> first = Sync("local.sqlite", "server.sqlite");
    ASSERT_EQ(first.size(), 1u) << "only the devices the local archive knows";
    EXPECT_EQ(first[0].Device, Boiler);
    EXPECT_EQ(first[0].ToServer.Visits, 2);
    EXPECT_EQ(first[0].FromServer.Visits, 3);
    EXPECT_EQ(first[0].FromServer.ConfigVersions, 1) << "the smaller configuration";
    EXPECT_EQ(first[0].ToServer.ConfigVersions, 0);
    EXPECT_GT(first[0].ToServer.Events, 0);
    EXPECT_GT(first[0].FromServer.Events, 0);
    EXPECT_TRUE(first[0].SameDeviceAs.empty());

    const DeviceState expected = InTimeOrder(Boiler, boiler);
    EXPECT_EQ(State("local.sqlite", Boiler), expected);
    EXPECT_EQ(State("server.sqlite", Boiler), expected);
    EXPECT_EQ(OpenArchive("local.sqlite")->Devices()->size(), 1u) << "not pulled unless named";

    const std::vector<sDeviceSync> second = Sync("local.sqlite", "server.sqlite");
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].ToServer, sSyncCounts{});
    EXPECT_EQ(second[0].FromServer, sSyncCounts{});

    sSyncOptions named;
    named.Pull = {Pumps};
    const std::vector<sDeviceSync> third = Sync("local.sqlite", "server.sqlite", named);
    const sDeviceSync* pulled = Find(third, Pumps);
    ASSERT_NE(pulled, nullptr);
    EXPECT_EQ(pulled->FromServer, (sSyncCounts{1, 300, 1}));
    EXPECT_EQ(State("local.sqlite", Pumps).Rows, ImageRows(pumps[0]));
}

// The same visits reach the server through three archives, each added in its own
// shuffled order and synced in turn: the events, their names, the gaps and the numbered
// configuration versions are those of one archive that had them all in time order.
TEST_P(ArchiveSync, TheSameVisitsThroughThreeArchivesInAnyOrderGiveTheSameHistory) {
    const Images images = RingVisits();
    const DeviceState expected = InTimeOrder(Boiler, images);
    ASSERT_EQ(expected.Gaps.size(), 2u) << "the ring exactly and the ring and more";
    ASSERT_EQ(expected.Versions.size(), 3u);
    // First an order that brings the two reads of one journal to the server the later one
    // first, then shuffled ones.
    std::vector<std::vector<size_t>> orders = {{2, 5, 1, 3, 0, 4}};
    std::mt19937 random(24);
    for (int shuffled = 0; shuffled < 2; ++shuffled) {
        std::vector<size_t> order(images.size());
        std::iota(order.begin(), order.end(), size_t{0});
        std::shuffle(order.begin(), order.end(), random);
        orders.push_back(order);
    }
    for (size_t round = 0; round < orders.size(); ++round) {
        const std::vector<size_t>& order = orders[round];
        const std::string server = "server-" + std::to_string(round) + ".sqlite";
        std::vector<std::string> sites;
        for (size_t site = 0; site < 3; ++site) {
            sites.push_back("site-" + std::to_string(round) + "-" + std::to_string(site) + ".sqlite");
            // Each site holds two of the visits, and the last site one of the first's too.
            std::vector<size_t> held = {order[2 * site + 1], order[2 * site]};
            if (site == 2)
                held.push_back(order[0]);
            Add(sites.back(), Boiler, images, held);
        }
        for (const std::string& site : sites)
            Sync(site, server);
        Sync(sites.front(), server);
        const std::string trace = testing::PrintToString(order);
        EXPECT_EQ(State(server, Boiler), expected) << trace;
        EXPECT_EQ(State(sites.front(), Boiler), expected) << trace;
    }
}

TEST_P(ArchiveSync, ASyncKilledAfterAnyUnitIsFinishedByTheNextOne) {
    const Images images = RingVisits();
    const DeviceState expected = InTimeOrder(Boiler, images);
    for (int units : {1, 2, 4}) {
        const std::string local = "local-" + std::to_string(units) + ".sqlite";
        const std::string server = "server-" + std::to_string(units) + ".sqlite";
        Add(local, Boiler, images, {0, 2, 4});
        Add(server, Boiler, images, {1, 3, 5});
        SyncKilledAfter(local, server, units);
        const std::vector<sDeviceSync> rest = Sync(local, server);
        ASSERT_EQ(rest.size(), 1u);
        EXPECT_EQ(rest[0].ToServer.Visits + rest[0].FromServer.Visits, 6 - units) << units;
        EXPECT_EQ(State(local, Boiler), expected) << units;
        EXPECT_EQ(State(server, Boiler), expected) << units;
        const std::vector<sDeviceSync> again = Sync(local, server);
        EXPECT_EQ(again[0].ToServer, sSyncCounts{}) << units;
        EXPECT_EQ(again[0].FromServer, sSyncCounts{}) << units;
    }
}

TEST_P(ArchiveSync, TwoSyncsAtOnceBothSucceed) {
    const Images images = RingVisits();
    const DeviceState expected = InTimeOrder(Boiler, images);
    Add("first.sqlite", Boiler, images, {0, 1, 2, 3});
    Add("second.sqlite", Boiler, images, {2, 3, 4, 5});
    const std::string server = LocatorOf("server.sqlite");
    std::vector<pid_t> children;
    for (const std::string& local : {LocatorOf("first.sqlite"), LocatorOf("second.sqlite")}) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            auto from = OpenArchiveStore(local, ArchiveOpenMode::CreateIfMissing, nullptr);
            auto to = OpenArchiveStore(server, ArchiveOpenMode::CreateIfMissing, nullptr);
            _exit(from && to && SyncArchives(*from, *to, {}, nullptr) ? 0 : 1);
        }
        children.push_back(child);
    }
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    EXPECT_EQ(State("server.sqlite", Boiler), expected);
    Sync("first.sqlite", "server.sqlite");
    EXPECT_EQ(State("first.sqlite", Boiler), expected);
}

// Overlapping events under two names are told of, by add and by sync, and both still
// do what they were asked.
TEST_P(ArchiveSync, TheSameDeviceUnderAnotherNameIsToldOf) {
    RingDevice device(RingDeviceBlocks(), 3), other(RingDeviceBlocks(), 4);
    device.Run(800);
    const std::vector<uint8_t> first = device.Read();
    device.Run(500);
    const std::vector<uint8_t> second = device.Read();
    device.Run(2000);
    const std::vector<uint8_t> later = device.Read(); // shares nothing with the others
    other.Run(800);
    const Images images = {first, second, later, other.Read()};

    auto archive = OpenArchive("local.sqlite");
    ASSERT_TRUE(archive->AddImage(Boiler, first).has_value());
    ASSERT_TRUE(archive->AddImage(u"Котельная 9", images[3]).has_value());
    const auto renamed = archive->AddImage(u"Котельная 3 (шкаф 1)", second);
    ASSERT_TRUE(renamed.has_value());
    EXPECT_EQ(renamed->SameDeviceAs, std::vector<std::u16string>{Boiler});
    EXPECT_EQ(renamed->NewEvents, 1300) << "kept as asked, under the name given";
    EXPECT_TRUE(archive->AddImage(u"Котельная 3 (шкаф 1)", later)->SameDeviceAs.empty());
    EXPECT_TRUE(archive->AddImage(Boiler, second)->SameDeviceAs.size() == 1);
    archive.reset();

    Add("server.sqlite", u"Шкаф 1", images, {0});
    const std::vector<sDeviceSync> synced = Sync("local.sqlite", "server.sqlite");
    const sDeviceSync* boiler = Find(synced, Boiler);
    ASSERT_NE(boiler, nullptr);
    // Its copy under the other local name went first (by name), then the server's own.
    EXPECT_EQ(boiler->SameDeviceAs, (std::vector<std::u16string>{u"Котельная 3 (шкаф 1)", u"Шкаф 1"}));
    EXPECT_EQ(boiler->ToServer.Visits, 2);
    const sDeviceSync* unrelated = Find(synced, u"Котельная 9");
    ASSERT_NE(unrelated, nullptr);
    EXPECT_TRUE(unrelated->SameDeviceAs.empty());
    EXPECT_EQ(SameDeviceText(u"Шкаф 1"), u"возможно, это то же устройство, что Шкаф 1");
}

INSTANTIATE_ARCHIVE_ENGINES(ArchiveSync);

// A file of the first schema version kept a version each time the configuration changed,
// numbered as the images came: opened to add, one configuration is one version again,
// numbered by the earliest visit that saw it, and every visit keeps its configuration.
TEST(ArchiveSyncFile, AFileOfTheFirstVersionGetsOneVersionPerConfiguration) {
    ArchiveScratch scratch;
    const std::string path = scratch.PathOf("version-1.sqlite");
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    const std::string sql = "PRAGMA journal_mode = WAL; BEGIN;" + std::string(ArchiveSchemaV1) +
                            "INSERT INTO device(id, name) VALUES(1, 'Котельная');"
                            // A, then B, then A again as a version of its own.
                            "INSERT INTO config_version(id, device, number, digest, image) VALUES"
                            " (1, 1, 1, x'0A', x'01'), (2, 1, 2, x'0B', x'02'), (3, 1, 3, x'0A', x'03');"
                            // The image with B that came last was read first.
                            "INSERT INTO visit(id, device, image_digest, added_at, config_version, "
                            "ring_full, oldest, newest, events)"
                            " VALUES (1, 1, x'01', '2025-01-01T00:00:00Z', 1, 0, 90, 100, 0),"
                            " (2, 1, x'02', '2025-02-01T00:00:00Z', 2, 0, 190, 200, 0),"
                            " (3, 1, x'03', '2025-03-01T00:00:00Z', 3, 0, 290, 300, 0),"
                            " (4, 1, x'04', '2025-04-01T00:00:00Z', 2, 0, 40, 50, 0);"
                            "PRAGMA application_id = 1413568082; PRAGMA user_version = 1; COMMIT;";
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);

    auto store = OpenArchiveStore(path, ArchiveOpenMode::Existing, &scratch.Reporter);
    ASSERT_NE(store, nullptr) << scratch.LastError();
    ExpectVersionsOfTheMigratedArchive(*store, "4, 1, 2, 3");
}

} // namespace
