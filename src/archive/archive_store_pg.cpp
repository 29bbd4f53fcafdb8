// The archive's queries on a PostgreSQL server: values bound as $1..$n, columns read by
// name, bytes as BYTEA in its hex form.

#include "archive_store_pg.h"

#include <algorithm>

#include "model/log_record.h"
#include "model/utf8.h"

namespace {

// Values travel as decimal text, so the one-byte fields of an event (block address, kind) are
// widened to int64_t here and go out as numbers, not as characters: a kind of 7 becomes "7".
PgValue Number(int64_t value) {
    return std::to_string(value);
}

// The server accepts these words as input but answers a boolean column with "t" or "f", which is
// why the readers below compare with "t" and not with "true".
PgValue Flag(bool value) {
    return value ? "true" : "false";
}

// BYTEA's hex input form: \x and two hex digits a byte.
PgValue Bytes(std::span<const uint8_t> bytes) {
    // The prefix is two characters, a backslash and an x, as in the server's text. The bytes 0A FF
    // become \x0aff: 2 + 2 * 2 = 6 characters, which is what the reserve below asks for.
    static constexpr char Digits[] = "0123456789abcdef";
    std::string text = "\\x";
    text.reserve(2 + 2 * bytes.size());
    for (const uint8_t byte : bytes) {
        text += Digits[byte >> 4];
        text += Digits[byte & 0x0F];
    }
    return text;
}

// The digit's value, or -1 for a character that is not a hex digit, so that the caller can refuse
// the text. Both cases of the letters are taken: 'b' and 'B' give 11.
int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// BYTEA as the server sends it in text results (bytea_output = hex, set per connection).
std::vector<uint8_t> BytesColumn(const PgResult& result, int row, std::string_view column) {
    const std::string text = result.Text(row, column);
    // The prefix test makes the text at least two characters long, so the reserve below cannot go
    // under zero; the even length makes text[at + 1] exist for each pair. An empty BYTEA, \x
    // alone, passes and gives no bytes, since 2 / 2 - 1 = 0.
    if (!text.starts_with("\\x") || text.size() % 2 != 0)
        throw PgError(PgError::Kind::Usage, "the column " + std::string(column) + " holds no hex bytes");
    std::vector<uint8_t> bytes;
    bytes.reserve(text.size() / 2 - 1);
    for (size_t at = 2; at < text.size(); at += 2) {
        // Both halves are checked before they are joined, since -1 shifted into a byte would pass
        // for data. For the pair 1f: 1 << 4 | 15 = 31.
        const int high = HexDigit(text[at]), low = HexDigit(text[at + 1]);
        if (high < 0 || low < 0)
            throw PgError(PgError::Kind::Usage, "the column " + std::string(column) + " holds no hex bytes");
        bytes.push_back(static_cast<uint8_t>(high << 4 | low));
    }
    return bytes;
}

// Fits the kept bytes into the fixed size without complaint: a shorter value is filled up with
// zeros at its end, a longer one is cut. Code that must notice a wrong length needs the raw bytes
// of BytesColumn, as LastConfigVersion and FindConfigVersion hand them on.
sDigest DigestColumn(const PgResult& result, int row, std::string_view column) {
    const std::vector<uint8_t> kept = BytesColumn(result, row, column);
    sDigest digest{};
    std::copy_n(kept.begin(), std::min(kept.size(), digest.size()), digest.begin());
    return digest;
}

// NULL stands for "no time": min and max over a device without events give it, and so does the
// newest column of a visit added without a window.
std::optional<sLogTime> TimeColumn(const PgResult& result, int row, std::string_view column) {
    return result.IsNull(row, column) ? std::nullopt
                                      : std::optional<sLogTime>(LogTimeFromKey(result.Int(row, column)));
}

// What makes an event the same event: its device, time, block address, kind, start.
std::vector<PgValue> EventKeyValues(int64_t device, const sArchiveEvent& event) {
    // The order here is the order of $1 to $5 in the statements of AddEvent and
    // TakeNameOfEarlierVisit; what those append is numbered from $6, so a value added here shifts
    // their parameters.
    return {Number(device), Number(LogTimeKey(event.Time)), Number(event.BlockAddress), Number(event.Kind),
            Flag(event.Start)};
}

// The visit order of IArchiveStore::Visits, as SQL: BYTEA compares as memcmp does.
#define PG_VISIT_ORDER "newest IS NOT NULL, newest, image_digest"
// The exact reverse of PG_VISIT_ORDER, term by term, so that LIMIT 1 gives the last visit of that
// order. The first term puts visits with events ahead: with newest DESC alone PostgreSQL would
// sort the NULLs first, and a visit without events would pass for the latest. Change the two
// orders together.
#define PG_VISIT_ORDER_DESCENDING "newest IS NOT NULL DESC, newest DESC, image_digest DESC"

// Builds the event from columns named time, block_address, kind, start, record and signal; a query
// whose rows come here must give its columns these names. The values are listed in the order of
// the struct's members.
sArchiveEvent EventOf(const PgResult& rows, int row) {
    return {
        LogTimeFromKey(rows.Int(row, "time")),         static_cast<uint8_t>(rows.Int(row, "block_address")),
        static_cast<uint8_t>(rows.Int(row, "kind")),   rows.Text(row, "start") == "t",
        static_cast<int32_t>(rows.Int(row, "record")), FromUtf8(rows.Text(row, "signal"))};
}

} // namespace

