// The archive's queries in SQLite: parameters bound by name, columns read by name.

#include "archive_store_sqlite.h"

#include <algorithm>
#include <set>
#include <unordered_map>

#include "archive_schema.h"
#include "archive_sqlite.h"
#include "model/log_record.h"
#include "model/utf8.h"

// The visit order of IArchiveStore::Visits, as SQL: blobs compare as memcmp does.
#define VISIT_ORDER "newest IS NOT NULL, newest, image_digest"
// VISIT_ORDER with every term reversed, so that LIMIT 1 picks the last visit where VISIT_ORDER
// picks the first. The two must change together. The first term is 0 for a visit without a window
// and 1 otherwise: visits without a window come first in the one order and last in the other.
#define VISIT_ORDER_DESCENDING "newest IS NOT NULL DESC, newest DESC, image_digest DESC"

namespace {

// A NULL, such as min(time) over no events or the bounds of a visit without a window, becomes
// nullopt and not the time of key 0.
std::optional<sLogTime> TimeColumn(const SqliteStatement& row, std::string_view column) {
    return row.IsNull(column) ? std::nullopt : std::optional<sLogTime>(LogTimeFromKey(row.Int(column)));
}

// Reads the whole table in one pass, so that Events finds each row's text in memory by its signal
// id instead of joining signal_name for every event.
std::unordered_map<int64_t, std::u16string> SignalNames(SqliteDatabase& db) {
    SqliteStatement select = db.Prepare("SELECT id, text FROM signal_name");
    std::unordered_map<int64_t, std::u16string> names;
    while (select.Step())
        names.emplace(select.Int("id"), FromUtf8(select.Text("text")));
    return names;
}

// What makes an event the same event: its device, time, block address, kind, start.
void BindEvent(SqliteStatement& statement, int64_t device, const sArchiveEvent& event) {
    // AddEvent, TakeNameOfEarlierVisit and DevicesHoldingAny share these five parameter names, so
    // a name changed here must change in the SQL of all three.
    statement.Bind(":device", device).Bind(":time", LogTimeKey(event.Time));
    statement.Bind(":block_address", event.BlockAddress).Bind(":kind", event.Kind);
    statement.Bind(":start", event.Start ? 1 : 0);
}

} // namespace

// The store owns the connection from here on. The cached statements are prepared later, each on
// its first use.
TSqliteArchiveStore::TSqliteArchiveStore(std::string path, std::unique_ptr<SqliteDatabase> db)
    : Path(std::move(path)), Db(std::move(db)) {}

TSqliteArchiveStore::~TSqliteArchiveStore() = default;

// Prepares the statement on the first call and keeps it in the member passed in. Later calls
// ignore `sql`, so a member must always be used with the same text. The reference points into that
// member, and the next call with it resets the statement and loses its current row.
SqliteStatement& TSqliteArchiveStore::Cached(std::unique_ptr<SqliteStatement>& statement, const char* sql) {
    if (!statement)
        statement = std::make_unique<SqliteStatement>(Db->Handle(), sql);
    // The last use may have stopped on a row, and SQLite takes no new bindings on a statement that
    // has been stepped until it is reset.
    statement->Reset();
    return *statement;
}

// Lookups followed by an insert, as in SignalName, count on the write lock: no other connection
// can add the same text between the two statements.
void TSqliteArchiveStore::Begin() {
    Db->BeginWrite();
}

void TSqliteArchiveStore::Commit() {
    Db->Commit();
}

// Every statement that goes through Cached has to be in this list, so a new one must be added here
// too. A member is still null if its query has not run yet, hence the check.
void TSqliteArchiveStore::Rollback() noexcept {
    // A statement left mid-way would keep the transaction's read open.
    for (auto* statement : {&InsertEvent, &RenameEvent, &FindSignal, &InsertSignal, &HoldersOfEvent})
        if (*statement)
            (*statement)->Reset();
    Db->Rollback();
}

std::optional<int64_t> TSqliteArchiveStore::FindDevice(std::u16string_view name) {
    SqliteStatement find = Db->Prepare("SELECT id FROM device WHERE name = :name");
    find.Bind(":name", ToUtf8(name));
    return find.Step() ? std::optional<int64_t>(find.Int("id")) : std::nullopt;
}

// The id is the connection's last inserted row, so it must be read before anything else is
// inserted through the same connection.
int64_t TSqliteArchiveStore::AddDevice(std::u16string_view name) {
    Db->Prepare("INSERT INTO device(name) VALUES(:name)").Bind(":name", ToUtf8(name)).Run();
    return Db->LastInsertId();
}

