#include "archive_sync.h"

#include <algorithm>
#include <map>
#include <set>

#include "model/utf8.h"

namespace {

int64_t FindOrAddDevice(IArchiveStore& store, std::u16string_view name, bool& added) {
    const std::optional<int64_t> known = store.FindDevice(name);
    added = !known;
    return known ? *known : store.AddDevice(name);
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

// The version of the visit's configuration: the device's own when it has it, else a new
// one, numbered last for now (RenumberConfigVersions puts it in its place).
int64_t ConfigVersionOf(IArchiveStore& store, int64_t device, const sVisitUnit& unit, bool& created) {
    if (const std::optional<sStoredConfigVersion> known =
            store.FindConfigVersion(device, unit.ConfigDigest)) {
        created = false;
        return known->Id;
    }
    created = true;
    const std::optional<sStoredConfigVersion> last = store.LastConfigVersion(device);
    return store.AddConfigVersion(device, (last ? last->Number : 0) + 1, unit.ConfigDigest, unit.ConfigImage);
}

// Keeps the events the archive lacks. An event it holds already takes this visit's
// signal name when this visit comes first in the visit order: the earliest read after an
// event knows the name the signal had when it happened.
class EventMerge {
  public:
    EventMerge(IArchiveStore& store, int64_t device, int64_t visit)
        : Store(store), Device(device), Visit(visit) {}

    void Merge(const std::vector<sArchiveEvent>& events, sVisitMerge& result) {
        for (const sArchiveEvent& event : events) {
            const int64_t signal = SignalId(event.Signal);
            if (Store.AddEvent(Device, event, signal, Visit)) {
                ++result.NewEvents;
                continue;
            }
            ++result.KnownEvents;
            Store.TakeNameOfEarlierVisit(Device, event, signal, Visit);
        }
    }

  private:
    // An image names a few dozen signals over its 1520 events.
    int64_t SignalId(const std::u16string& name) {
        if (const auto known = SignalIds.find(name); known != SignalIds.end())
            return known->second;
        const int64_t id = Store.SignalName(name);
        SignalIds.emplace(name, id);
        return id;
    }

    IArchiveStore& Store;
    const int64_t Device, Visit;
    std::map<std::u16string, int64_t> SignalIds;
};

} // namespace

std::u16string SameDeviceText(std::u16string_view other) {
    return u"возможно, это то же устройство, что " + std::u16string(other);
}

namespace {

sVisitMerge MergeVisitOnce(IArchiveStore& store, const sVisitUnit& unit) {
    TArchiveTransaction transaction(store);
    sVisitMerge result;
    const int64_t device = FindOrAddDevice(store, unit.Device, result.NewDevice);
    if (const std::optional<int> version = store.VisitedConfigVersion(device, unit.ImageDigest)) {
        result.AlreadyHeld = true;
        result.KnownEvents = static_cast<int>(unit.Events.size());
        result.ConfigVersion = *version;
        return result; // rolled back: nothing to change
    }
    const std::vector<sArchiveGap> gapsBefore = GapsBetween(store.Windows(device));
    const int64_t version = ConfigVersionOf(store, device, unit, result.NewConfigVersion);
    const int64_t visit = store.AddVisit(
        {device, unit.ImageDigest, unit.AddedAt, version, unit.Window, unit.RingFull, unit.ImageEvents});
    // The visit may be the earliest of its version, new or not.
    store.RenumberConfigVersions(device);
    result.ConfigVersion = store.FindConfigVersion(device, unit.ConfigDigest)->Number;
    EventMerge(store, device, visit).Merge(unit.Events, result);
    result.NewGaps = GapsAdded(gapsBefore, GapsBetween(store.Windows(device)));
    result.SameDeviceAs = store.DevicesHoldingAny(device, unit.Events);
    transaction.Commit();
    return result;
}

} // namespace

sVisitMerge MergeVisit(IArchiveStore& store, const sVisitUnit& unit) {
    for (int attempt = 1;; ++attempt) {
        try {
            return MergeVisitOnce(store, unit);
        } catch (const ArchiveStoreError& error) {
            // A conflict with another process's transaction at the same time: the whole
            // merge again, since everything it read may have changed.
            if (!error.Retryable() || attempt >= ArchiveAttempts)
                throw;
        }
    }
}

namespace {

// The unit of a visit, read in one transaction of the sending archive, so that another
// program adding there meanwhile cannot renumber the versions under the read.
sVisitUnit UnitOf(IArchiveStore& from, const sVisitEntry& entry) {
    TArchiveTransaction transaction(from);
    const sStoredVisit& visit = entry.Visit;
    sVisitUnit unit{entry.DeviceName,
                    visit.ImageDigest,
                    visit.AddedAt,
                    visit.Window,
                    visit.RingFull,
                    visit.Events,
                    entry.ConfigDigest,
                    {},
                    {}};
    if (const auto version = from.FindConfigVersion(visit.Device, entry.ConfigDigest))
        unit.ConfigImage =
            from.ConfigVersionImage(visit.Device, version->Number).value_or(std::vector<uint8_t>{});
    unit.Events = from.EventsNamedBy(entry.Id);
    return unit; // rolled back: nothing was written
}

// A failure, told with the archive it happened in.
struct SyncFailure {
    std::u16string Text;
};

SyncFailure FailureIn(const IArchiveStore& store, const ArchiveStoreError& error) {
    return {ArchiveFailureText(u"Не удалось синхронизировать архив", store.Locator(), error)};
}

// A step in one archive: its failure told with that archive's name.
template <class Step> auto In(const IArchiveStore& store, Step step) {
    try {
        return step();
    } catch (const ArchiveStoreError& error) {
        throw FailureIn(store, error);
    }
}

class DeviceSync {
  public:
    DeviceSync(IArchiveStore& from, IArchiveStore& to, const sSyncOptions& options)
        : From(from), To(to), Options(options) {}