// The store takes over the connection and is its owner from here on.
TPgArchiveStore::TPgArchiveStore(std::string locator, std::unique_ptr<PgConnection> connection)
    : Shown(std::move(locator)), Connection(std::move(connection)) {}

TPgArchiveStore::~TPgArchiveStore() = default;

PgResult TPgArchiveStore::Run(std::string_view sql, const std::vector<PgValue>& values) {
    // Events accepted by AddEvent may still wait in PendingEvents, so they are sent before any
    // other statement; otherwise a query would miss events already reported as kept. It also means
    // that any call that comes through here, SignalName included, ends the batch collected so far.
    FlushEvents();
    try {
        return Connection->Exec(sql, values);
    } catch (const PgError& error) {
        throw PgStoreError(error);
    }
}

// As Run, for statements sent again and again. Within a connection a prepared name stands for one
// SQL text, so a changed or additional statement needs a name that no other text uses.
PgResult TPgArchiveStore::RunPrepared(const std::string& name, std::string_view sql,
                                      const std::vector<PgValue>& values) {
    FlushEvents();
    try {
        return Connection->ExecPrepared(name, sql, values);
    } catch (const PgError& error) {
        throw PgStoreError(error);
    }
}

void TPgArchiveStore::Begin() {
    // What an earlier transaction learned about held events may be outdated by other writers, so
    // each transaction starts with empty caches.
    Forget();
    try {
        BeginPgWrite(*Connection);
    } catch (const PgError& error) {
        throw PgStoreError(error);
    }
    // Set only once the transaction has begun. AddVisit remembers visits for batching while this
    // is true; outside a transaction events go to the server one by one.
    Writing = true;
}

void TPgArchiveStore::Commit() {
    try {
        // The order matters: Forget empties PendingEvents, so the waiting events must be sent
        // first, and they must be sent before the commit to belong to this transaction. When
        // either step throws, TArchiveTransaction still counts as open and its destructor rolls
        // back.
        FlushEvents();
        Forget();
        CommitPg(*Connection);
    } catch (const PgError& error) {
        throw PgStoreError(error);
    }
}

void TPgArchiveStore::Rollback() noexcept {
    // Events still waiting are dropped unsent, and the remembered ranks go too, since they
    // describe rows the rollback takes away.
    Forget();
    RollbackPg(*Connection);
}

