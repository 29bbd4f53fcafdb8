// Device memory images through every decoding, from the structured input of
// fuzz_input.h: a journal size and patches aimed at the image's regions.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

#include "fuzz_input.h"
#include "model/event_journal.h"
#include "model/journal_analysis.h"
#include "model/journal_filter.h"
#include "model/journal_table.h"
#include "model/udz.h"

namespace {

using namespace fuzz_input;

// Rows of the CSV: one row's texts reach every path of the formatting, and each further row
// cost about a thirtieth of an ordinary run.
constexpr size_t CsvRows = 2;

// The bytes a run wrote, so that the next run starts from an all-zero image again without
// clearing all of it.
std::vector<std::pair<int32_t, int32_t>> Written;

void Write(uint8_t* image, int32_t offset, const uint8_t* bytes, size_t count) {
    std::copy(bytes, bytes + count, image + offset);
    Written.emplace_back(offset, static_cast<int32_t>(count));
}

void ClearWritten(uint8_t* image) {
    for (const auto& [offset, count] : Written)
        std::fill(image + offset, image + offset + count, uint8_t{0});
    Written.clear();
}

void PutU16(uint8_t* image, int32_t offset, uint16_t value) {
    const uint8_t bytes[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
    Write(image, offset, bytes, sizeof bytes);
}

// The counters go in last, so that no patch makes an ordinary run a full journal's.
void Build(const uint8_t* data, size_t size, uint8_t* image) {
    if (size < HeaderSize)
        return;
    const sCounters counters = JournalOf(data[0]);
    const int32_t recordsInUse =
        counters.Second == MaxLogRecords ? MaxLogRecords : std::min<int32_t>(counters.First, MaxLogRecords);
    data += HeaderSize;
    size -= HeaderSize;
    while (size >= PatchHeaderSize) {
        const auto region = static_cast<Region>(data[0] % static_cast<uint8_t>(Region::Count));
        const uint32_t extension = data[0] / static_cast<uint8_t>(Region::Count);
        const auto offset = static_cast<uint16_t>(data[1] | data[2] << 8);
        size_t length = data[3];
        data += PatchHeaderSize;
        size -= PatchHeaderSize;
        const sSpan landing = Landing(region, offset, extension, image, recordsInUse);
        length = std::min({length, size, static_cast<size_t>(ImageSize - landing.Start)});
        Write(image, landing.Start, data, length);
        data += length;
        size -= length;
    }
    PutU16(image, LogCounterA, counters.First);
    PutU16(image, LogCounterB, counters.Second);
}

void Require(bool condition) {
    if (!condition)
        std::abort();
}

// What the screens rely on: every map entry names a block within the model, counts stay
// within the lists, and the journal within its records.
void CheckInvariants(const TUdz& model) {
    for (uint8_t entry : model.AddressMap())
        Require(entry == NoBlock || (entry & ~FurtherAddress) < MaxBlocks);
    for (const sUDZNode& node : model.Nodes())
        Require(node.InputCount <= MaxNames && node.OutputCount <= MaxNames);
    Require(model.Log().Count >= 0 && model.Log().Count <= MaxLogRecords);
}

// The analysis of any journal: records are counted or left out, each run within its
// signal's figures, signals in address and kind order.
void CheckAnalysis(const TUdz& model) {
    // The journal the rules read, made once for both ranges.
    const sEventJournal journal = EventJournalOf(model);
    for (const std::optional<sAnalysisRange>& range :
         {std::optional<sAnalysisRange>(),
          std::optional(sAnalysisRange::Days({2018, 1, 1}, {2018, 12, 31}))}) {
        const sJournalAnalysis analysis = AnalyseJournal(journal, range);
        Require(analysis.NotCounted + analysis.CountedEvents <= analysis.Records);
        for (size_t i = 0; i < analysis.Signals.size(); ++i) {
            const sSignalAnalysis& signal = analysis.Signals[i];
            Require(i == 0 || analysis.Signals[i - 1].Signal < signal.Signal);
            Require(signal.LongestRun >= 0 && signal.LongestRun <= signal.TotalRun);
            Require(signal.Runs == static_cast<int>(signal.RunList.size()) && signal.Starts <= signal.Runs);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static auto model = std::make_unique<TUdz>(); // reused, as the one model of a run is
    static std::vector<uint8_t> image(ImageSize);
    ClearWritten(image.data());
    Build(data, size, image.data());
    model->HoldImage(image, ImageOrigin::File);

    const auto map = model->AddressMap();
    model->DecodeConfig();
    Require(map == model->AddressMap()); // the same image decodes the same way
    model->DecodeLog();
    model->SortLog();
    CheckInvariants(*model);

    const std::vector<int> rows =
        SelectLogRows(model->Log(), LogOrder::Descending, MakeLogRange({2018, 1, 1}, {2018, 12, 31}));
    for (int slot : rows)
        Require(slot >= 0 && slot < model->Log().Count);
    LogStatusTexts(model->Log());
    // Every row is formatted alike, by its texts: the first rows show what all of them would,
    // and the patches choose which records come first.
    std::vector<int> ascending = SelectLogRows(model->Log(), LogOrder::Ascending, std::nullopt);
    ascending.resize(std::min<size_t>(ascending.size(), CsvRows));
    FormatLogCsv(model->Log(), ascending, ',');
    CheckAnalysis(*model);
    const std::vector<int> filtered = FilterLogRows(*model, rows, {u"*а?*", 3, LogEventFilter::Stop});
    Require(filtered.size() <= rows.size());
    return 0;
}
