// Adding an image to the archive: one visit merged (archive_sync.h) in one transaction,
// its events, its configuration version and the stretch of history it covers.

#include <algorithm>
#include <chrono>
#include <ctime>
#include <map>

#include "archive.h"
#include "archive_sync.h"

namespace {

// What the archive takes from one image, worked out before the archive is locked.
struct sImageForArchive {
    sDigest ImageDigest;
    sDigest ConfigDigest;
    sImageJournal Journal;
};

// Decodes the image once for both the configuration and the events. The image digest covers every
// byte, the configuration digest only the blocks, so two reads with different journals but the
// same blocks differ in the first and agree in the second.
sImageForArchive Prepare(std::span<const uint8_t> image) {
    const auto model = ModelWithConfig(image);
    return {Sha256(image), ConfigDigest(ConfigBlocks(*model)), ArchiveEventsOf(*model)};
}

// gmtime_r fills a local structure, so calls from several threads do not share a buffer. With a
// four-digit year the text takes 20 characters and its terminator, well within the 32.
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
    // The earliest and latest events are searched for by time key, so the window does not depend
    // on the order of the events. A single event gives a window that starts and ends at the same
    // key.
    const auto [oldest, newest] = std::minmax_element(journal.Events.begin(), journal.Events.end(),
                                                      [](const sArchiveEvent& a, const sArchiveEvent& b) {
                                                          return LogTimeKey(a.Time) < LogTimeKey(b.Time);
                                                      });
    return sJournalWindow{LogTimeKey(oldest->Time), LogTimeKey(newest->Time), journal.RingFull};
}

// The skipped count comes from decoding the image, not from the merge, so it is passed in
// separately.
sArchiveAdd ResultOf(const sVisitMerge& merged, int skippedRecords) {
    sArchiveAdd result;
    result.AlreadyArchived = merged.AlreadyHeld;
    result.NewDevice = merged.NewDevice;
    result.NewEvents = merged.NewEvents;
    result.KnownEvents = merged.KnownEvents;
    result.SkippedRecords = skippedRecords;
    result.ConfigVersion = merged.ConfigVersion;
    result.NewConfigVersion = merged.NewConfigVersion;
    result.NewGaps = merged.NewGaps;
    result.SameDeviceAs = merged.SameDeviceAs;
    return result;
}

} // namespace

std::optional<sArchiveAdd> TArchive::AddImage(std::u16string_view device, std::span<const uint8_t> image) {
    const std::optional<std::u16string> name = CleanDeviceName(device);
    if (!name) {
        Report(RefusedDeviceNameText);
        return std::nullopt;
    }
    // Refused before Prepare, so decoding starts only on an image of full size.
    if (image.size() != static_cast<size_t>(ImageSize)) {
        Report(u"В архив добавляется только образ памяти целиком (160768 байт)");
        return std::nullopt;
    }
    // Not const, because its events are moved into the unit below. The window and the event count
    // have to be taken before that move, which leaves the list in no state to be counted.
    sImageForArchive prepared = Prepare(image);
    const std::optional<sJournalWindow> window = WindowOf(prepared.Journal);
    const auto imageEvents = static_cast<int64_t>(prepared.Journal.Events.size());
    // The unit holds its own copy of the image bytes, and its time is fixed here, before the merge
    // starts. A repeated merge therefore works from the same visit, not from one stamped later.
    const sVisitUnit unit{*name,
                          prepared.ImageDigest,
                          UtcNow(),
                          window,
                          prepared.Journal.RingFull,
                          imageEvents,
                          prepared.ConfigDigest,
                          std::vector<uint8_t>(image.begin(), image.end()),
                          std::move(prepared.Journal.Events)};
    try {
        // A conflict with another add at the same time runs the whole add again.
        return ResultOf(MergeVisit(*Store, unit), prepared.Journal.SkippedRecords);
    } catch (const ArchiveStoreError& error) {
        // A store failure ends here as a reported reason and an empty result, so the caller can
        // tell it from an image that was already archived, which returns a filled result.
        ReportFailure(u"Не удалось добавить образ в архив", error);
        return std::nullopt;
    }
}