std::optional<int64_t> TPgArchiveStore::FindDevice(std::u16string_view name) {
    // An exact comparison of the UTF-8 text; a name that differs in case or spacing is another
    // device.
    const PgResult found = Run("SELECT id FROM tavrenix.device WHERE name = $1", {ToUtf8(name)});
    return found.Rows() > 0 ? std::optional<int64_t>(found.Int(0, "id")) : std::nullopt;
}

int64_t TPgArchiveStore::AddDevice(std::u16string_view name) {
    return Run("INSERT INTO tavrenix.device(name) VALUES($1) RETURNING id", {ToUtf8(name)}).Int(0, "id");
}

std::vector<sArchiveDevice> TPgArchiveStore::Devices() {
    // Byte order, as the SQLite file sorts its names, whatever the database's collation.
    const PgResult rows =
        Run("SELECT d.name AS name, d.events AS events,"
            " (SELECT count(*) FROM tavrenix.visit WHERE device = d.id) AS visits,"
            " (SELECT count(*) FROM tavrenix.config_version WHERE device = d.id) AS versions,"
            " (SELECT min(time) FROM tavrenix.event WHERE device = d.id) AS first,"
            " (SELECT max(time) FROM tavrenix.event WHERE device = d.id) AS last"
            " FROM tavrenix.device d ORDER BY d.name COLLATE \"C\"");
    std::vector<sArchiveDevice> devices;
    for (int row = 0; row < rows.Rows(); ++row) {
        // The event count comes from the device's own row, while visits and versions are counted
        // by the query. A device without events has NULL in first and last, which become empty
        // times.
        devices.push_back({FromUtf8(rows.Text(row, "name")), rows.Int(row, "events"),
                           static_cast<int>(rows.Int(row, "visits")),
                           static_cast<int>(rows.Int(row, "versions")), TimeColumn(rows, row, "first"),
                           TimeColumn(rows, row, "last")});
    }
    return devices;
}

// Goes from the image's visit to the configuration version that visit points at. Nothing is
// returned when the device has no visit with this image digest, which tells the caller the image
// is new to it.
std::optional<int> TPgArchiveStore::VisitedConfigVersion(int64_t device, const sDigest& image) {
    const PgResult found = Run("SELECT c.number AS number FROM tavrenix.visit v"
                               " JOIN tavrenix.config_version c ON c.id = v.config_version"
                               " WHERE v.device = $1 AND v.image_digest = $2",
                               {Number(device), Bytes(image)});
    return found.Rows() > 0 ? std::optional<int>(static_cast<int>(found.Int(0, "number"))) : std::nullopt;
}

std::optional<sStoredConfigVersion> TPgArchiveStore::LastConfigVersion(int64_t device) {
    const PgResult last = Run("SELECT id, number, digest FROM tavrenix.config_version WHERE device = $1"
                              " ORDER BY number DESC LIMIT 1",
                              {Number(device)});
    if (last.Rows() == 0)
        return std::nullopt;
    // The digest is given as the raw bytes kept, so that the caller can see a wrong length.
    return sStoredConfigVersion{last.Int(0, "id"), static_cast<int>(last.Int(0, "number")),
                                BytesColumn(last, 0, "digest")};
}

int64_t TPgArchiveStore::AddConfigVersion(int64_t device, int number, const sDigest& digest,
                                          std::span<const uint8_t> image) {
    return Run("INSERT INTO tavrenix.config_version(device, number, digest, image) VALUES($1, $2, $3, $4)"
               " RETURNING id",
               {Number(device), Number(number), Bytes(digest), Bytes(image)})
        .Int(0, "id");
}

