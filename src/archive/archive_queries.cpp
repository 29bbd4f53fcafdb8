// What the archive tells: its devices, a device's journal, gaps and configuration versions.

#include <algorithm>
#include <limits>
#include <unordered_map>

#include "archive.h"
#include "model/log_record.h"
#include "model/utf8.h"

namespace {

// A range bound as a time key. Archived events have year bytes up to 99; a bound past
// that lies after every one of them, as TUdz::CompareLogTime would have it.
int64_t BoundKey(const sLogTime& bound) {
    return bound.Year > LastCalendarYearByte ? std::numeric_limits<int64_t>::max() : LogTimeKey(bound);
}

// Events of equal time as a sorted image shows them: in the order of their records.
// Equal times are rare and come together, so this sorts short runs only.
void OrderEqualTimesByRecord(std::vector<sJournalEntry>& events) {
    // Works only on events already in time order, since a run is a stretch of neighbours. Times 5,
    // 7, 7, 9 with records 3, 8, 2, 1 come out with records 3, 2, 8, 1. The stable sort keeps the
    // incoming order where the record number is equal too.
    const auto sameTime = [](const sJournalEntry& a, const sJournalEntry& b) {
        return TUdz::CompareLogTime(a.Time, b.Time) == 0;
    };
    for (auto run = events.begin(); run != events.end();) {
        auto end =
            std::find_if_not(run, events.end(), [&](const sJournalEntry& e) { return sameTime(e, *run); });
        if (end - run > 1)
            std::stable_sort(
                run, end, [](const sJournalEntry& a, const sJournalEntry& b) { return a.Number < b.Number; });
        run = end;
    }
}

std::u16string Quoted(std::u16string_view text) {
    return u"\"" + std::u16string(text) + u"\"";
}

} // namespace

// Reports nothing, whether CleanDeviceName refuses the name or the store has no such device.
// ProposeDeviceName and ConfigVersionOf depend on that silence, because an unknown device is an
// ordinary answer for them; RequireDevice is the variant that tells the user.
std::optional<int64_t> TArchive::FindDevice(std::u16string_view name) {
    const std::optional<std::u16string> clean = CleanDeviceName(name);
    if (!clean)
        return std::nullopt;
    return Store->FindDevice(*clean);
}

// When this returns nothing the reason has been reported, so callers just return. Store exceptions
// pass through, which is why it is called inside their try blocks.
std::optional<int64_t> TArchive::RequireDevice(std::u16string_view name) {
    std::optional<int64_t> device = FindDevice(name);
    if (!device)
        Report(u"В архиве " + Quoted(FromUtf8(Store->Locator())) + u" нет устройства " + Quoted(name));
    return device;
}

std::optional<std::vector<sArchiveDevice>> TArchive::Devices() {
    try {
        return Store->Devices();
    } catch (const ArchiveStoreError& error) {
        ReportFailure(u"Не удалось прочитать архив", error);
        return std::nullopt;
    }
}

// Without a range, the bounds are the extremes of int64_t, so one query serves both cases. Each
// signal name is stored once in Names, and the events refer to it by index.
sEventJournal TArchive::EventsOf(int64_t device, const std::optional<sLogRange>& range) {
    const std::vector<sArchiveEvent> kept =
        Store->Events(device, range ? BoundKey(range->Start) : std::numeric_limits<int64_t>::min(),
                      range ? BoundKey(range->End) : std::numeric_limits<int64_t>::max());
    sEventJournal journal;
    journal.Events.reserve(kept.size());
    // The views point into `kept`, which is constant and outlives the map. Views into
    // journal.Names would dangle when that vector grows and moves its strings.
    std::unordered_map<std::u16string_view, int32_t> named; // views of the events' own names
    for (const sArchiveEvent& event : kept) {
        // The index offered is the place the name will take if it is new: signals A, B, A get 0,
        // 1, 0, and Names holds A, B. For a known name try_emplace changes nothing and returns the
        // index it already has.
        const auto [name, added] =
            named.try_emplace(event.Signal, static_cast<int32_t>(journal.Names.size()));
        if (added)
            journal.Names.push_back(event.Signal);
        journal.Events.push_back(
            {event.Record, event.BlockAddress, event.Kind, event.Start, event.Time, name->second});
    }
    // Events of equal time are put in the order of their records here.
    OrderEqualTimesByRecord(journal.Events);
    return journal;
}

// Follows the last visit rather than LastConfigVersion, because a device may have gone back to a
// configuration kept under an earlier number. Without visits, or without an image for that
// version, the layout is a default one.
TBlockLayout TArchive::LatestBlockLayout(int64_t device) {
    const std::vector<sVisitEntry> visits = Store->Visits(device);
    if (visits.empty())
        return {};
    const std::optional<std::vector<uint8_t>> image =
        Store->ConfigVersionImage(device, visits.back().ConfigNumber);
    // The model is a temporary that is gone after this statement, so the layout must not refer to
    // it.
    return image ? TBlockLayout::Of(*ModelWithConfig(*image)) : TBlockLayout();
}

std::optional<std::vector<sLogRecord>> TArchive::Journal(std::u16string_view device,
                                                         const std::optional<sLogRange>& range) {
    try {
        const std::optional<int64_t> id = RequireDevice(device);
        if (!id)
            return std::nullopt;
        // Journal gives finished rows and leaves the block layout unset; History returns the
        // events themselves and adds the layout.
        return LogRowsOf(EventsOf(*id, range));
    } catch (const ArchiveStoreError& error) {
        ReportFailure(u"Не удалось прочитать архив", error);
        return std::nullopt;
    }
}

