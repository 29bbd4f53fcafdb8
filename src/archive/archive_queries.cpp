// What the archive tells: its devices, a device's journal, gaps and configuration versions.

#include <algorithm>
#include <limits>
#include <unordered_map>

#include "archive.h"
#include "archive_sqlite.h"
#include "model/log_record.h"
#include "model/utf8.h"

namespace {

// A range bound as a time key. Archived events have year bytes up to 99; a bound past
// that lies after every one of them, as TUdz::CompareLogTime would have it.
int64_t BoundKey(const sLogTime& bound) {
    return bound.Year > LastCalendarYearByte ? std::numeric_limits<int64_t>::max() : LogTimeKey(bound);
}

std::unordered_map<int64_t, std::u16string> SignalNames(SqliteDatabase& db) {
    SqliteStatement select = db.Prepare("SELECT id, text FROM signal_name");
    std::unordered_map<int64_t, std::u16string> names;
    while (select.Step())
        names.emplace(select.Int("id"), FromUtf8(select.Text("text")));
    return names;
}

// Events of equal time as a sorted image shows them: in the order of their records.
// Equal times are rare and come together, so this sorts short runs only.
void OrderEqualTimesByRecord(std::vector<sLogRecord>& records) {
    const auto sameTime = [](const sLogRecord& a, const sLogRecord& b) {
        return TUdz::CompareLogTime(a.Time, b.Time) == 0;
    };
    for (auto run = records.begin(); run != records.end();) {
        auto end =
            std::find_if_not(run, records.end(), [&](const sLogRecord& r) { return sameTime(r, *run); });
        if (end - run > 1)
            std::stable_sort(run, end,
                             [](const sLogRecord& a, const sLogRecord& b) { return a.Number < b.Number; });
        run = end;
    }
}

std::optional<sLogTime> TimeColumn(const SqliteStatement& row, std::string_view column) {
    return row.IsNull(column) ? std::nullopt : std::optional<sLogTime>(LogTimeFromKey(row.Int(column)));
}

std::u16string Quoted(std::u16string_view text) {
    return u"\"" + std::u16string(text) + u"\"";
}

} // namespace

std::optional<int64_t> TArchive::FindDevice(std::u16string_view name) {
    const std::optional<std::u16string> clean = CleanDeviceName(name);
    if (!clean)
        return std::nullopt;
    SqliteStatement find = Db->Prepare("SELECT id FROM device WHERE name = :name");
    find.Bind(":name", ToUtf8(*clean));
    return find.Step() ? std::optional<int64_t>(find.Int("id")) : std::nullopt;
}

std::optional<int64_t> TArchive::RequireDevice(std::u16string_view name) {
    std::optional<int64_t> device = FindDevice(name);
    if (!device)
        Report(u"В архиве " + Quoted(FromUtf8(FilePath)) + u" нет устройства " + Quoted(name));
    return device;
}