std::vector<sConfigVersionInfo> TPgArchiveStore::ConfigVersions(int64_t device) {
    // The version's date is that of its earliest visit in the visit order, not of the visit added
    // first: of two images whose newest events are at 100 and 200, the one at 100 gives added_at
    // even if it was added later. The join also leaves out a version that no visit refers to yet.
    const PgResult rows = Run(
        "SELECT c.number AS number, v.added_at AS added_at, v.newest AS newest FROM tavrenix.config_version c"
        " JOIN tavrenix.visit v ON v.id = (SELECT id FROM tavrenix.visit WHERE config_version = c.id"
        " ORDER BY " PG_VISIT_ORDER " LIMIT 1)"
        " WHERE c.device = $1 ORDER BY c.number",
        {Number(device)});
    std::vector<sConfigVersionInfo> versions;
    for (int row = 0; row < rows.Rows(); ++row) {
        versions.push_back({static_cast<int>(rows.Int(row, "number")), rows.Text(row, "added_at"),
                            TimeColumn(rows, row, "newest")});
    }
    return versions;
}

std::optional<std::vector<uint8_t>> TPgArchiveStore::ConfigVersionImage(int64_t device, int number) {
    const PgResult found = Run("SELECT image FROM tavrenix.config_version WHERE device = $1 AND number = $2",
                               {Number(device), Number(number)});
    // No row means the device has no version of this number; an image kept as zero bytes would
    // come back as an empty vector instead.
    if (found.Rows() == 0)
        return std::nullopt;
    return BytesColumn(found, 0, "image");
}

// A device matches only by its latest visit: one that had this configuration once and has another
// now is passed over. Among the matches the greatest newest event wins, and NULLS LAST keeps a
// device whose visits brought no events behind those that have some.
std::optional<std::u16string> TPgArchiveStore::DeviceWithLatestConfig(const sDigest& digest) {
    const PgResult same =
        Run("SELECT d.name AS name FROM tavrenix.device d JOIN tavrenix.config_version c ON c.device = d.id"
            " WHERE c.digest = $1 AND c.id = (SELECT config_version FROM tavrenix.visit WHERE device = d.id"
            " ORDER BY " PG_VISIT_ORDER_DESCENDING " LIMIT 1)"
            " ORDER BY (SELECT max(newest) FROM tavrenix.visit WHERE device = d.id) DESC NULLS LAST LIMIT 1",
            {Bytes(digest)});
    return same.Rows() > 0 ? std::optional<std::u16string>(FromUtf8(same.Text(0, "name"))) : std::nullopt;
}

std::optional<sStoredConfigVersion> TPgArchiveStore::FindConfigVersion(int64_t device,
                                                                       const sDigest& digest) {
    // Should several versions of the device carry the digest, the lowest id is taken, so that
    // repeated calls give the same one; the number would not do for that, as
    // RenumberConfigVersions may change it.
    const PgResult found = Run("SELECT id, number, digest FROM tavrenix.config_version"
                               " WHERE device = $1 AND digest = $2 ORDER BY id LIMIT 1",
                               {Number(device), Bytes(digest)});
    if (found.Rows() == 0)
        return std::nullopt;
    return sStoredConfigVersion{found.Int(0, "id"), static_cast<int>(found.Int(0, "number")),
                                BytesColumn(found, 0, "digest")};
}

void TPgArchiveStore::RenumberConfigVersions(int64_t device) {
    // The engineer's role may not update: the schema's function does this one change.
    Run("SELECT tavrenix.renumber_config_versions($1)", {Number(device)});
}

int64_t TPgArchiveStore::AddVisit(const sStoredVisit& visit) {
    // Both ends of the window are NULL together when there is none; Windows and Visits rely on
    // that and test oldest alone.
    const PgValue oldest = visit.Window ? Number(visit.Window->Oldest) : std::nullopt;
    const PgValue newest = visit.Window ? Number(visit.Window->Newest) : std::nullopt;
    const int64_t id =
        Run("INSERT INTO tavrenix.visit(device, image_digest, added_at, config_version, ring_full,"
            " oldest, newest, events) VALUES($1, $2, $3, $4, $5, $6, $7, $8) RETURNING id",
            {Number(visit.Device), Bytes(visit.ImageDigest), visit.AddedAt, Number(visit.ConfigVersion),
             Flag(visit.RingFull), oldest, newest, Number(visit.Events)})
            .Int(0, "id");
    // Remembered so that KnownEventsFor can recognise the visit its events name. The visit must
    // therefore be added before its events; for one not remembered here AddEvent still works, with
    // a statement for each event.
    if (visit.Window && Writing)
        AddedVisits[id] = {visit.Device, *visit.Window, visit.ImageDigest};
    return id;
}