    // Every visit of the device `from` holds and `to` lacks, in the visit order.
    void Run(const std::u16string& name, sSyncCounts& counts, sDeviceSync& device) {
        const std::optional<int64_t> fromId = In(From, [&] { return From.FindDevice(name); });
        if (!fromId)
            return;
        const std::set<sDigest> held = In(To, [&] { return DigestsOf(To, name); });
        for (const sVisitEntry& entry : In(From, [&] { return From.Visits(*fromId); })) {
            if (held.contains(entry.Visit.ImageDigest))
                continue;
            const sVisitUnit unit = In(From, [&] { return UnitOf(From, entry); });
            const sVisitMerge merged = In(To, [&] { return MergeVisit(To, unit); });
            Count(merged, counts, device);
            if (Options.AfterUnit)
                Options.AfterUnit();
        }
    }

  private:
    static std::set<sDigest> DigestsOf(IArchiveStore& store, const std::u16string& name) {
        std::set<sDigest> digests;
        if (const std::optional<int64_t> id = store.FindDevice(name))
            for (const sVisitEntry& entry : store.Visits(*id))
                digests.insert(entry.Visit.ImageDigest);
        return digests;
    }

    static void Count(const sVisitMerge& merged, sSyncCounts& counts, sDeviceSync& device) {
        if (merged.AlreadyHeld)
            return; // another sync brought it meanwhile
        ++counts.Visits;
        counts.Events += merged.NewEvents;
        counts.ConfigVersions += merged.NewConfigVersion ? 1 : 0;
        for (const std::u16string& other : merged.SameDeviceAs)
            if (std::find(device.SameDeviceAs.begin(), device.SameDeviceAs.end(), other) ==
                device.SameDeviceAs.end())
                device.SameDeviceAs.push_back(other);
    }

    IArchiveStore& From;
    IArchiveStore& To;
    const sSyncOptions& Options;
};

std::vector<std::u16string> DeviceNames(IArchiveStore& store) {
    std::vector<std::u16string> names;
    for (const sArchiveDevice& device : store.Devices())
        names.push_back(device.Name);
    return names;
}

} // namespace

std::optional<std::vector<sDeviceSync>> SyncArchives(IArchiveStore& local, IArchiveStore& server,
                                                     const sSyncOptions& options, IErrorReporter* reporter) {
    std::map<std::u16string, sDeviceSync> devices;
    const auto entry = [&devices](const std::u16string& name) -> sDeviceSync& {
        sDeviceSync& device = devices[name];
        device.Device = name;
        return device;
    };
    try {
        std::vector<std::u16string> pushed;
        try {
            pushed = DeviceNames(local);
        } catch (const ArchiveStoreError& error) {
            throw FailureIn(local, error);
        }
        for (const std::u16string& name : pushed)
            DeviceSync(local, server, options).Run(name, entry(name).ToServer, entry(name));
        for (const std::u16string& name : options.Pull.empty() ? pushed : options.Pull)
            DeviceSync(server, local, options).Run(name, entry(name).FromServer, entry(name));
    } catch (const SyncFailure& failure) {
        if (reporter)
            reporter->ShowError(ErrorCaption, failure.Text);
        return std::nullopt;
    }
    std::vector<sDeviceSync> result;
    for (auto& [name, device] : devices)
        result.push_back(std::move(device));
    return result;
}
