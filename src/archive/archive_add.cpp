// Adding an image to the archive: one transaction that merges its events, keeps its
// configuration when it changed and records the stretch of history it covers.

#include <algorithm>
#include <chrono>
#include <ctime>
#include <map>

#include "archive.h"
#include "archive_sqlite.h"
#include "model/utf8.h"

namespace {

// What the archive takes from one image, worked out before the archive is locked.
struct sImageForArchive {
    sDigest ImageDigest;
    sDigest ConfigDigest;
    sImageJournal Journal;
};

sImageForArchive Prepare(std::span<const uint8_t> image) {
    const auto model = ModelWithConfig(image);
    return {Sha256(image), ConfigDigest(ConfigBlocks(*model)), ArchiveEventsOf(*model)};
}

std::string UtcNow() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

std::optional<sJournalWindow> WindowOf(const sImageJournal& journal) {
    if (journal.Events.empty())
        return std::nullopt;
    const auto [oldest, newest] = std::minmax_element(journal.Events.begin(), journal.Events.end(),
                                                      [](const sArchiveEvent& a, const sArchiveEvent& b) {
                                                          return LogTimeKey(a.Time) < LogTimeKey(b.Time);
                                                      });
    return sJournalWindow{LogTimeKey(oldest->Time), LogTimeKey(newest->Time), journal.RingFull};
}

// The writes of one add, inside its transaction.
class ImageMerge {
  public:
    ImageMerge(SqliteDatabase& db, int64_t device) : Db(db), Device(device) {}

    // The visit that brought this image before, if any, and its configuration version.
    std::optional<int> EarlierVisitVersion(const sDigest& imageDigest) {
        SqliteStatement find =
            Db.Prepare("SELECT c.number AS number FROM visit v JOIN config_version c ON c.id = v.config_version"
                       " WHERE v.device = :device AND v.image_digest = :digest");
        find.Bind(":device", Device).BindBlob(":digest", imageDigest);
        return find.Step() ? std::optional<int>(static_cast<int>(find.Int("number"))) : std::nullopt;
    }

    // The configuration version of this image: the last one when equal, else a new one.
    std::pair<int64_t, int> ConfigVersion(const sDigest& digest, std::span<const uint8_t> image,
                                          bool& created) {
        SqliteStatement last = Db.Prepare(
            "SELECT id, number, digest FROM config_version WHERE device = :device ORDER BY number DESC LIMIT 1");
        last.Bind(":device", Device);
        int number = 0;
        if (last.Step()) {
            number = static_cast<int>(last.Int("number"));
            const std::span<const uint8_t> kept = last.Blob("digest");
            if (std::equal(kept.begin(), kept.end(), digest.begin(), digest.end())) {
                created = false;
                return {last.Int("id"), number};
            }
        }
        SqliteStatement insert =
            Db.Prepare("INSERT INTO config_version(device, number, digest, image)"
                       " VALUES(:device, :number, :digest, :image)");
        insert.Bind(":device", Device).Bind(":number", number + 1).BindBlob(":digest", digest);
        insert.BindBlob(":image", image).Run();
        created = true;
        return {Db.LastInsertId(), number + 1};
    }

    int64_t AddVisit(const sImageForArchive& image, int64_t configVersion) {
        SqliteStatement insert =
            Db.Prepare("INSERT INTO visit(device, image_digest, added_at, config_version,"
                       " ring_full, oldest, newest, events) VALUES(:device, :image_digest, :added_at,"
                       " :config_version, :ring_full, :oldest, :newest, :events)");
        insert.Bind(":device", Device).BindBlob(":image_digest", image.ImageDigest).Bind(":added_at", UtcNow());
        insert.Bind(":config_version", configVersion).Bind(":ring_full", image.Journal.RingFull ? 1 : 0);
        if (const std::optional<sJournalWindow> window = WindowOf(image.Journal))
            insert.Bind(":oldest", window->Oldest).Bind(":newest", window->Newest);
        else
            insert.BindNull(":oldest").BindNull(":newest");
        insert.Bind(":events", static_cast<int64_t>(image.Journal.Events.size())).Run();
        return Db.LastInsertId();
    }

    // Inserts the events the archive lacks. An event it holds already takes this image's
    // signal name when this image was read earlier than the one its name came from: the
    // earliest read after an event knows the name the signal had when it happened.
    void MergeEvents(const std::vector<sArchiveEvent>& events, int64_t visit, sArchiveAdd& result) {
        SqliteStatement insert =
            Db.Prepare("INSERT INTO event(device, time, block_address, kind, start, record, signal, visit)"
                       " VALUES(:device, :time, :block_address, :kind, :start, :record, :signal, :visit)"
                       " ON CONFLICT DO NOTHING");
        SqliteStatement rename =
            Db.Prepare("UPDATE event SET signal = :signal, visit = :visit"
                       " WHERE device = :device AND time = :time AND block_address = :block_address"
                       " AND kind = :kind AND start = :start"
                       " AND (SELECT newest FROM visit WHERE id = event.visit) > (SELECT newest FROM visit "
                       "WHERE id = :visit)");
        for (const sArchiveEvent& event : events) {
            const int64_t signal = SignalId(event.Signal);
            BindEvent(insert, event);
            insert.Bind(":record", event.Record).Bind(":signal", signal).Bind(":visit", visit).Run();
            insert.Reset();
            if (sqlite3_changes(Db.Handle()) > 0) {
                ++result.NewEvents;
                continue;
            }
            ++result.KnownEvents;
            BindEvent(rename, event);
            rename.Bind(":signal", signal).Bind(":visit", visit).Run();
            rename.Reset();
        }
    }