std::vector<sVisitEntry> TPgArchiveStore::Visits(std::optional<int64_t> device) {
    // With no device named $1 is true and lets all rows through, and the 0 bound to $2 has no
    // effect. The "v." before the order macro reaches just its first term; the bare newest and
    // image_digest after it are the output columns of those names, so those aliases must stay.
    const PgResult rows = Run(
        "SELECT v.id AS id, v.device AS device, d.name AS name, v.image_digest AS image_digest,"
        " v.added_at AS added_at, v.config_version AS config_version, v.ring_full AS ring_full,"
        " v.oldest AS oldest, v.newest AS newest, v.events AS events, c.number AS number, c.digest AS digest"
        " FROM tavrenix.visit v JOIN tavrenix.device d ON d.id = v.device"
        " JOIN tavrenix.config_version c ON c.id = v.config_version"
        " WHERE $1 OR v.device = $2 ORDER BY v.device, v." PG_VISIT_ORDER,
        {Flag(!device), Number(device.value_or(0))});
    std::vector<sVisitEntry> visits;
    visits.reserve(static_cast<size_t>(rows.Rows()));
    for (int row = 0; row < rows.Rows(); ++row) {
        sVisitEntry& entry = visits.emplace_back();
        entry.Id = rows.Int(row, "id");
        entry.DeviceName = FromUtf8(rows.Text(row, "name"));
        sStoredVisit& visit = entry.Visit;
        visit.Device = rows.Int(row, "device");
        visit.ImageDigest = DigestColumn(rows, row, "image_digest");
        visit.AddedAt = rows.Text(row, "added_at");
        visit.ConfigVersion = rows.Int(row, "config_version");
        visit.RingFull = rows.Text(row, "ring_full") == "t";
        // The ring flag is kept in its own column even for a visit without a window; where there
        // is a window it is copied into that as well.
        if (!rows.IsNull(row, "oldest"))
            visit.Window = sJournalWindow{rows.Int(row, "oldest"), rows.Int(row, "newest"), visit.RingFull};
        visit.Events = rows.Int(row, "events");
        entry.ConfigNumber = static_cast<int>(rows.Int(row, "number"));
        entry.ConfigDigest = DigestColumn(rows, row, "digest");
    }
    return visits;
}

std::vector<sJournalWindow> TPgArchiveStore::Windows(int64_t device) {
    // Visits without events have NULL ends and no window to give, so they are filtered out here
    // and the conversions below meet no NULL.
    const PgResult rows = Run("SELECT oldest, newest, ring_full FROM tavrenix.visit"
                              " WHERE device = $1 AND oldest IS NOT NULL",
                              {Number(device)});
    std::vector<sJournalWindow> windows;
    for (int row = 0; row < rows.Rows(); ++row)
        windows.push_back(
            {rows.Int(row, "oldest"), rows.Int(row, "newest"), rows.Text(row, "ring_full") == "t"});
    return windows;
}

int64_t TPgArchiveStore::SignalName(std::u16string_view name) {
    const std::string text = ToUtf8(name);
    // Race-free without the writers' lock too: a name another add kept meanwhile is found
    // by the second statement.
    const PgResult added = Run("INSERT INTO tavrenix.signal_name(text) VALUES($1)"
                               " ON CONFLICT (text) DO NOTHING RETURNING id",
                               {text});
    // DO NOTHING returns no row for a name already there, so an empty result means "held", and the
    // id has to be asked for separately.
    if (added.Rows() > 0)
        return added.Int(0, "id");
    return Run("SELECT id FROM tavrenix.signal_name WHERE text = $1", {text}).Int(0, "id");
}

