/*
 * Builds one summary per device from two store reads: all visits, grouped by device name, and the
 * device list. DescribeVisits fills in the part that depends on visits, relying on the order the
 * store returns them in, and leaves the defaults for a device without any. A store failure at
 * either read is reported and gives no fleet at all.
 */
#include "archive_fleet.h"

#include <map>

namespace {

constexpr int64_t SecondsPerDay = 24 * 60 * 60;

// The devices' visits, in the visit order, by device name.
std::map<std::u16string, std::vector<sVisitEntry>> VisitsByDevice(IArchiveStore& store) {
    std::map<std::u16string, std::vector<sVisitEntry>> visits;
    // The map key is copied from the entry before push_back moves the entry's contents away.
    for (sVisitEntry& entry : store.Visits(std::nullopt))
        visits[entry.DeviceName].push_back(std::move(entry));
    return visits;
}

// Where the configuration last became the one it is: the first of the visits at the
// end that all have it.
const sVisitEntry& LastConfigChange(const std::vector<sVisitEntry>& visits) {
    // Needs at least one visit, or the subtraction wraps; DescribeVisits returns early for none.
    // For configurations A, B, A, A the result is the third visit: the earlier A does not count,
    // because B came between.
    size_t change = visits.size() - 1;
    while (change > 0 && visits[change - 1].ConfigDigest == visits.back().ConfigDigest)
        --change;
    return visits[change];
}

void DescribeVisits(const std::vector<sVisitEntry>& visits, std::time_t now, sFleetDevice& device) {
    if (visits.empty())
        return;
    device.LastVisit = visits.back().Visit.AddedAt;
    device.DaysSinceLastVisit = DaysSince(device.LastVisit, now);
    device.LastConfigChange = LastConfigChange(visits).Visit.AddedAt;
    std::vector<sJournalWindow> windows;
    for (const sVisitEntry& entry : visits)
        if (entry.Visit.Window)
            windows.push_back(*entry.Visit.Window);
    const std::vector<sArchiveGap> gaps = GapsBetween(std::move(windows));
    device.Gaps = static_cast<int>(gaps.size());
    if (!gaps.empty())
        device.NewestGap = gaps.back();
}

} // namespace

std::optional<int64_t> DaysSince(const std::string& utc, std::time_t now) {
    std::tm time{};
    const char* end = strptime(utc.c_str(), "%Y-%m-%dT%H:%M:%SZ", &time);
    if (end == nullptr || *end != '\0')
        return std::nullopt;
    // timegm reads the fields as UTC; mktime would shift them by the local time zone.
    const std::time_t then = timegm(&time);
    const int64_t seconds = static_cast<int64_t>(now) - static_cast<int64_t>(then);
    // Rounds down on both sides of zero, where plain division would round towards it: 90000
    // seconds give 1 day, one second in the future gives -1, and 86401 seconds in the future give
    // -2.
    return seconds >= 0 ? seconds / SecondsPerDay : -((-seconds + SecondsPerDay - 1) / SecondsPerDay);
}

std::optional<std::vector<sFleetDevice>> ArchiveFleet(IArchiveStore& store, std::time_t now,
                                                      IErrorReporter* reporter) {
    try {
        const std::map<std::u16string, std::vector<sVisitEntry>> visits = VisitsByDevice(store);
        std::vector<sFleetDevice> fleet;
        // The visits were read first, so a device added between the two reads is listed without
        // them.
        for (const sArchiveDevice& known : store.Devices()) {
            sFleetDevice& device = fleet.emplace_back();
            device.Name = known.Name;
            device.Events = known.Events;
            device.ConfigVersions = known.ConfigVersions;
            if (const auto found = visits.find(known.Name); found != visits.end())
                DescribeVisits(found->second, now, device);
        }
        return fleet;
    } catch (const ArchiveStoreError& error) {
        if (reporter)
            reporter->ShowError(ErrorCaption,
                                ArchiveFailureText(u"Не удалось прочитать архив", store.Locator(), error));
        return std::nullopt;
    }
}
