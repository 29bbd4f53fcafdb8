// The archive file itself: files that are not an archive refused and left as they were,
// an interrupted creation, and a file of the first schema version.
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <sqlite3.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <variant>

#include "archive_fixtures.h"
#include "archive/archive_open.h"
#include "archive/archive_schema.h"
#include "archive/archive_sqlite.h"
#include "model/utf8.h"
#include "ring_device.h"
#include "support/read_only_place.h"

namespace {

namespace fs = std::filesystem;

const std::u16string Boiler = u"Котельная 3 / шкаф 1";

std::string ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void WriteBytes(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::set<std::string> FilesIn(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.insert(entry.path().filename());
    return names;
}

// Runs SQL on a database with SQLite directly, as another program would.
void RunSql(const fs::path& path, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    const int code = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    EXPECT_EQ(code, SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
}

std::vector<uint8_t> SomeImage(int events = 300) {
    RingDevice device(RingDeviceBlocks());
    device.Run(events);
    return device.Read();
}

class ArchiveFile : public ArchiveTest {
  protected:
    // An archive with one device and one image, closed.
    fs::path MakeArchive(const std::string& name) {
        auto archive = OpenArchive(name);
        EXPECT_TRUE(archive && archive->AddImage(Boiler, SomeImage()));
        return Dir / name;
    }
};

TEST_F(ArchiveFile, WhatIsNoArchiveIsRefusedAndLeftAsItWas) {
    struct Case {
        std::string Name;
        std::function<void(const fs::path&)> Make;
        std::string Message; // follows the quoted file name
    };
    const std::string notOurs = " не является архивом журналов Tavrenix";
    const std::vector<Case> cases = {
        {"text.txt", [](const fs::path& p) { WriteBytes(p, "Журнал за март\n"); }, notOurs},
        {"random.bin",
         [](const fs::path& p) {
             std::mt19937 random(3);
             std::string bytes(4096, 0);
             for (char& c : bytes)
                 c = static_cast<char>(random());
             WriteBytes(p, bytes);
         },
         notOurs},
        {"image.img",
         [](const fs::path& p) {
             const std::vector<uint8_t> image = SomeImage();
             WriteBytes(p, std::string(image.begin(), image.end()));
         },
         notOurs},
        {"short.sqlite", [](const fs::path& p) { WriteBytes(p, std::string("SQLite format 3\0", 16)); },
         notOurs},
        {"other-program.sqlite",
         [](const fs::path& p) { RunSql(p, "PRAGMA application_id = 305419896; CREATE TABLE notes(text);"); },
         notOurs},
        {"unmarked.sqlite", [](const fs::path& p) { RunSql(p, "CREATE TABLE notes(text);"); }, notOurs},
        {"unmarked-wal.sqlite",
         [](const fs::path& p) {
             RunSql(p, "PRAGMA journal_mode = WAL; CREATE TABLE notes(text); INSERT INTO notes VALUES('x');");
         },
         notOurs},
        // Another program's, with its log not folded in yet (it was killed): only a
        // read-only look leaves both files as they are.
        {"unmarked-wal-open.sqlite",
         [](const fs::path& p) {
             const pid_t child = ::fork();
             if (child == 0) {
                 sqlite3* db = nullptr;
                 sqlite3_open(p.c_str(), &db);
                 sqlite3_exec(db, "PRAGMA journal_mode = WAL; CREATE TABLE notes(text);", nullptr, nullptr,
                              nullptr);
                 ::_exit(0);
             }
             ::waitpid(child, nullptr, 0);
             ASSERT_TRUE(fs::exists(p.string() + "-wal"));
         },
         notOurs},
        {"newer.sqlite",
         [this](const fs::path& p) {
             MakeArchive(p.filename());
             RunSql(p, "PRAGMA user_version = 99;");
         },
         " записан более новой версией Tavrenix (версия схемы 99, эта программа читает версии до 3)"},
        {"damaged.sqlite",
         [this](const fs::path& p) {
             MakeArchive(p.filename());
             std::string bytes = ReadBytes(p);
             std::fill(bytes.begin() + 4096, bytes.end(), '\x55');
             WriteBytes(p, bytes);
         },
         " повреждён: "},
        {"truncated.sqlite",
         [this](const fs::path& p) {
             MakeArchive(p.filename());
             fs::resize_file(p, 4096);
         },
         " повреждён: "},
    };
    for (const Case& c : cases) {
        const fs::path path = Dir / c.Name;
        c.Make(path);
        const std::string bytes = ReadBytes(path), log = ReadBytes(path.string() + "-wal");
        const std::set<std::string> files = FilesIn(Dir);
        for (const auto mode : {TArchive::OpenMode::CreateIfMissing, TArchive::OpenMode::ReadOnly}) {
            SCOPED_TRACE(c.Name + (mode == TArchive::OpenMode::ReadOnly ? " to read" : " to add"));
            Reporter.Calls.clear();
            auto archive = TArchive::Open(path, mode, &Reporter);
            // A damaged archive may only show when its damaged pages are read.
            if (archive) {
                if (mode == TArchive::OpenMode::ReadOnly)
                    EXPECT_FALSE(archive->Journal(Boiler).has_value());
                else
                    EXPECT_FALSE(archive->AddImage(Boiler, SomeImage(1600)).has_value());
                archive.reset();
            }
            ASSERT_EQ(Reporter.Calls.size(), 1u);
            EXPECT_EQ(Utf8(Reporter.Calls[0].Caption), "Ошибка");
            const std::string message = Utf8(Reporter.Calls[0].Text);
            EXPECT_NE(message.find("\"" + path.string() + "\"" + c.Message), std::string::npos) << message;
            // The tool's words, not SQLite's ("database disk image is malformed").
            EXPECT_EQ(message.find("database"), std::string::npos) << message;
            EXPECT_TRUE(ReadBytes(path) == bytes) << "the file changed";
            EXPECT_TRUE(ReadBytes(path.string() + "-wal") == log) << "its log changed";
            EXPECT_EQ(FilesIn(Dir), files) << "files were left beside it";
        }
    }
}

// Whatever is no regular file is refused by name before anything opens it: a FIFO would
// block the open until a writer came. Nothing is made in its place or beside it.
TEST_F(ArchiveFile, WhatIsNoRegularFileIsRefusedBeforeItIsOpened) {
    fs::create_directories(Dir / "папка");
    ASSERT_EQ(::mkfifo((Dir / "канал").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", Dir / "устройство");
    fs::create_symlink(Dir / "нет такого", Dir / "ссылка");
    const fs::path archive = MakeArchive("archive.sqlite");
    const std::vector<std::pair<fs::path, std::string>> cases = {
        {Dir / "папка", "это папка"},
        {Dir / "канал", "это канал (FIFO)"},
        {Dir / "устройство", "это устройство"},
        {Dir / "ссылка", "это ссылка на несуществующий файл"},
        {archive, "\"" + archive.string() + "-shm\" рядом с ним — это канал (FIFO)"},
    };
    // A process that holds the FIFO's other end would let a blocking open through: none does,
    // so a blocking open ends the test here.
    ::alarm(20);
    for (const auto& [path, says] : cases) {
        if (path == archive) {
            ASSERT_EQ(::mkfifo((archive.string() + "-shm").c_str(), 0600), 0);
        }
        const std::set<std::string> files = FilesIn(Dir);
        for (const auto mode : {TArchive::OpenMode::ReadOnly, TArchive::OpenMode::Existing,
                                TArchive::OpenMode::CreateIfMissing}) {
            SCOPED_TRACE(path.string() + " mode " + std::to_string(static_cast<int>(mode)));
            EXPECT_EQ(TArchive::Open(path, mode, &Reporter), nullptr);
            EXPECT_EQ(LastError(), "Не удалось открыть архив \"" + path.string() + "\": " + says);
            EXPECT_EQ(FilesIn(Dir), files);
        }
    }
    ::alarm(0);
}

// Only a path where nothing is becomes a new archive: an empty file is somebody's.
TEST_F(ArchiveFile, AnEmptyFileIsNoArchive) {
    const fs::path path = Dir / "empty.sqlite";
    WriteBytes(path, "");
    for (const auto mode :
         {TArchive::OpenMode::ReadOnly, TArchive::OpenMode::Existing, TArchive::OpenMode::CreateIfMissing}) {
        EXPECT_EQ(TArchive::Open(path, mode, &Reporter), nullptr);
        EXPECT_EQ(LastError(), "Файл \"" + path.string() + "\" пуст и не является архивом журналов Tavrenix");
    }
    EXPECT_EQ(fs::file_size(path), 0u);
    EXPECT_EQ(FilesIn(Dir), std::set<std::string>{"empty.sqlite"});
}

TEST_F(ArchiveFile, AFolderOrAMissingFileToReadIsReported) {
    EXPECT_EQ(TArchive::Open(Dir, TArchive::OpenMode::CreateIfMissing, &Reporter), nullptr);
    EXPECT_EQ(LastError(), "Не удалось открыть архив \"" + Dir.string() + "\": это папка");
    const fs::path missing = Dir / "нет.sqlite";
    for (const auto mode : {TArchive::OpenMode::Existing, TArchive::OpenMode::ReadOnly}) {
        EXPECT_EQ(TArchive::Open(missing, mode, &Reporter), nullptr);
        EXPECT_EQ(LastError(),
                  "Не удалось открыть архив \"" + missing.string() + "\": No such file or directory");
    }
    EXPECT_FALSE(fs::exists(missing));
}

// A process that ended right after its add leaves the add in the write-ahead log, beside
// a file that is an archive from the start; a file an earlier Tavrenix left when it
// ended right after creating one (its schema in the log, the header not marked yet) is
// ours too. Both open as the archive they were to become.
TEST_F(ArchiveFile, AnInterruptedCreationOpens) {
    const fs::path path = Dir / "archive.sqlite";
    const std::vector<uint8_t> image = SomeImage();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto archive = TArchive::Open(path, TArchive::OpenMode::CreateIfMissing, nullptr);
        const bool added = archive && archive->AddImage(Boiler, image);
        ::_exit(added ? 0 : 1); // no clean-up: the log is never checkpointed
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_EQ(WEXITSTATUS(status), 0);
    ASSERT_TRUE(fs::exists(path.string() + "-wal"));
    EXPECT_EQ(CheckArchiveFile(path).Kind, ArchiveFileKind::Ours);
    for (const auto mode : {TArchive::OpenMode::ReadOnly, TArchive::OpenMode::CreateIfMissing}) {
        auto archive = TArchive::Open(path, mode, &Reporter);
        ASSERT_NE(archive, nullptr) << LastError();
        EXPECT_EQ(ArchiveRows(*archive, Boiler), ImageRows(image));
    }

    const fs::path earlier = Dir / "earlier.sqlite";
    const pid_t creator = ::fork();
    ASSERT_GE(creator, 0);
    if (creator == 0) {
        sqlite3* db = nullptr;
        sqlite3_open(earlier.c_str(), &db);
        const std::string sql = "PRAGMA journal_mode = WAL; BEGIN;" + std::string(ArchiveSchemaV1) +
                                "PRAGMA application_id = 1413568082; PRAGMA user_version = 1; COMMIT;";
        ::_exit(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK ? 0 : 1);
    }
    ASSERT_EQ(::waitpid(creator, &status, 0), creator);
    ASSERT_EQ(WEXITSTATUS(status), 0);
    ASSERT_EQ(CheckArchiveFile(earlier).Kind, ArchiveFileKind::UnmarkedWal);
    auto archive = OpenArchive(earlier.filename());
    ASSERT_NE(archive, nullptr);
    EXPECT_TRUE(archive->AddImage(Boiler, image).has_value());
    EXPECT_EQ(ArchiveRows(*archive, Boiler), ImageRows(image));
}

// A process killed while it switched a new archive to the write-ahead log leaves the
// file's first page and a rollback journal that started from an empty file: rolling it
// back loses nothing, and the archive is made anew.
TEST_F(ArchiveFile, AnInterruptedSwitchToTheLogOpens) {
    const fs::path path = Dir / "archive.sqlite";
    RunSql(path, "PRAGMA journal_mode = WAL;");
    ASSERT_EQ(CheckArchiveFile(path).Kind, ArchiveFileKind::UnmarkedWal);
    std::string journal(512, '\0');
    const uint8_t magic[] = {0xd9, 0xd5, 0x05, 0xf9, 0x20, 0xa1, 0x63, 0xd7};
    std::copy(std::begin(magic), std::end(magic), journal.begin());
    journal[23] = 1;    // nonce
    journal[26] = 2;    // sector size 512
    journal[30] = 0x10; // page size 4096; pages before the write (offset 16): none
    WriteBytes(path.string() + "-journal", journal);

    auto archive = OpenArchive();
    ASSERT_NE(archive, nullptr);
    EXPECT_TRUE(archive->AddImage(Boiler, SomeImage()).has_value());
}

// The same journal beside another program's database, which had pages before: a
// rollback would change that file, so it is refused as it is.
TEST_F(ArchiveFile, AnUnfinishedWriteOfAnotherProgramIsLeftAlone) {
    const fs::path path = Dir / "other.sqlite";
    RunSql(path, "CREATE TABLE notes(text); PRAGMA journal_mode = WAL;");
    std::string journal(512, '\0');
    const uint8_t magic[] = {0xd9, 0xd5, 0x05, 0xf9, 0x20, 0xa1, 0x63, 0xd7};
    std::copy(std::begin(magic), std::end(magic), journal.begin());
    journal[19] = 2; // two pages before the write
    journal[26] = 2;
    journal[30] = 0x10;
    WriteBytes(path.string() + "-journal", journal);
    const std::string bytes = ReadBytes(path);
    EXPECT_EQ(TArchive::Open(path, TArchive::OpenMode::CreateIfMissing, &Reporter), nullptr);
    EXPECT_EQ(LastError(), "Файл \"" + path.string() + "\" не является архивом журналов Tavrenix");
    EXPECT_TRUE(ReadBytes(path) == bytes);
    EXPECT_TRUE(ReadBytes(path.string() + "-journal") == journal);
}

// Processes making one new archive at once: each makes its own under a temporary name,
// the first to put it in place wins and the others take that one. Every add is kept, and
// no temporary file is left.
TEST_F(ArchiveFile, ProcessesCreatingOneArchiveAtOnceAllAdd) {
    constexpr int Processes = 6;
    const std::vector<uint8_t> image = SomeImage(100);
    for (int round = 0; round < 5; ++round) {
        const fs::path path = Dir / ("round-" + std::to_string(round) + ".sqlite");
        int start[2];
        ASSERT_EQ(::pipe(start), 0);
        std::vector<pid_t> children;
        for (int n = 0; n < Processes; ++n) {
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                ::close(start[1]);
                char go = 0;
                ::read(start[0], &go, 1); // all start when the pipe closes
                auto archive = TArchive::Open(path, TArchive::OpenMode::CreateIfMissing, nullptr);
                const bool added = archive && archive->AddImage(FromUtf8("шкаф " + std::to_string(n)), image);
                ::_exit(added ? 0 : 1);
            }
            children.push_back(child);
        }
        ::close(start[0]);
        ::close(start[1]);
        for (const pid_t child : children) {
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            EXPECT_EQ(WEXITSTATUS(status), 0) << "round " << round;
        }
        auto archive = TArchive::Open(path, TArchive::OpenMode::ReadOnly, &Reporter);
        ASSERT_NE(archive, nullptr) << LastError();
        EXPECT_EQ(archive->Devices()->size(), static_cast<size_t>(Processes)) << "round " << round;
    }
    std::set<std::string> expected;
    for (int round = 0; round < 5; ++round)
        expected.insert("round-" + std::to_string(round) + ".sqlite");
    EXPECT_EQ(FilesIn(Dir), expected);
}

// What another process put at the path while this one made its archive stays there: the
// new archive is put in place only where nothing is, and its temporary file goes.
TEST_F(ArchiveFile, ANewArchiveNeverReplacesWhatCameMeanwhile) {
    const fs::path path = Dir / "archive.sqlite";
    const std::string theirs = "записи другой программы";
    WriteBytes(path, theirs);
    EXPECT_TRUE(CreateArchiveFile(path));
    EXPECT_EQ(ReadBytes(path), theirs);
    EXPECT_EQ(FilesIn(Dir), std::set<std::string>{"archive.sqlite"});
}

// An archive that cannot be written, where SQLite could make neither its log's index nor
// a log: read, unchanged, nothing left beside it; an add refused in the tool's words. On
// read-only media, a log a killed add left beside it is read as well.
TEST_F(ArchiveFile, AnArchiveThatCannotBeWrittenIsRead) {
    struct Case {
        ReadOnlyPlace Place;
        bool LogBeside;
    };
    const std::vector<Case> cases = {
        {ReadOnlyPlace::Mount, false},         {ReadOnlyPlace::Mount, true},
        {ReadOnlyPlace::FolderNoWrite, false}, {ReadOnlyPlace::FolderNoWriteFileWritable, false},
        {ReadOnlyPlace::FileNoWrite, false},
    };
    RingDevice device(RingDeviceBlocks());
    device.Run(700);
    const std::vector<uint8_t> first = device.Read();
    device.Run(300);
    const std::vector<uint8_t> second = device.Read();
    for (size_t n = 0; n < cases.size(); ++n) {
        const Case& c = cases[n];
        SCOPED_TRACE(std::string(NameOf(c.Place)) + (c.LogBeside ? ", a log beside" : ""));
        const fs::path folder = Dir / std::to_string(n);
        fs::create_directories(folder);
        const fs::path path = folder / "archive.sqlite";
        {
            auto archive = TArchive::Open(path, TArchive::OpenMode::CreateIfMissing, &Reporter);
            ASSERT_TRUE(archive && archive->AddImage(Boiler, first));
        }
        if (c.LogBeside) {
            const pid_t child = ::fork();
            if (child == 0) {
                auto archive = TArchive::Open(path, TArchive::OpenMode::Existing, nullptr);
                ::_exit(archive && archive->AddImage(Boiler, second) ? 0 : 1); // the log stays
            }
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            ASSERT_EQ(WEXITSTATUS(status), 0);
            ASSERT_TRUE(fs::exists(path.string() + "-wal"));
        }
        const std::vector<JournalRow> expected = ImageRows(c.LogBeside ? second : first);
        const std::set<std::string> files = FilesIn(folder);
        const std::string bytes = ReadBytes(path);
        PrepareModes(c.Place, folder, path, {Dir});
        const int status = RunReadOnly(c.Place, folder, [&] {
            RecordingReporter reporter;
            auto archive = TArchive::Open(path, TArchive::OpenMode::ReadOnly, &reporter);
            const std::vector<JournalRow> rows =
                archive ? ArchiveRows(*archive, Boiler) : std::vector<JournalRow>{};
            if (rows != expected) {
                std::fprintf(stderr, "%zu of %zu rows read: %s\n", rows.size(), expected.size(),
                             reporter.Calls.empty() ? "" : Utf8(reporter.Calls.back().Text).c_str());
                return 1;
            }
            archive.reset();
            if (TArchive::Open(path, TArchive::OpenMode::CreateIfMissing, &reporter) ||
                Utf8(reporter.Calls.back().Text) !=
                    "Архив \"" + path.string() + "\" доступен только для чтения: добавлять в него нельзя") {
                std::fprintf(stderr, "add: %s\n", Utf8(reporter.Calls.back().Text).c_str());
                return 2;
            }
            return 0;
        });
        EXPECT_EQ(status, 0);
        EXPECT_EQ(FilesIn(folder), files);
        EXPECT_TRUE(ReadBytes(path) == bytes) << "the archive changed";
        ::chmod(folder.c_str(), 0755);
    }
}

// A file as the first schema version wrote it, made here with that version's own text.
// Every connection holds the archive to the references of its schema: a row that names
// a visit, a signal name, a configuration version or a device that is not there is
// refused, and what the adds wrote has none.
TEST_F(ArchiveFile, EveryConnectionKeepsTheReferences) {
    const fs::path path = MakeArchive("references.sqlite");
    {
        auto archive = OpenArchive(path.filename());
        ASSERT_NE(archive, nullptr);
        RingDevice device(RingDeviceBlocks());
        device.Run(1600);
        ASSERT_TRUE(archive->AddImage(u"Насосная", device.Read()).has_value());
    }
    const auto references = [](SqliteDatabase& db) {
        std::vector<std::string> broken;
        SqliteStatement check = db.Prepare("PRAGMA foreign_key_check");
        while (check.Step())
            broken.push_back(check.Text("table"));
        EXPECT_EQ(broken, std::vector<std::string>{});
        return db.QueryInt("PRAGMA foreign_keys");
    };
    auto reading = OpenToRead(path);
    EXPECT_EQ(references(*reading), 1) << "reading";
    const auto looked = LookInto(path, [&](SqliteDatabase& db) {
        return std::optional<std::u16string>(references(db) == 1 ? u"on" : u"off");
    });
    EXPECT_EQ(looked, std::optional<std::u16string>(u"on")) << "looking into";
    reading.reset();

    auto writing = OpenToWrite(path);
    EXPECT_EQ(references(*writing), 1) << "writing";
    const std::vector<std::string> dangling = {
        "INSERT INTO event(device, time, block_address, kind, start, record, signal, visit)"
        " SELECT device, time + 1, block_address, kind, start, record, signal, 9999 FROM event LIMIT 1",
        "INSERT INTO event(device, time, block_address, kind, start, record, signal, visit)"
        " SELECT device, time + 1, block_address, kind, start, record, 9999, visit FROM event LIMIT 1",
        "INSERT INTO visit(device, image_digest, added_at, config_version, ring_full, events)"
        " SELECT device, x'00', added_at, 9999, ring_full, 0 FROM visit LIMIT 1",
        "INSERT INTO config_version(device, number, digest, image) SELECT 9999, 99, digest, image"
        " FROM config_version LIMIT 1",
        "DELETE FROM visit",
    };
    for (const std::string& sql : dangling)
        EXPECT_THROW(writing->Execute(sql.c_str()), SqliteError) << sql;
    EXPECT_EQ(references(*writing), 1);
}

// The devices' names and counts of events, as the archive lists them.
std::vector<std::pair<std::u16string, int64_t>> CountsOf(TArchive& archive) {
    std::vector<std::pair<std::u16string, int64_t>> counts;
    for (const sArchiveDevice& device : archive.Devices().value_or(std::vector<sArchiveDevice>{}))
        counts.emplace_back(device.Name, device.Events);
    return counts;
}

// A file of the second schema version with one device: read as it is, it still counts the
// device's events; opened to add, it gets the index of the events by identity and the
// devices' counts of events, through which an add finds the device holding the same events,
// and counts its own.
TEST_F(ArchiveFile, AFileOfTheSecondSchemaVersionGetsItsIndexAndCountsOfEvents) {
    RingDevice device(RingDeviceBlocks());
    device.Run(1000);
    const std::vector<uint8_t> first = device.Read();
    device.Run(300);
    const std::vector<uint8_t> second = device.Read();
    {
        auto archive = OpenArchive("version-2.sqlite");
        ASSERT_TRUE(archive && archive->AddImage(u"Шкаф 1", first));
    }
    const fs::path path = Dir / "version-2.sqlite";
    RunSql(path, "DROP INDEX IF EXISTS event_identity; DROP TRIGGER IF EXISTS event_counted;"
                 " DROP TRIGGER IF EXISTS event_uncounted; ALTER TABLE device DROP COLUMN events;"
                 " PRAGMA user_version = 2;");
    const auto schema = [&path] {
        SqliteDatabase db(path.string(), SQLITE_OPEN_READONLY);
        return std::to_string(db.QueryInt("PRAGMA user_version")) + " " +
               db.QueryText("SELECT coalesce((SELECT sql FROM sqlite_schema WHERE name = 'event_identity'), '')");
    };
    using Counts = std::vector<std::pair<std::u16string, int64_t>>;
    {
        auto reader = TArchive::Open(path.string(), TArchive::OpenMode::ReadOnly, &Reporter);
        ASSERT_NE(reader, nullptr) << LastError();
        EXPECT_EQ(CountsOf(*reader), (Counts{{u"Шкаф 1", 1000}})) << LastError();
    }
    EXPECT_EQ(schema(), "2 ") << "reading changes nothing";

    auto archive = OpenArchive(path.filename());
    ASSERT_NE(archive, nullptr);
    EXPECT_EQ(schema(), "3 CREATE INDEX event_identity ON event(time, block_address, kind, start)");
    EXPECT_EQ(CountsOf(*archive), (Counts{{u"Шкаф 1", 1000}}));
    const auto added = archive->AddImage(Boiler, second);
    ASSERT_TRUE(added.has_value());
    EXPECT_EQ(added->SameDeviceAs, (std::vector<std::u16string>{u"Шкаф 1"}));
    EXPECT_EQ(CountsOf(*archive), (Counts{{Boiler, 1300}, {u"Шкаф 1", 1000}}));
}

TEST_F(ArchiveFile, AFileOfTheFirstSchemaVersionOpensAndTakesImages) {
    const fs::path path = Dir / "version-1.sqlite";
    RingDevice device(RingDeviceBlocks());
    device.Run(1000);
    const std::vector<uint8_t> image = device.Read();
    const sDigest imageDigest = Sha256(image), configDigest = ConfigDigest(ConfigBlocksOf(image));

    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "PRAGMA journal_mode = WAL; BEGIN;", nullptr, nullptr, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, std::string(ArchiveSchemaV1).c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    const auto run =
        [db](const char* sql,
             const std::vector<std::variant<int64_t, std::string, sDigest, std::vector<uint8_t>>>& values) {
            sqlite3_stmt* statement = nullptr;
            ASSERT_EQ(sqlite3_prepare_v2(db, sql, -1, &statement, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
            for (size_t i = 0; i < values.size(); ++i) {
                const int n = static_cast<int>(i + 1);
                if (const auto* number = std::get_if<int64_t>(&values[i]))
                    sqlite3_bind_int64(statement, n, *number);
                else if (const auto* text = std::get_if<std::string>(&values[i]))
                    sqlite3_bind_text(statement, n, text->c_str(), -1, SQLITE_TRANSIENT);
                else if (const auto* digest = std::get_if<sDigest>(&values[i]))
                    sqlite3_bind_blob(statement, n, digest->data(), 32, SQLITE_TRANSIENT);
                else
                    sqlite3_bind_blob(statement, n, std::get<std::vector<uint8_t>>(values[i]).data(),
                                      ImageSize, SQLITE_TRANSIENT);
            }
            EXPECT_EQ(sqlite3_step(statement), SQLITE_DONE) << sqlite3_errmsg(db);
            sqlite3_finalize(statement);
        };
    run("INSERT INTO device(id, name) VALUES(1, ?)", {std::string("Котельная 3 / шкаф 1")});
    run("INSERT INTO config_version(id, device, number, digest, image) VALUES(1, 1, 1, ?, ?)",
        {configDigest, image});
    auto model = ModelWithImage(image);
    model->DecodeLog();
    const auto& history = device.History();
    run("INSERT INTO visit(id, device, image_digest, added_at, config_version, ring_full, oldest, newest, "
        "events)"
        " VALUES(1, 1, ?, '2025-03-01T10:00:00Z', 1, 0, ?, ?, 1000)",
        {imageDigest, LogTimeKey(history.front().Time), LogTimeKey(history.back().Time)});
    for (int n = 0; n < 1000; ++n) {
        const sLogRecord& record = model->Log().Records[n];
        run("INSERT OR IGNORE INTO signal_name(text) VALUES(?)", {Utf8(record.Signal)});
        run("INSERT INTO event(device, time, block_address, kind, start, record, signal, visit)"
            " VALUES(1, ?, ?, ?, ?, ?, (SELECT id FROM signal_name WHERE text = ?), 1)",
            {LogTimeKey(record.Time), int64_t{history[n].Address}, int64_t{history[n].Kind},
             int64_t{history[n].Start}, int64_t{n}, Utf8(record.Signal)});
    }
    ASSERT_EQ(sqlite3_exec(db, "PRAGMA application_id = 1413568082; PRAGMA user_version = 1; COMMIT;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);

    auto archive = OpenArchive(path.filename());
    ASSERT_NE(archive, nullptr);
    EXPECT_EQ(ArchiveRows(*archive, Boiler), ImageRows(image));
    EXPECT_TRUE(archive->AddImage(Boiler, image)->AlreadyArchived);
    device.Run(700);
    const auto added = archive->AddImage(Boiler, device.Read());
    ASSERT_TRUE(added.has_value());
    EXPECT_EQ(added->NewEvents, 700);
    EXPECT_EQ(added->KnownEvents, 820);
    EXPECT_EQ(added->ConfigVersion, 1);
    EXPECT_EQ(archive->Journal(Boiler)->size(), 1700u);
}

} // namespace