// The events held for the device around this visit's window, each with the rank (newest event,
// image digest) of the visit it has its name from. Loading them once lets AddEvent and
// TakeNameOfEarlierVisit decide without asking the server per event. Null means the map cannot
// answer: the visit was not added with a window in this transaction, belongs to another device, or
// the event lies outside its window. The caller then leaves the decision to the server.
std::map<TPgArchiveStore::EventKey, std::optional<TPgArchiveStore::VisitRank>>*
TPgArchiveStore::KnownEventsFor(int64_t device, const sArchiveEvent& event, int64_t visit) {
    const auto added = AddedVisits.find(visit);
    const int64_t time = LogTimeKey(event.Time);
    if (added == AddedVisits.end() || added->second.Device != device || time < added->second.Window.Oldest ||
        time > added->second.Window.Newest)
        return nullptr;
    const sJournalWindow& window = added->second.Window;
    auto [events, fresh] = KnownEvents.try_emplace(device);
    // A loaded range serves any window inside it: with 100 to 200 loaded, a window of 150 to 190
    // needs no query, one of 150 to 250 does.
    if (fresh || window.Oldest < events->second.From || window.Newest > events->second.To) {
        // Run sends the waiting events first, so the rows read here include those added moments
        // ago in this transaction.
        const PgResult rows =
            Run("SELECT e.time AS time, e.block_address AS block_address, e.kind AS kind, e.start AS start,"
                " v.newest AS newest, v.image_digest AS image_digest FROM tavrenix.event e JOIN "
                "tavrenix.visit v ON v.id = e.visit"
                " WHERE e.device = $1 AND e.time BETWEEN $2 AND $3",
                {Number(device), Number(window.Oldest), Number(window.Newest)});
        sKnownEvents& loaded = events->second;
        // The new range replaces the old one instead of being joined to it, so that From and To
        // describe exactly what the map covers. A gap between two joined ranges would make events
        // held there look absent.
        loaded = {window.Oldest, window.Newest, {}};
        for (int row = 0; row < rows.Rows(); ++row) {
            const EventKey key{rows.Int(row, "time"), static_cast<int>(rows.Int(row, "block_address")),
                               static_cast<int>(rows.Int(row, "kind")), rows.Text(row, "start") == "t"};
            // An empty rank means the visit has no newest event; such visits come first in the
            // visit order, so no other visit can be before it by time.
            loaded.RankOfVisit[key] =
                rows.IsNull(row, "newest")
                    ? std::nullopt
                    : std::optional<VisitRank>(
                          VisitRank{rows.Int(row, "newest"), DigestColumn(rows, row, "image_digest")});
        }
    }
    return &events->second.RankOfVisit;
}

bool TPgArchiveStore::AddEvent(int64_t device, const sArchiveEvent& event, int64_t signal, int64_t visit) {
    if (auto* known = KnownEventsFor(device, event, visit)) {
        const EventKey key = KeyOf(event);
        // Looks the event up and claims it in one step, so the same event twice in one image is
        // kept once: the second call finds the key and returns false. AddedVisits holds the visit
        // for certain here, or there would have been no map.
        if (!known->try_emplace(key, AddedVisits[visit].Rank()).second)
            return false;
        // Reported as kept while still waiting; the row is written by the next FlushEvents, at the
        // latest in Commit. An error of the server therefore shows up in that later call.
        PendingEvents.push_back({device, key, event.Record, signal, visit});
        return true;
    }
    // Without a map the server decides: a conflict with an event already held inserts nothing, the
    // affected count is 0 and the result is false.
    std::vector<PgValue> values = EventKeyValues(device, event);
    values.insert(values.end(), {Number(event.Record), Number(signal), Number(visit)});
    return RunPrepared(
               "add_event",
               "INSERT INTO tavrenix.event(device, time, block_address, kind, start, record, signal, visit)"
               " VALUES($1, $2, $3, $4, $5, $6, $7, $8) ON CONFLICT DO NOTHING",
               values)
               .Affected() > 0;
}

