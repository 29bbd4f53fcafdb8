// The journal's rules (filters, status line, CSV, analysis) read a device's archived
// history as they read an image: in every engine (ArchiveEngines), on a fresh archive.
#include <map>
#include <sstream>

#include "archive_fixtures.h"
#include "model/journal_analysis.h"
#include "model/journal_filter.h"
#include "ring_device.h"

namespace {

const std::u16string Boiler = u"Котельная 3 / шкаф 1";

// Pump Н-1 spans addresses 3 and 4; address 50 holds no block.
const std::vector<ImageBuilder::Block> PumpAndLamp = {
    {3, 18, "Насос", {"Н-1 пуск", "Н-1 стоп", "Н-2 пуск", "Н-2 стоп"}, {}},
    {7, 1, "Лампа", {}, {"Лампа"}},
};

// Records out of time order, two at one time, a stop without its start, a run still open
// and a time no analysis counts (sub-second 1500), which the archive keeps all the same.
const std::vector<ImageBuilder::Event> PumpAndLampJournal = {
    {3, 2, true, LogTime(25, 8, 1, 10)},              // 0: Н-1 пуск
    {4, 3, false, LogTime(25, 8, 1, 11)},             // 1: Н-2 стоп
    {7, 6, true, LogTime(25, 8, 1, 12)},              // 2: Лампа
    {50, 2, false, LogTime(25, 8, 1, 13)},            // 3: no block, no name
    {3, 3, false, LogTime(25, 8, 1, 14)},             // 4: Н-1 стоп
    {3, 2, false, LogTime(25, 8, 1, 9, 0, 0, 500)},   // 5: before record 0
    {7, 6, false, LogTime(25, 8, 1, 12)},             // 6: at the time of record 2
    {7, 6, true, LogTime(25, 8, 1, 12, 30, 0, 1500)}, // 7: not counted
    {3, 2, true, LogTime(25, 8, 2, 8)},               // 8: open
    {3, 2, false, LogTime(25, 8, 1, 10, 5)},          // 9
    {4, 2, true, LogTime(25, 8, 1, 15)},              // 10
};

std::vector<uint8_t> ImageOf(const std::vector<ImageBuilder::Block>& blocks,
                             const std::vector<ImageBuilder::Event>& events) {
    ImageBuilder builder;
    for (const ImageBuilder::Block& block : blocks)
        builder.AddBlock(block);
    for (size_t n = 0; n < events.size(); ++n)
        builder.SetEvent(static_cast<int>(n), events[n]);
    builder.SetCounters(static_cast<uint16_t>(events.size()), 0);
    return builder.Build();
}

// What a table shows of `rows`: the rows, the status panels and the CSV.
std::string Shown(std::span<const sLogRecord> events, const std::vector<int>& rows, const sLogStatus& status,
                  const std::string& csv) {
    std::ostringstream text;
    for (int row : rows)
        text << testing::PrintToString(RowOf(events[static_cast<size_t>(row)])) << "\n";
    text << Utf8(status.Total) << "\n" << Utf8(status.First) << "\n" << Utf8(status.Last) << "\n" << csv;
    return text.str();
}

// Every figure of an analysis, a line per signal, for a readable difference.
std::string Described(const sJournalAnalysis& a) {
    std::ostringstream text;
    text << "records " << a.Records << " not counted " << a.NotCounted << " counted " << a.CountedEvents
         << " starts " << a.StartEvents << " stops " << a.StopEvents << " first " << a.FirstEvent.value_or(-1)
         << " last " << a.LastEvent.value_or(-1) << "\n";
    for (const sSignalAnalysis& s : a.Signals) {
        text << int(s.Signal.Address) << "/" << int(s.Signal.Kind) << " " << Utf8(s.Name) << " starts "
             << s.Starts << " runs " << s.Runs << " total " << s.TotalRun << " longest " << s.LongestRun
             << " repeated " << s.RepeatedStarts << " unmatched " << s.UnmatchedStops << " running "
             << s.Running << " chattering " << s.Chattering << " runs:";
        for (const sSignalRun& run : s.RunList)
            text << " " << run.Start << "-" << run.Stop << (run.Open ? "+" : "") << "#" << run.StartNumber
                 << "/" << run.StopNumber;
        text << " stops:";
        for (size_t i = 0; i < s.UnmatchedStopTimes.size(); ++i)
            text << " " << s.UnmatchedStopTimes[i] << "#" << s.UnmatchedStopNumbers.at(i);
        text << "\n";
    }
    return text.str();
}

// The record numbers of the rows of `journal` that pass `filter`, earliest first.
std::vector<int> NumbersPassing(const sEventJournal& journal, const sLogFilter& filter) {
    const std::vector<sLogRecord> events = LogRowsOf(journal);
    std::vector<int> numbers;
    for (int row : FilterLogRows(journal, SelectLogRows(events, LogOrder::Ascending, std::nullopt), filter))
        numbers.push_back(events[static_cast<size_t>(row)].Number);
    return numbers;
}

using AnyArchiveJournalRules = AnyArchiveTest;

// A device read once: every filter, in both orders and within a range, shows the same
// rows, status and CSV from the archive as from the image, and the analysis is the same.
TEST_P(AnyArchiveJournalRules, AnArchivedDeviceReadOnceIsReadAsItsImage) {
    const std::vector<uint8_t> image = ImageOf(PumpAndLamp, PumpAndLampJournal);
    auto archive = OpenArchive();
    ASSERT_TRUE(archive->AddImage(Boiler, image));
    auto model = ModelWithImage(image);
    ASSERT_TRUE(model->DecodeLog());
    model->SortLog();

    const std::vector<sLogFilter> filters = {
        {},
        {u"н-1*", {}, LogEventFilter::Any},
        {u"стоп", {}, LogEventFilter::Any},
        {u"*", {}, LogEventFilter::Any},
        {u"", 3, LogEventFilter::Any},
        {u"", 4, LogEventFilter::Any}, // a further address means its block
        {u"", 7, LogEventFilter::Any},
        {u"", 50, LogEventFilter::Any},
        {u"", 51, LogEventFilter::Any},
        {u"", {}, LogEventFilter::Start},
        {u"", {}, LogEventFilter::Stop},
        {u"Н-?*", 3, LogEventFilter::Stop},
        {u"лампа", 3, LogEventFilter::Any},
    };
    const std::vector<std::optional<sLogRange>> ranges = {std::nullopt,
                                                          MakeLogRange({2025, 8, 1}, {2025, 8, 1})};
    for (const std::optional<sLogRange>& range : ranges) {
        const std::optional<sEventJournal> journal = archive->History(Boiler, range);
        ASSERT_TRUE(journal) << LastError();
        const std::vector<sLogRecord> archived = LogRowsOf(*journal);
        for (const LogOrder order : {LogOrder::Ascending, LogOrder::Descending}) {
            for (const sLogFilter& filter : filters) {
                const std::vector<int> imageRows =
                    FilterLogRows(*model, SelectLogRows(model->Log(), order, range), filter);
                const std::vector<int> archiveRows =
                    FilterLogRows(*journal, SelectLogRows(archived, order, range), filter);
                EXPECT_EQ(Shown(archived, archiveRows, ShownLogStatus(*journal, archiveRows),
                                FormatLogCsv(*journal, archiveRows, ';')),
                          Shown(LogEvents(model->Log()), imageRows, ShownLogStatus(model->Log(), imageRows),
                                FormatLogCsv(model->Log(), imageRows, ';')))
                    << Utf8(filter.SignalPattern) << " block " << int(filter.BlockAddress.value_or(0))
                    << " event " << int(filter.Event) << (range ? " in range" : "");
            }
        }
    }

    const std::optional<sEventJournal> journal = archive->History(Boiler);
    ASSERT_TRUE(journal);
    const sLogStatus whole = LogStatusTexts(*journal), ofImage = LogStatusTexts(model->Log());
    EXPECT_EQ(Utf8(whole.Total + whole.First + whole.Last),
              Utf8(ofImage.Total + ofImage.First + ofImage.Last));
    EXPECT_EQ(NumbersPassing(*journal, {u"", 4, LogEventFilter::Any}),
              (std::vector<int>{5, 0, 9, 1, 4, 10, 8}));
    const std::vector<std::pair<std::optional<sAnalysisRange>, sChatterRule>> analyses = {
        {std::nullopt, {}},
        {sAnalysisRange::Days({2025, 8, 1}, {2025, 8, 1}), {}},
        {sAnalysisRange::Days({2025, 8, 2}, {2025, 8, 3}), {2, 3600}},
    };
    for (const auto& [range, chatter] : analyses) {
        const sJournalAnalysis fromImage = AnalyseJournal(*model, range, chatter);
        EXPECT_EQ(Described(AnalyseJournal(*journal, range, chatter)), Described(fromImage));
        EXPECT_EQ(fromImage.NotCounted, 1);
    }
}

// Two visits whose rings overlap: the archived history is analysed as the union of the
// events of both, in either order of adding.
TEST_P(AnyArchiveJournalRules, TheAnalysisOfTwoOverlappingVisitsIsThatOfTheirUnion) {
    RingDevice device(RingDeviceBlocks());
    device.Run(1000);
    const std::vector<uint8_t> first = device.Read();
    device.Run(1000); // the ring now holds events 480..1999
    const std::vector<uint8_t> second = device.Read();

    auto model = ModelWithImage(second);
    sEventJournal union_;
    union_.Blocks = TBlockLayout::Of(*model);
    std::map<std::u16string, int32_t> names;
    for (size_t n = 0; n < device.History().size(); ++n) {
        const ImageBuilder::Event& event = device.History()[n];
        const std::u16string name = model->SignalName(event.Address, event.Kind);
        const auto [known, added] = names.try_emplace(name, static_cast<int32_t>(union_.Names.size()));
        if (added)
            union_.Names.push_back(name);
        union_.Events.push_back({static_cast<int32_t>(n % MaxLogRecords), event.Address, event.Kind,
                                 event.Start, event.Time, known->second});
    }
    const sAnalysisRange range = sAnalysisRange::Days({2024, 1, 2}, {2024, 1, 5});
    for (bool reversed : {false, true}) {
        auto archive = OpenArchive(reversed ? "reversed.sqlite" : "in-order.sqlite");
        ASSERT_TRUE(archive->AddImage(Boiler, reversed ? second : first));
        ASSERT_TRUE(archive->AddImage(Boiler, reversed ? first : second));
        const std::optional<sEventJournal> journal = archive->History(Boiler);
        ASSERT_TRUE(journal) << LastError();
        const sJournalAnalysis whole = AnalyseJournal(*journal);
        EXPECT_EQ(whole.Records, 2000);
        EXPECT_EQ(Described(whole), Described(AnalyseJournal(union_))) << reversed;
        EXPECT_EQ(Described(AnalyseJournal(*journal, range, {2, 1800})),
                  Described(AnalyseJournal(union_, range, {2, 1800})))
            << reversed;
    }
}

// A signal renamed between two visits: its old events keep the old name and its new ones
// carry the new, so a filter by either name finds the events of that name alone; the
// analysis names the signal as it is named now.
TEST_P(AnyArchiveJournalRules, AFilterByANameFindsTheEventsThatCarriedIt) {
    std::vector<ImageBuilder::Block> blocks = {{1, 2, "Насос Н-1", {"Пуск", "Стоп"}, {"Работа"}}};
    RingDevice device(blocks);
    device.Run(400);
    const std::vector<uint8_t> before = device.Read();
    blocks[0].Inputs[0] = "Пуск насоса";
    device.SetBlocks(blocks);
    device.Run(50);
    const std::vector<uint8_t> after = device.Read();
    std::vector<int> oldOnes, newOnes; // record numbers of the renamed signal's events
    for (size_t n = 0; n < device.History().size(); ++n) {
        if (device.History()[n].Address == 1 && device.History()[n].Kind == 2)
            (n < 400 ? oldOnes : newOnes).push_back(static_cast<int>(n));
    }
    ASSERT_FALSE(oldOnes.empty());
    ASSERT_FALSE(newOnes.empty());

    auto archive = OpenArchive();
    ASSERT_TRUE(archive->AddImage(Boiler, after));
    ASSERT_TRUE(archive->AddImage(Boiler, before));
    const std::optional<sEventJournal> journal = archive->History(Boiler);
    ASSERT_TRUE(journal) << LastError();
    EXPECT_EQ(NumbersPassing(*journal, {u"пуск насоса", {}, LogEventFilter::Any}), newOnes);
    EXPECT_EQ(NumbersPassing(*journal, {u"Пус?", {}, LogEventFilter::Any}), oldOnes) << "the old name, whole";
    const sJournalAnalysis analysis = AnalyseJournal(*journal);
    ASSERT_FALSE(analysis.Signals.empty());
    EXPECT_EQ(analysis.Signals[0].Signal, (sSignalKey{1, 2}));
    EXPECT_EQ(Utf8(analysis.Signals[0].Name), "Пуск насоса");
}

// The block filter widens an address by the configuration of the device's latest visit,
// whichever image was added last: here the pump that spanned 3 and 4 became two blocks.
TEST_P(AnyArchiveJournalRules, TheBlockFilterTakesTheLatestConfiguration) {
    const std::vector<ImageBuilder::Event> early = {{3, 2, true, LogTime(25, 8, 1, 10)},
                                                    {4, 2, true, LogTime(25, 8, 1, 11)}};
    std::vector<ImageBuilder::Event> late = early;
    late.push_back({3, 2, false, LogTime(25, 8, 2, 10)});
    late.push_back({4, 2, false, LogTime(25, 8, 2, 11)});
    const std::vector<uint8_t> spanned = ImageOf(PumpAndLamp, early);
    const std::vector<uint8_t> split =
        ImageOf({{3, 1, "Насос Н-1", {"Н-1 пуск"}, {}}, {4, 1, "Насос Н-2", {"Н-2 пуск"}, {}}}, late);
    for (bool reversed : {false, true}) {
        auto archive = OpenArchive(reversed ? "reversed.sqlite" : "in-order.sqlite");
        ASSERT_TRUE(archive->AddImage(Boiler, reversed ? split : spanned));
        ASSERT_TRUE(archive->AddImage(Boiler, reversed ? spanned : split));
        const std::optional<sEventJournal> journal = archive->History(Boiler);
        ASSERT_TRUE(journal) << LastError();
        EXPECT_EQ(NumbersPassing(*journal, {u"", 3, LogEventFilter::Any}), (std::vector<int>{0, 2}))
            << reversed;
        EXPECT_EQ(NumbersPassing(*journal, {u"", 4, LogEventFilter::Any}), (std::vector<int>{1, 3}))
            << reversed;
    }
}

INSTANTIATE_ARCHIVE_ENGINES(AnyArchiveJournalRules);

} // namespace