  private:
    // What makes an event the same event: its device, time, block address, kind, start.
    void BindEvent(SqliteStatement& statement, const sArchiveEvent& event) {
        statement.Bind(":device", Device).Bind(":time", LogTimeKey(event.Time));
        statement.Bind(":block_address", event.BlockAddress).Bind(":kind", event.Kind);
        statement.Bind(":start", event.Start ? 1 : 0);
    }

    // Signal names are kept once each; events refer to them.
    int64_t SignalId(const std::u16string& name) {
        if (const auto known = SignalIds.find(name); known != SignalIds.end())
            return known->second;
        const std::string text = ToUtf8(name);
        SqliteStatement find = Db.Prepare("SELECT id FROM signal_name WHERE text = :text");
        find.Bind(":text", text);
        int64_t id = 0;
        if (find.Step()) {
            id = find.Int("id");
        } else {
            Db.Prepare("INSERT INTO signal_name(text) VALUES(:text)").Bind(":text", text).Run();
            id = Db.LastInsertId();
        }
        SignalIds.emplace(name, id);
        return id;
    }

    SqliteDatabase& Db;
    const int64_t Device;
    std::map<std::u16string, int64_t> SignalIds;
};

int64_t FindOrAddDevice(SqliteDatabase& db, const std::string& name, bool& added) {
    SqliteStatement find = db.Prepare("SELECT id FROM device WHERE name = :name");
    find.Bind(":name", name);
    added = !find.Step();
    if (!added)
        return find.Int("id");
    db.Prepare("INSERT INTO device(name) VALUES(:name)").Bind(":name", name).Run();
    return db.LastInsertId();
}

std::vector<sArchiveGap> GapsAdded(const std::vector<sArchiveGap>& before,
                                   const std::vector<sArchiveGap>& after) {
    std::vector<sArchiveGap> added;
    for (const sArchiveGap& gap : after) {
        const bool known = std::any_of(before.begin(), before.end(), [&gap](const sArchiveGap& old) {
            return LogTimeKey(old.After) == LogTimeKey(gap.After) &&
                   LogTimeKey(old.Before) == LogTimeKey(gap.Before);
        });
        if (!known)
            added.push_back(gap);
    }
    return added;
}

} // namespace

std::optional<sArchiveAdd> TArchive::AddImage(std::u16string_view device, std::span<const uint8_t> image) {
    const std::optional<std::u16string> name = CleanDeviceName(device);
    if (!name) {
        Report(RefusedDeviceNameText);
        return std::nullopt;
    }
    if (image.size() != static_cast<size_t>(ImageSize)) {
        Report(u"В архив добавляется только образ памяти целиком (160768 байт)");
        return std::nullopt;
    }
    const sImageForArchive prepared = Prepare(image);
    try {
        SqliteTransaction transaction(*Db);
        sArchiveAdd result;
        const int64_t deviceId = FindOrAddDevice(*Db, ToUtf8(*name), result.NewDevice);
        ImageMerge merge(*Db, deviceId);
        result.SkippedRecords = prepared.Journal.SkippedRecords;
        if (const std::optional<int> version = merge.EarlierVisitVersion(prepared.ImageDigest)) {
            result.AlreadyArchived = true;
            result.KnownEvents = static_cast<int>(prepared.Journal.Events.size());
            result.ConfigVersion = *version;
            return result; // rolled back: nothing to change
        }
        const std::vector<sArchiveGap> gapsBefore = GapsBetween(WindowsOf(deviceId));
        const auto [versionId, versionNumber] =
            merge.ConfigVersion(prepared.ConfigDigest, image, result.NewConfigVersion);
        result.ConfigVersion = versionNumber;
        const int64_t visit = merge.AddVisit(prepared, versionId);
        merge.MergeEvents(prepared.Journal.Events, visit, result);
        result.NewGaps = GapsAdded(gapsBefore, GapsBetween(WindowsOf(deviceId)));
        transaction.Commit();
        return result;
    } catch (const SqliteError& error) {
        ReportFailure(u"Не удалось добавить образ в архив", error);
        return std::nullopt;
    }
}

std::vector<sJournalWindow> TArchive::WindowsOf(int64_t device) {
    SqliteStatement select =
        Db->Prepare("SELECT oldest, newest, ring_full FROM visit WHERE device = :device AND oldest IS NOT NULL");
    select.Bind(":device", device);
    std::vector<sJournalWindow> windows;
    while (select.Step())
        windows.push_back({select.Int("oldest"), select.Int("newest"), select.Int("ring_full") != 0});
    return windows;
}