void TPgArchiveStore::TakeNameOfEarlierVisit(int64_t device, const sArchiveEvent& event, int64_t signal,
                                             int64_t visit) {
    if (auto* known = KnownEventsFor(device, event, visit)) {
        const VisitRank rank = AddedVisits[visit].Rank();
        const auto held = known->find(KeyOf(event));
        // The server's rule below: only a visit before the one the name is from renames.
        if (held == known->end() || !held->second || *held->second <= rank)
            return;
        // Keeps the map in step with the change the server is about to make, so that the next
        // visit is compared with the new source of the name.
        held->second = rank;
    }
    std::vector<PgValue> values = EventKeyValues(device, event);
    values.insert(values.end(), {Number(signal), Number(visit)});
    // RunPrepared sends the waiting events first, so an event added in this transaction is already
    // a row when the function looks for it.
    RunPrepared("take_name", "SELECT tavrenix.take_name_of_earlier_visit($1, $2, $3, $4, $5, $6, $7)",
                values);
}

namespace {

// A PostgreSQL array's text form, of values that need no quotes.
template <typename Value, typename Of> std::string ArrayOf(const std::vector<Value>& items, Of of) {
    std::string text = "{";
    for (const Value& item : items) {
        // A length over 1 means an item already follows the brace. This holds as long as no item's
        // text is empty; the callers pass numbers, "t" and "f". The items 4, 5 give {4,5}, and no
        // items give {}.
        if (text.size() > 1)
            text += ',';
        text += of(item);
    }
    return text + '}';
}

} // namespace

// Time, block address, kind, start: FlushEvents takes the parts by these positions, and
// KnownEventsFor builds its keys from rows in the same order, so the three must change together.
TPgArchiveStore::EventKey TPgArchiveStore::KeyOf(const sArchiveEvent& event) {
    return {LogTimeKey(event.Time), event.BlockAddress, event.Kind, event.Start};
}

void TPgArchiveStore::FlushEvents() {
    if (PendingEvents.empty())
        return;
    std::vector<sPendingEvent> pending;
    // The list is emptied before the statement is sent, so events of a failed batch are not sent
    // again by the next call; the failure leaves it to the transaction to be rolled back.
    pending.swap(PendingEvents);
    using P = sPendingEvent;
    // One array per column, all made from the same list in the same order, so that item n of each
    // array belongs to event n. unnest puts them side by side again as rows, and would fill a
    // shorter array with NULLs.
    const std::vector<PgValue> columns = {
        ArrayOf(pending, [](const P& e) { return std::to_string(e.Device); }),
        ArrayOf(pending, [](const P& e) { return std::to_string(std::get<0>(e.Key)); }),
        ArrayOf(pending, [](const P& e) { return std::to_string(std::get<1>(e.Key)); }),
        ArrayOf(pending, [](const P& e) { return std::to_string(std::get<2>(e.Key)); }),
        ArrayOf(pending, [](const P& e) { return std::string(std::get<3>(e.Key) ? "t" : "f"); }),
        ArrayOf(pending, [](const P& e) { return std::to_string(e.Record); }),
        ArrayOf(pending, [](const P& e) { return std::to_string(e.Signal); }),
        ArrayOf(pending, [](const P& e) { return std::to_string(e.Visit); }),
    };
    try {
        // Called on the connection directly, since RunPrepared would begin by calling this method
        // again.
        Connection->ExecPrepared(
            "add_events",
            "INSERT INTO tavrenix.event(device, time, block_address, kind, start, record, signal, visit)"
            " SELECT * FROM unnest($1::bigint[], $2::bigint[], $3::integer[], $4::integer[], $5::boolean[],"
            " $6::integer[], $7::bigint[], $8::bigint[]) ON CONFLICT DO NOTHING",
            columns);
    } catch (const PgError& error) {
        throw PgStoreError(error);
    }
}