std::vector<sArchiveDevice> TSqliteArchiveStore::Devices() {
    // A file read as it is may be older than the count kept with each device (version 3).
    const bool counted = Db->QueryInt("PRAGMA user_version") >= 3;
    // Each figure has its own subquery because joining the tables would multiply their rows: a
    // device with 100 events, 3 visits and 2 versions would give 600 rows to count. A device
    // without events still gets its row, with both times NULL.
    SqliteStatement select =
        Db->Prepare(std::string("SELECT d.name AS name, ") +
                    (counted ? "d.events" : "(SELECT count(*) FROM event WHERE device = d.id)") +
                    " AS events,"
                    " (SELECT count(*) FROM visit WHERE device = d.id) AS visits,"
                    " (SELECT count(*) FROM config_version WHERE device = d.id) AS versions,"
                    " (SELECT min(time) FROM event WHERE device = d.id) AS first,"
                    " (SELECT max(time) FROM event WHERE device = d.id) AS last"
                    " FROM device d ORDER BY d.name");
    std::vector<sArchiveDevice> devices;
    while (select.Step()) {
        devices.push_back({FromUtf8(select.Text("name")), select.Int("events"),
                           static_cast<int>(select.Int("visits")), static_cast<int>(select.Int("versions")),
                           TimeColumn(select, "first"), TimeColumn(select, "last")});
    }
    return devices;
}

// Tells by the image's digest whether this very image was added for the device before; nullopt
// means it was not. The number is read through the join and not kept with the visit, so it stays
// right after RenumberConfigVersions.
std::optional<int> TSqliteArchiveStore::VisitedConfigVersion(int64_t device, const sDigest& image) {
    SqliteStatement find =
        Db->Prepare("SELECT c.number AS number FROM visit v JOIN config_version c ON c.id = v.config_version"
                    " WHERE v.device = :device AND v.image_digest = :digest");
    find.Bind(":device", device).BindBlob(":digest", image);
    return find.Step() ? std::optional<int>(static_cast<int>(find.Int("number"))) : std::nullopt;
}

std::optional<sStoredConfigVersion> TSqliteArchiveStore::LastConfigVersion(int64_t device) {
    SqliteStatement last = Db->Prepare(
        "SELECT id, number, digest FROM config_version WHERE device = :device ORDER BY number DESC LIMIT 1");
    last.Bind(":device", device);
    if (!last.Step())
        return std::nullopt;
    // The blob is a view into the statement's current row, which ends with the statement on
    // return, so the bytes are copied out.
    const std::span<const uint8_t> digest = last.Blob("digest");
    return sStoredConfigVersion{last.Int("id"), static_cast<int>(last.Int("number")),
                                std::vector<uint8_t>(digest.begin(), digest.end())};
}

int64_t TSqliteArchiveStore::AddConfigVersion(int64_t device, int number, const sDigest& digest,
                                              std::span<const uint8_t> image) {
    SqliteStatement insert = Db->Prepare("INSERT INTO config_version(device, number, digest, image)"
                                         " VALUES(:device, :number, :digest, :image)");
    insert.Bind(":device", device).Bind(":number", number).BindBlob(":digest", digest);
    insert.BindBlob(":image", image).Run();
    return Db->LastInsertId();
}

// Each version is shown with the first of its visits in the visit order, so both times come from
// one visit. With visits whose newest keys are 300 and 500 it takes the one with 300, but a visit
// without a window goes before both and leaves the newest time empty. A version that no visit
// refers to is not listed, as the join is an inner one.
std::vector<sConfigVersionInfo> TSqliteArchiveStore::ConfigVersions(int64_t device) {
    SqliteStatement select = Db->Prepare(
        "SELECT c.number AS number, v.added_at AS added_at, v.newest AS newest FROM config_version c"
        " JOIN visit v ON v.id = (SELECT id FROM visit WHERE config_version = c.id"
        " ORDER BY " VISIT_ORDER " LIMIT 1)"
        " WHERE c.device = :device ORDER BY c.number");
    select.Bind(":device", device);
    std::vector<sConfigVersionInfo> versions;
    while (select.Step()) {
        versions.push_back(
            {static_cast<int>(select.Int("number")), select.Text("added_at"), TimeColumn(select, "newest")});
    }
    return versions;
}

// nullopt means that the device has no version of this number; an image stored with no bytes comes
// back as an empty vector instead.
std::optional<std::vector<uint8_t>> TSqliteArchiveStore::ConfigVersionImage(int64_t device, int number) {
    SqliteStatement select =
        Db->Prepare("SELECT image FROM config_version WHERE device = :device AND number = :number");
    select.Bind(":device", device).Bind(":number", number);
    if (!select.Step())
        return std::nullopt;
    const std::span<const uint8_t> image = select.Blob("image");
    return std::vector<uint8_t>(image.begin(), image.end());
}

