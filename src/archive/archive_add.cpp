// Adding an image to the archive: one transaction that merges its events, keeps its
// configuration when it changed and records the stretch of history it covers.

#include <algorithm>
#include <chrono>
#include <ctime>
#include <map>

#include "archive.h"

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
    ImageMerge(IArchiveStore& store, int64_t device) : Store(store), Device(device) {}

    // The configuration version of this image: the last one when equal, else a new one.
    std::pair<int64_t, int> ConfigVersion(const sDigest& digest, std::span<const uint8_t> image,
                                          bool& created) {
        const std::optional<sStoredConfigVersion> last = Store.LastConfigVersion(Device);
        const int number = last ? last->Number : 0;
        if (last && std::equal(last->Digest.begin(), last->Digest.end(), digest.begin(), digest.end())) {
            created = false;
            return {last->Id, number};
        }
        created = true;
        return {Store.AddConfigVersion(Device, number + 1, digest, image), number + 1};
    }

    int64_t AddVisit(const sImageForArchive& image, int64_t configVersion) {
        return Store.AddVisit({Device, image.ImageDigest, UtcNow(), configVersion, WindowOf(image.Journal),
                               image.Journal.RingFull, static_cast<int64_t>(image.Journal.Events.size())});
    }

    // Keeps the events the archive lacks. An event it holds already takes this image's
    // signal name when this image was read earlier than the one its name came from: the
    // earliest read after an event knows the name the signal had when it happened.
    void MergeEvents(const std::vector<sArchiveEvent>& events, int64_t visit, sArchiveAdd& result) {
        for (const sArchiveEvent& event : events) {
            const int64_t signal = SignalId(event.Signal);
            if (Store.AddEvent(Device, event, signal, visit)) {
                ++result.NewEvents;
                continue;
            }
            ++result.KnownEvents;
            Store.TakeNameOfEarlierVisit(Device, event, signal, visit);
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
    const int64_t Device;
    std::map<std::u16string, int64_t> SignalIds;
};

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

// One add, as one transaction; an ArchiveStoreError when it failed.
sArchiveAdd AddPrepared(IArchiveStore& store, const std::u16string& name, const sImageForArchive& prepared,
                        std::span<const uint8_t> image) {
    TArchiveTransaction transaction(store);
    sArchiveAdd result;
    const int64_t deviceId = FindOrAddDevice(store, name, result.NewDevice);
    result.SkippedRecords = prepared.Journal.SkippedRecords;
    if (const std::optional<int> version = store.VisitedConfigVersion(deviceId, prepared.ImageDigest)) {
        result.AlreadyArchived = true;
        result.KnownEvents = static_cast<int>(prepared.Journal.Events.size());
        result.ConfigVersion = *version;
        return result; // rolled back: nothing to change
    }
    ImageMerge merge(store, deviceId);
    const std::vector<sArchiveGap> gapsBefore = GapsBetween(store.Windows(deviceId));
    const auto [versionId, versionNumber] =
        merge.ConfigVersion(prepared.ConfigDigest, image, result.NewConfigVersion);
    result.ConfigVersion = versionNumber;
    const int64_t visit = merge.AddVisit(prepared, versionId);
    merge.MergeEvents(prepared.Journal.Events, visit, result);
    result.NewGaps = GapsAdded(gapsBefore, GapsBetween(store.Windows(deviceId)));
    transaction.Commit();
    return result;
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
    for (int attempt = 1;; ++attempt) {
        try {
            return AddPrepared(*Store, *name, prepared, image);
        } catch (const ArchiveStoreError& error) {
            // A conflict with another add at the same time: the whole add again, since
            // everything it read may have changed.
            if (error.Retryable() && attempt < ArchiveAttempts)
                continue;
            ReportFailure(u"Не удалось добавить образ в архив", error);
            return std::nullopt;
        }
    }
}
