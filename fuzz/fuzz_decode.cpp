// Random device memory images through every decoding. An input is a list of patches over
// an all-zero image, so that short inputs still reach the structures at any offset:
//   u32 offset (taken modulo the image size), u16 length, that many bytes; repeated.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "model/journal_analysis.h"
#include "model/journal_filter.h"
#include "model/journal_table.h"
#include "model/udz.h"

namespace {

constexpr size_t PatchHeader = 6;

void ApplyPatches(const uint8_t* data, size_t size, uint8_t* image) {
    while (size >= PatchHeader) {
        const uint32_t offset =
            (data[0] | data[1] << 8 | data[2] << 16 | uint32_t{data[3]} << 24) % ImageSize;
        size_t length = data[4] | data[5] << 8;
        data += PatchHeader;
        size -= PatchHeader;
        length = std::min({length, size, static_cast<size_t>(ImageSize - offset)});
        std::copy(data, data + length, image + offset);
        data += length;
        size -= length;
    }
}

void Require(bool condition) {
    if (!condition)
        std::abort();
}

// What the screens rely on: every map entry names a block within the model, counts stay
// within the lists, and the journal within its records.
void CheckInvariants(const TUdz& model) {
    for (uint8_t entry : model.AddressMap)
        Require(entry == NoBlock || (entry & ~FurtherAddress) < MaxBlocks);
    for (const sUDZNode& node : model.Nodes)
        Require(node.InputCount <= MaxNames && node.OutputCount <= MaxNames);
    Require(model.Log.Count >= 0 && model.Log.Count <= MaxLogRecords);
}

// The analysis of any journal: records are counted or left out, each run within its
// signal's figures, signals in address and kind order.
void CheckAnalysis(const TUdz& model) {
    for (const std::optional<sAnalysisRange>& range :
         {std::optional<sAnalysisRange>(),
          std::optional(sAnalysisRange::Days({2018, 1, 1}, {2018, 12, 31}))}) {
        const sJournalAnalysis analysis = AnalyseJournal(model, range);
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
    std::fill(std::begin(model->Image), std::end(model->Image), uint8_t{0});
    ApplyPatches(data, size, model->Image);
    model->ImageLoaded = true;

    model->DecodeConfig();
    const auto map = model->AddressMap;
    model->DecodeConfig();
    Require(map == model->AddressMap); // the same image decodes the same way
    model->DecodeLog();
    model->SortLog();
    CheckInvariants(*model);

    const std::vector<int> rows =
        SelectLogRows(model->Log, LogOrder::Descending, MakeLogRange({2018, 1, 1}, {2018, 12, 31}));
    for (int slot : rows)
        Require(slot >= 0 && slot < model->Log.Count);
    LogStatusTexts(model->Log);
    FormatLogCsv(model->Log, SelectLogRows(model->Log, LogOrder::Ascending, std::nullopt), ',');
    CheckAnalysis(*model);
    const std::vector<int> filtered = FilterLogRows(*model, rows, {u"*а?*", 3, LogEventFilter::Stop});
    Require(filtered.size() <= rows.size());
    return 0;
}