// A device counts only if its last visit in the visit order has this configuration; one that had
// it earlier and has since moved on is passed over. Of several such devices the one with the
// newest journal entry wins: with newest keys 900 and 700, the one with 900. Devices whose visits
// all lack a window have a NULL maximum, which SQLite sorts last in descending order.
std::optional<std::u16string> TSqliteArchiveStore::DeviceWithLatestConfig(const sDigest& digest) {
    SqliteStatement same = Db->Prepare(
        "SELECT d.name AS name FROM device d JOIN config_version c ON c.device = d.id"
        " WHERE c.digest = :digest AND c.id = (SELECT config_version FROM visit WHERE device = d.id"
        " ORDER BY " VISIT_ORDER_DESCENDING " LIMIT 1)"
        " ORDER BY (SELECT max(newest) FROM visit WHERE device = d.id) DESC LIMIT 1");
    same.BindBlob(":digest", digest);
    return same.Step() ? std::optional<std::u16string>(FromUtf8(same.Text("name"))) : std::nullopt;
}

// Should several versions of the device share the digest, the lowest id is taken, so the answer
// does not depend on the order in which rows are found.
std::optional<sStoredConfigVersion> TSqliteArchiveStore::FindConfigVersion(int64_t device,
                                                                           const sDigest& digest) {
    SqliteStatement find = Db->Prepare("SELECT id, number, digest FROM config_version"
                                       " WHERE device = :device AND digest = :digest ORDER BY id LIMIT 1");
    find.Bind(":device", device).BindBlob(":digest", digest);
    if (!find.Step())
        return std::nullopt;
    const std::span<const uint8_t> kept = find.Blob("digest");
    return sStoredConfigVersion{find.Int("id"), static_cast<int>(find.Int("number")),
                                std::vector<uint8_t>(kept.begin(), kept.end())};
}

// Must run inside a transaction, or a stop between the two updates would leave negative numbers
// behind. If versions 1, 2, 3 are to become 2, 1, 3, writing 2 to the first row at once would
// clash with the second; after the first update they stand at -1, -2, -3 and nothing is in the
// way.
void TSqliteArchiveStore::RenumberConfigVersions(int64_t device) {
    // Out of the way first: the numbers are unique per device at every step.
    Db->Prepare("UPDATE config_version SET number = -number WHERE device = :device")
        .Bind(":device", device)
        .Run();
    // The condition is appended to the shared ranking query, so that text has to end where a WHERE
    // may follow and has to name its version table c.
    Db->Prepare("UPDATE config_version SET number = ranked.n FROM (" ARCHIVE_CONFIG_VERSION_RANKS
                " WHERE c.device = :device) AS ranked WHERE config_version.id = ranked.id")
        .Bind(":device", device)
        .Run();
}

// A visit without a window gets NULL in both bounds, never in one alone; Windows and Visits rely
// on this when they test only `oldest`. The ring flag is taken from the visit itself, and the
// windows read back later get theirs from the same column.
int64_t TSqliteArchiveStore::AddVisit(const sStoredVisit& visit) {
    SqliteStatement insert =
        Db->Prepare("INSERT INTO visit(device, image_digest, added_at, config_version,"
                    " ring_full, oldest, newest, events) VALUES(:device, :image_digest, :added_at,"
                    " :config_version, :ring_full, :oldest, :newest, :events)");
    insert.Bind(":device", visit.Device).BindBlob(":image_digest", visit.ImageDigest);
    insert.Bind(":added_at", visit.AddedAt).Bind(":config_version", visit.ConfigVersion);
    insert.Bind(":ring_full", visit.RingFull ? 1 : 0);
    if (visit.Window)
        insert.Bind(":oldest", visit.Window->Oldest).Bind(":newest", visit.Window->Newest);
    else
        insert.BindNull(":oldest").BindNull(":newest");
    insert.Bind(":events", visit.Events).Run();
    return Db->LastInsertId();
}

// Visits without a window are left out, and the rest come in no promised order.
std::vector<sJournalWindow> TSqliteArchiveStore::Windows(int64_t device) {
    SqliteStatement select = Db->Prepare(
        "SELECT oldest, newest, ring_full FROM visit WHERE device = :device AND oldest IS NOT NULL");
    select.Bind(":device", device);
    std::vector<sJournalWindow> windows;
    while (select.Step())
        windows.push_back({select.Int("oldest"), select.Int("newest"), select.Int("ring_full") != 0});
    return windows;
}