std::optional<sEventJournal> TArchive::History(std::u16string_view device,
                                               const std::optional<sLogRange>& range) {
    try {
        const std::optional<int64_t> id = RequireDevice(device);
        if (!id)
            return std::nullopt;
        // No transaction, as no read here takes one (an archive opened to read takes no
        // write lock): an image added in between shows in the layout, not yet in the events.
        sEventJournal journal = EventsOf(*id, range);
        journal.Blocks = LatestBlockLayout(*id);
        return journal;
    } catch (const ArchiveStoreError& error) {
        ReportFailure(u"Не удалось прочитать архив", error);
        return std::nullopt;
    }
}

std::optional<std::vector<sArchiveGap>> TArchive::Gaps(std::u16string_view device) {
    try {
        const std::optional<int64_t> id = RequireDevice(device);
        if (!id)
            return std::nullopt;
        // Worked out anew from the stored windows at each call, so an image that covers a gap
        // closes it without any gap record to update.
        return GapsBetween(Store->Windows(*id));
    } catch (const ArchiveStoreError& error) {
        ReportFailure(u"Не удалось прочитать архив", error);
        return std::nullopt;
    }
}

std::optional<std::vector<sConfigVersionInfo>> TArchive::ConfigVersions(std::u16string_view device) {
    try {
        const std::optional<int64_t> id = RequireDevice(device);
        if (!id)
            return std::nullopt;
        return Store->ConfigVersions(*id);
    } catch (const ArchiveStoreError& error) {
        ReportFailure(u"Не удалось прочитать архив", error);
        return std::nullopt;
    }
}

std::optional<std::vector<uint8_t>> TArchive::ConfigVersionImage(std::u16string_view device, int number) {
    try {
        const std::optional<int64_t> id = RequireDevice(device);
        if (!id)
            return std::nullopt;
        // A missing version is reported here, unlike in LatestBlockLayout, because the caller
        // asked for that number.
        std::optional<std::vector<uint8_t>> image = Store->ConfigVersionImage(*id, number);
        if (!image)
            Report(u"У устройства " + Quoted(device) + u" нет версии конфигурации " +
                   FromUtf8(std::to_string(number)));
        return image;
    } catch (const ArchiveStoreError& error) {
        ReportFailure(u"Не удалось прочитать архив", error);
        return std::nullopt;
    }
}

std::optional<std::vector<sConfigBlock>> TArchive::ConfigVersionBlocks(std::u16string_view device,
                                                                       int number) {
    // Any failure was reported by this call, so it is passed on without a second message.
    const std::optional<std::vector<uint8_t>> image = ConfigVersionImage(device, number);
    if (!image)
        return std::nullopt;
    return ConfigBlocksOf(*image);
}

std::optional<sConfigVersionPlace> TArchive::ConfigVersionOf(std::u16string_view device,
                                                             const std::vector<sConfigBlock>& config) {
    // Nothing means an unknown device, without a message, or a store failure, with one. A known
    // device always gets a place, and its Number is set only when this configuration is already
    // kept. If versions 1 to 3 exist and the configuration equals version 2, Count is 3 and Number
    // is 2.
    try {
        const std::optional<int64_t> id = FindDevice(device);
        if (!id)
            return std::nullopt;
        sConfigVersionPlace place;
        // The last version's number serves as the count, which requires versions to be numbered
        // from 1 without holes.
        if (const std::optional<sStoredConfigVersion> last = Store->LastConfigVersion(*id))
            place.Count = last->Number;
        if (const std::optional<sStoredConfigVersion> same =
                Store->FindConfigVersion(*id, ConfigDigest(config)))
            place.Number = same->Number;
        return place;
    } catch (const ArchiveStoreError& error) {
        ReportFailure(u"Не удалось прочитать архив", error);
        return std::nullopt;
    }
}

std::optional<std::u16string> TArchive::ProposeDeviceName(std::span<const uint8_t> image) {
    try {
        const std::vector<sConfigBlock> blocks = ConfigBlocksOf(image);
        // A device seen before with this very configuration is most likely this one.
        if (std::optional<std::u16string> same = Store->DeviceWithLatestConfig(ConfigDigest(blocks)))
            return same;
        // The leading :: is needed: inside this method the plain name finds the member, which
        // hides the free function.
        const std::u16string base = ::ProposeDeviceName(blocks);
        std::u16string name = base;
        // Tries the plain name first, then numbers from 2: if "X" and "X (2)" are taken, "X (3)"
        // is offered. Each try is a store lookup, and the name is only proposed, not reserved.
        for (int n = 2; FindDevice(name); ++n)
            name = base + u" (" + FromUtf8(std::to_string(n)) + u")";
        return name;
    } catch (const ArchiveStoreError& error) {
        ReportFailure(u"Не удалось прочитать архив", error);
        return std::nullopt;
    }
}

std::optional<std::vector<std::u16string>> TArchive::DevicesHolding(std::span<const uint8_t> image) {
    try {
        // ModelWithConfig decodes just the configuration; ArchiveEventsOf then decodes the journal
        // in the same model, which is why the model cannot be const. The image is only compared
        // with the archive here, not added to it.
        const std::unique_ptr<TUdz> model = ModelWithConfig(image);
        const sImageJournal journal = ArchiveEventsOf(*model);
        // No device has id 0: every device holding an event is named.
        return Store->DevicesHoldingAny(0, journal.Events);
    } catch (const ArchiveStoreError& error) {
        ReportFailure(u"Не удалось прочитать архив", error);
        return std::nullopt;
    }
}