std::vector<sArchiveEvent> TPgArchiveStore::EventsNamedBy(int64_t visit) {
    // An event that an earlier visit had brought already points at that visit and is not listed
    // here, so the result can be shorter than the image's own journal. A visit id that does not
    // exist gives an empty list.
    const PgResult rows =
        Run("SELECT e.time AS time, e.block_address AS block_address, e.kind AS kind, e.start AS start,"
            " e.record AS record, s.text AS signal FROM tavrenix.event e JOIN tavrenix.visit v ON v.id = $1"
            " JOIN tavrenix.signal_name s ON s.id = e.signal WHERE e.device = v.device AND e.visit = $1"
            " ORDER BY e.time, e.block_address, e.kind, e.start",
            {Number(visit)});
    std::vector<sArchiveEvent> events;
    events.reserve(static_cast<size_t>(rows.Rows()));
    for (int row = 0; row < rows.Rows(); ++row)
        events.push_back(EventOf(rows, row));
    return events;
}

std::vector<std::u16string> TPgArchiveStore::DevicesHoldingAny(int64_t device,
                                                               std::span<const sArchiveEvent> events) {
    // Without events there is nothing to share, and no statement is needed.
    if (events.empty())
        return {};
    const std::vector<sArchiveEvent> keys(events.begin(), events.end());
    using E = sArchiveEvent;
    // One statement: the events go as arrays, each looked up once by its time (the index
    // event_time), so that the cost follows the image's events, not the number of devices
    // the archive holds. The holders are found first, and only then named: left to
    // itself, the planner would rather ask every device for its events again.
    const PgResult rows =
        Run("WITH holder AS MATERIALIZED (SELECT DISTINCT e.device AS id"
            " FROM unnest($2::bigint[], $3::integer[], $4::integer[], $5::boolean[])"
            " AS k(time, block_address, kind, start) JOIN tavrenix.event e ON e.time = k.time"
            " AND e.block_address = k.block_address AND e.kind = k.kind AND e.start = k.start"
            " WHERE e.device <> $1)"
            " SELECT d.name AS name FROM tavrenix.device d JOIN holder h ON h.id = d.id"
            " ORDER BY d.name COLLATE \"C\"",
            {Number(device), ArrayOf(keys, [](const E& e) { return std::to_string(LogTimeKey(e.Time)); }),
             ArrayOf(keys, [](const E& e) { return std::to_string(e.BlockAddress); }),
             ArrayOf(keys, [](const E& e) { return std::to_string(e.Kind); }),
             ArrayOf(keys, [](const E& e) { return std::string(e.Start ? "t" : "f"); })});
    std::vector<std::u16string> holding;
    for (int row = 0; row < rows.Rows(); ++row)
        holding.push_back(FromUtf8(rows.Text(row, "name")));
    return holding;
}

// Called on every way into and out of a transaction. The four belong together: the ranks and the
// visits are valid just while this transaction holds the right to write, and waiting events must
// not slip into the next one, so Commit sends them before calling this.
void TPgArchiveStore::Forget() {
    Writing = false;
    AddedVisits.clear();
    KnownEvents.clear();
    PendingEvents.clear();
}

std::vector<sArchiveEvent> TPgArchiveStore::Events(int64_t device, int64_t fromKey, int64_t toKey) {
    // One statement: the names and the events from one state of the archive.
    const PgResult rows = Run("SELECT e.time AS time, e.block_address AS block_address, e.kind AS kind,"
                              " e.start AS start, e.record AS record, s.text AS signal"
                              " FROM tavrenix.event e JOIN tavrenix.signal_name s ON s.id = e.signal"
                              " WHERE e.device = $1 AND e.time BETWEEN $2 AND $3"
                              " ORDER BY e.time, e.block_address, e.kind, e.start",
                              {Number(device), Number(fromKey), Number(toKey)});
    std::vector<sArchiveEvent> events;
    events.reserve(static_cast<size_t>(rows.Rows()));
    for (int row = 0; row < rows.Rows(); ++row)
        events.push_back(EventOf(rows, row));
    return events;
}