std::vector<sVisitEntry> TSqliteArchiveStore::Visits(std::optional<int64_t> device) {
    // The "v." before VISIT_ORDER qualifies only its first word. The later `newest` and
    // `image_digest` are found as the result columns of those names, so these aliases must stay in
    // the select list.
    SqliteStatement select = Db->Prepare(
        "SELECT v.id AS id, v.device AS device, d.name AS name, v.image_digest AS image_digest,"
        " v.added_at AS added_at, v.config_version AS config_version, v.ring_full AS ring_full,"
        " v.oldest AS oldest, v.newest AS newest, v.events AS events, c.number AS number, c.digest AS digest"
        " FROM visit v JOIN device d ON d.id = v.device JOIN config_version c ON c.id = v.config_version"
        " WHERE :all OR v.device = :device ORDER BY v.device, v." VISIT_ORDER);
    // One statement serves both cases: without a device :all is 1, the condition holds for every
    // row, and the 0 bound to :device has no effect.
    select.Bind(":all", device ? 0 : 1).Bind(":device", device.value_or(0));
    std::vector<sVisitEntry> visits;
    // Copies no more than the digest holds: a longer blob is cut off, and a shorter one leaves
    // zeros at the end.
    const auto digestOf = [&select](std::string_view column) {
        sDigest digest{};
        const std::span<const uint8_t> kept = select.Blob(column);
        std::copy_n(kept.begin(), std::min(kept.size(), digest.size()), digest.begin());
        return digest;
    };
    while (select.Step()) {
        sVisitEntry& entry = visits.emplace_back();
        entry.Id = select.Int("id");
        entry.DeviceName = FromUtf8(select.Text("name"));
        sStoredVisit& visit = entry.Visit;
        visit.Device = select.Int("device");
        visit.ImageDigest = digestOf("image_digest");
        visit.AddedAt = select.Text("added_at");
        visit.ConfigVersion = select.Int("config_version");
        if (!select.IsNull("oldest"))
            visit.Window =
                sJournalWindow{select.Int("oldest"), select.Int("newest"), select.Int("ring_full") != 0};
        // Set outside the window's condition, since a visit without a window keeps its flag too.
        visit.RingFull = select.Int("ring_full") != 0;
        visit.Events = select.Int("events");
        entry.ConfigNumber = static_cast<int>(select.Int("number"));
        entry.ConfigDigest = digestOf("digest");
    }
    return visits;
}

// Finds the text's id or inserts the text, so that equal names share one row and events hold only
// its id.
int64_t TSqliteArchiveStore::SignalName(std::u16string_view name) {
    const std::string text = ToUtf8(name);
    SqliteStatement& find = Cached(FindSignal, "SELECT id FROM signal_name WHERE text = :text");
    find.Bind(":text", text);
    if (find.Step()) {
        const int64_t id = find.Int("id");
        find.Reset(); // a statement left on its row would hold its read open
        return id;
    }
    Cached(InsertSignal, "INSERT INTO signal_name(text) VALUES(:text)").Bind(":text", text).Run();
    return Db->LastInsertId();
}

// An event the device already has is left untouched, with the record, name and visit it came with,
// and the result is false. Only a clash on a unique key is skipped like this; other failures of
// the insert are still errors.
bool TSqliteArchiveStore::AddEvent(int64_t device, const sArchiveEvent& event, int64_t signal,
                                   int64_t visit) {
    SqliteStatement& insert = Cached(
        InsertEvent, "INSERT INTO event(device, time, block_address, kind, start, record, signal, visit)"
                     " VALUES(:device, :time, :block_address, :kind, :start, :record, :signal, :visit)"
                     " ON CONFLICT DO NOTHING");
    BindEvent(insert, device, event);
    insert.Bind(":record", event.Record).Bind(":signal", signal).Bind(":visit", visit).Run();
    // Counts the rows of the latest change on the connection, so it has to be read straight after
    // the insert: 1 for a new event, 0 for one that was there.
    return Db->Changes() > 0;
}

