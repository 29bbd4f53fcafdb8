// What the journal screen does after every fetch: decode the configuration and the full
// journal of 1520 events, order it, and choose the table's rows.
#include <benchmark/benchmark.h>

#include <memory>

#include "image_builder.h"
#include "model/journal_analysis.h"
#include "model/journal_filter.h"
#include "model/journal_table.h"

namespace {

// A full journal over one year with many equal times, in record-area order that is far
// from time order, naming signals of blocks of every span.
std::vector<uint8_t> FullJournalImage() {
    ImageBuilder builder;
    const uint8_t types[] = {2, 18, 22, 24, 25};
    uint8_t address = 1;
    for (uint8_t type : types) {
        ImageBuilder::Block block{address, type, "Блок", {}, {}};
        for (int i = 0; i < 2 * TUdz::AddressSpan(type); ++i) {
            block.Inputs.push_back("Вход " + std::to_string(i));
            block.Outputs.push_back("Выход " + std::to_string(i));
        }
        builder.AddBlock(block);
        address = static_cast<uint8_t>(address + TUdz::AddressSpan(type));
    }
    uint32_t state = 12345;
    for (int n = 0; n < MaxLogRecords; ++n) {
        state = state * 1664525u + 1013904223u;
        sLogTime time;
        time.Year = 25;
        time.Month = static_cast<uint8_t>(1 + (state >> 8) % 12);
        time.Day = static_cast<uint8_t>(1 + (state >> 12) % 28);
        time.Hour = static_cast<uint8_t>((state >> 16) % 24);
        time.Minute = static_cast<uint8_t>((state >> 20) % 4); // plenty of equal times
        builder.AddEvent({static_cast<uint8_t>(1 + (state >> 3) % (address - 1)),
                          static_cast<uint8_t>(2 + (state & 1)), (state & 2) != 0, time});
    }
    builder.SetCounters(0, MaxLogRecords);
    return builder.Build();
}

std::unique_ptr<TUdz> LoadedModel() {
    static const std::vector<uint8_t> image = FullJournalImage();
    auto model = std::make_unique<TUdz>();
    model->HoldImage(image, ImageOrigin::File);
    return model;
}

void DecodeConfig(benchmark::State& state) {
    auto model = LoadedModel();
    for (auto _ : state)
        model->DecodeConfig();
}
BENCHMARK(DecodeConfig);

void DecodeLog(benchmark::State& state) {
    auto model = LoadedModel();
    for (auto _ : state)
        benchmark::DoNotOptimize(model->DecodeLog());
}
BENCHMARK(DecodeLog);

void DecodeAndSortLog(benchmark::State& state) {
    auto model = LoadedModel();
    for (auto _ : state) {
        model->DecodeLog();
        model->SortLog();
    }
}
BENCHMARK(DecodeAndSortLog);

// The screen's whole rebuild after a fetch: decode, sort, then the rows of a date range
// in descending order.
void DecodeSortAndSelectRows(benchmark::State& state) {
    auto model = LoadedModel();
    const sLogRange range = MakeLogRange({2025, 3, 1}, {2025, 9, 30});
    for (auto _ : state) {
        model->DecodeLog();
        model->SortLog();
        benchmark::DoNotOptimize(SelectLogRows(model->Log(), LogOrder::Descending, range));
    }
}
BENCHMARK(DecodeSortAndSelectRows);

void SelectRows(benchmark::State& state) {
    auto model = LoadedModel();
    model->DecodeLog();
    model->SortLog();
    const std::optional<sLogRange> range =
        state.range(0) ? std::optional(MakeLogRange({2025, 3, 1}, {2025, 9, 30})) : std::nullopt;
    for (auto _ : state)
        benchmark::DoNotOptimize(SelectLogRows(model->Log(), LogOrder::Descending, range));
}
BENCHMARK(SelectRows)->Arg(0)->Arg(1);

std::unique_ptr<TUdz> DecodedModel(const std::vector<uint8_t>& image) {
    auto model = std::make_unique<TUdz>();
    model->HoldImage(image, ImageOrigin::File);
    model->DecodeLog();
    model->SortLog();
    return model;
}

// Runs, starts and chattering of every signal of a full journal: Arg 0 the sample (a
// wrapped ring of paired starts and stops), 1 the scattered journal above; without and
// with a date range.
void AnalyseFullJournal(benchmark::State& state) {
    static const std::vector<uint8_t> sample = MakeSampleImage();
    static const std::vector<uint8_t> scattered = FullJournalImage();
    const auto model = DecodedModel(state.range(0) == 0 ? sample : scattered);
    std::optional<sAnalysisRange> range;
    if (state.range(1))
        range = sAnalysisRange::Days({2025, 7, 20}, {2025, 8, 10});
    for (auto _ : state)
        benchmark::DoNotOptimize(AnalyseJournal(*model, range));
}
BENCHMARK(AnalyseFullJournal)
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kMicrosecond);

// What the table does when a filter changes: choose the rows, then filter them by a name
// pattern, a block and an event type.
void RefilterTable(benchmark::State& state) {
    const auto model = DecodedModel(MakeSampleImage());
    const sLogFilter filter{u"*работа", 20, LogEventFilter::Start};
    for (auto _ : state) {
        const std::vector<int> rows = SelectLogRows(model->Log(), LogOrder::Descending, std::nullopt);
        benchmark::DoNotOptimize(FilterLogRows(*model, rows, filter));
    }
}
BENCHMARK(RefilterTable)->Unit(benchmark::kMicrosecond);

// For comparison: the quadratic exchange sort the journal was first ordered with
// (1,154,440 comparisons for a full journal).
void DecodeAndExchangeSort(benchmark::State& state) {
    auto model = LoadedModel();
    for (auto _ : state) {
        model->DecodeLog();
        // On a copy: the model's journal is its own to order.
        auto records = model->Log().Records;
        const int count = model->Log().Count;
        for (int p = 0; p < count - 1; ++p) {
            for (int j = 0; j < count - p - 1; ++j) {
                if (TUdz::CompareLogTime(records[j].Time, records[j + 1].Time) == 1)
                    std::swap(records[j], records[j + 1]);
            }
        }
    }
}
BENCHMARK(DecodeAndExchangeSort)->Unit(benchmark::kMillisecond);

} // namespace