std::optional<std::vector<sArchiveDevice>> TArchive::Devices() {
    try {
        SqliteStatement select =
            Db->Prepare("SELECT d.name AS name,"
                        " (SELECT count(*) FROM event WHERE device = d.id) AS events,"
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
    } catch (const SqliteError& error) {
        ReportFailure(u"Не удалось прочитать архив", error);
        return std::nullopt;
    }
}

std::optional<std::vector<sLogRecord>> TArchive::Journal(std::u16string_view device,
                                                         const std::optional<sLogRange>& range) {
    try {
        const std::optional<int64_t> id = RequireDevice(device);
        if (!id)
            return std::nullopt;
        const std::unordered_map<int64_t, std::u16string> names = SignalNames(*Db);
        // In the order of the key, which costs no sort; events of equal time are put in
        // the order of their records below.
        SqliteStatement select = Db->Prepare("SELECT time, record, start, signal FROM event"
                                             " WHERE device = :device AND time BETWEEN :from AND :to"
                                             " ORDER BY time, block_address, kind, start");
        select.Bind(":device", *id);
        select.Bind(":from", range ? BoundKey(range->Start) : std::numeric_limits<int64_t>::min());
        select.Bind(":to", range ? BoundKey(range->End) : std::numeric_limits<int64_t>::max());
        std::vector<sLogRecord> records;
        while (select.Step()) {
            sLogRecord& record = records.emplace_back();
            record.Number = static_cast<int32_t>(select.Int("record"));
            record.Time = LogTimeFromKey(select.Int("time"));
            record.EventType = select.Int("start") ? LogEventStart : LogEventStop;
            const auto name = names.find(select.Int("signal"));
            if (name != names.end())
                record.Signal = name->second;
        }
        OrderEqualTimesByRecord(records);
        return records;
    } catch (const SqliteError& error) {
        ReportFailure(u"Не удалось прочитать архив", error);
        return std::nullopt;
    }
}

std::optional<std::vector<sArchiveGap>> TArchive::Gaps(std::u16string_view device) {
    try {
        const std::optional<int64_t> id = RequireDevice(device);
        if (!id)
            return std::nullopt;
        return GapsBetween(WindowsOf(*id));
    } catch (const SqliteError& error) {
        ReportFailure(u"Не удалось прочитать архив", error);
        return std::nullopt;
    }
}

std::optional<std::vector<sConfigVersionInfo>> TArchive::ConfigVersions(std::u16string_view device) {
    try {
        const std::optional<int64_t> id = RequireDevice(device);
        if (!id)
            return std::nullopt;
        SqliteStatement select =
            Db->Prepare("SELECT c.number AS number, v.added_at AS added_at, v.newest AS newest FROM config_version c"
                        " JOIN visit v ON v.id = (SELECT min(id) FROM visit WHERE config_version = c.id)"
                        " WHERE c.device = :device ORDER BY c.number");
        select.Bind(":device", *id);
        std::vector<sConfigVersionInfo> versions;
        while (select.Step()) {
            versions.push_back(
                {static_cast<int>(select.Int("number")), select.Text("added_at"), TimeColumn(select, "newest")});
        }
        return versions;
    } catch (const SqliteError& error) {
        ReportFailure(u"Не удалось прочитать архив", error);
        return std::nullopt;
    }
}

std::optional<std::vector<uint8_t>> TArchive::ConfigVersionImage(std::u16string_view device, int number) {
    try {
        const std::optional<int64_t> id = RequireDevice(device);
        if (!id)
            return std::nullopt;
        SqliteStatement select =
            Db->Prepare("SELECT image FROM config_version WHERE device = :device AND number = :number");
        select.Bind(":device", *id).Bind(":number", number);
        if (!select.Step()) {
            Report(u"У устройства " + Quoted(device) + u" нет версии конфигурации " +
                   FromUtf8(std::to_string(number)));
            return std::nullopt;
        }
        const std::span<const uint8_t> image = select.Blob("image");
        return std::vector<uint8_t>(image.begin(), image.end());
    } catch (const SqliteError& error) {
        ReportFailure(u"Не удалось прочитать архив", error);
        return std::nullopt;
    }
}

std::optional<std::vector<sConfigBlock>> TArchive::ConfigVersionBlocks(std::u16string_view device,
                                                                       int number) {
    const std::optional<std::vector<uint8_t>> image = ConfigVersionImage(device, number);
    if (!image)
        return std::nullopt;
    return ConfigBlocksOf(*image);
}

std::optional<std::u16string> TArchive::ProposeDeviceName(std::span<const uint8_t> image) {
    try {
        const std::vector<sConfigBlock> blocks = ConfigBlocksOf(image);
        // A device seen before with this very configuration is most likely this one.
        SqliteStatement same = Db->Prepare(
            "SELECT d.name AS name FROM device d JOIN config_version c ON c.device = d.id"
            " WHERE c.digest = :digest AND c.number = (SELECT max(number) FROM config_version WHERE device = d.id)"
            " ORDER BY (SELECT max(newest) FROM visit WHERE device = d.id) DESC LIMIT 1");
        same.BindBlob(":digest", ConfigDigest(blocks));
        if (same.Step())
            return FromUtf8(same.Text("name"));
        const std::u16string base = ::ProposeDeviceName(blocks);
        std::u16string name = base;
        for (int n = 2; FindDevice(name); ++n)
            name = base + u" (" + FromUtf8(std::to_string(n)) + u")";
        return name;
    } catch (const SqliteError& error) {
        ReportFailure(u"Не удалось прочитать архив", error);
        return std::nullopt;
    }
}