// Keeps each event named by the earliest visit that holds it, whatever order the images are added
// in. If the event has its name from a visit with newest key 500 and this visit has 300, (500,
// ...) > (300, ...) holds and the name changes; the other way round nothing happens. With equal
// keys the smaller image digest wins, and a NULL key against any other makes the comparison NULL,
// which changes nothing. The event's record number stays as it was first stored.
void TSqliteArchiveStore::TakeNameOfEarlierVisit(int64_t device, const sArchiveEvent& event, int64_t signal,
                                                 int64_t visit) {
    SqliteStatement& rename =
        Cached(RenameEvent, "UPDATE event SET signal = :signal, visit = :visit"
                            " WHERE device = :device AND time = :time AND block_address = :block_address"
                            " AND kind = :kind AND start = :start"
                            " AND (SELECT newest, image_digest FROM visit WHERE id = event.visit)"
                            " > (SELECT newest, image_digest FROM visit WHERE id = :visit)");
    BindEvent(rename, device, event);
    rename.Bind(":signal", signal).Bind(":visit", visit).Run();
}

// Gives only the events whose name now comes from this visit, not all that its image held: those
// named by another visit are absent. An unknown visit gives an empty list.
std::vector<sArchiveEvent> TSqliteArchiveStore::EventsNamedBy(int64_t visit) {
    SqliteStatement select = Db->Prepare(
        "SELECT e.time AS time, e.block_address AS block_address, e.kind AS kind, e.start AS start,"
        " e.record AS record, s.text AS signal FROM event e JOIN visit v ON v.id = :visit"
        " JOIN signal_name s ON s.id = e.signal WHERE e.device = v.device AND e.visit = :visit"
        " ORDER BY e.time, e.block_address, e.kind, e.start");
    select.Bind(":visit", visit);
    std::vector<sArchiveEvent> events;
    while (select.Step()) {
        events.push_back({LogTimeFromKey(select.Int("time")),
                          static_cast<uint8_t>(select.Int("block_address")),
                          static_cast<uint8_t>(select.Int("kind")), select.Int("start") != 0,
                          static_cast<int32_t>(select.Int("record")), FromUtf8(select.Text("signal"))});
    }
    return events;
}

std::vector<std::u16string> TSqliteArchiveStore::DevicesHoldingAny(int64_t device,
                                                                   std::span<const sArchiveEvent> events) {
    // Each event looked up once by its identity (the index event_identity), so that the
    // cost follows the image's events, not the number of devices the archive holds.
    std::set<int64_t> others;
    for (const sArchiveEvent& event : events) {
        SqliteStatement& find =
            Cached(HoldersOfEvent, "SELECT device FROM event WHERE time = :time AND block_address = :block_address"
                                   " AND kind = :kind AND start = :start AND device <> :device");
        // Here the device is bound to be excluded: the SQL asks for `device <> :device`, while the
        // other four values must match.
        BindEvent(find, device, event);
        // The set keeps each device once: two devices that share 100 events with the image give
        // 200 rows but only two name lookups below.
        while (find.Step())
            others.insert(find.Int("device"));
    }
    // By name in SQLite's own order of text, the bytes of its UTF-8, as std::string
    // compares them.
    std::vector<std::string> names;
    for (const int64_t other : others) {
        SqliteStatement name = Db->Prepare("SELECT name FROM device WHERE id = :id");
        name.Bind(":id", other);
        if (name.Step())
            names.push_back(name.Text("name"));
    }
    // Sorted before the conversion, because UTF-16 units order differently: U+FF01 is EF BC 81 in
    // UTF-8 and precedes U+10000, F0 90 80 80, yet in UTF-16 FF01 comes after D800.
    std::sort(names.begin(), names.end());
    std::vector<std::u16string> holding;
    for (const std::string& name : names)
        holding.push_back(FromUtf8(name));
    return holding;
}

// Both ends of the range are included, and a range whose start lies after its end gives no events.
std::vector<sArchiveEvent> TSqliteArchiveStore::Events(int64_t device, int64_t fromKey, int64_t toKey) {
    const std::unordered_map<int64_t, std::u16string> names = SignalNames(*Db);
    // In the order of the key, which costs no sort.
    SqliteStatement select = Db->Prepare("SELECT time, block_address, kind, start, record, signal FROM event"
                                         " WHERE device = :device AND time BETWEEN :from AND :to"
                                         " ORDER BY time, block_address, kind, start");
    select.Bind(":device", device).Bind(":from", fromKey).Bind(":to", toKey);
    std::vector<sArchiveEvent> events;
    while (select.Step()) {
        const auto name = names.find(select.Int("signal"));
        // An event whose signal id is not among the names read above is still returned, with an
        // empty name.
        events.push_back({LogTimeFromKey(select.Int("time")), static_cast<uint8_t>(select.Int("block_address")),
                          static_cast<uint8_t>(select.Int("kind")), select.Int("start") != 0,
                          static_cast<int32_t>(select.Int("record")),
                          name != names.end() ? name->second : std::u16string()});
    }
    return events;
}
