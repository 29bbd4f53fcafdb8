// The sample device: a boiler house's control cabinet with pumps, valves, ventilation
// and alarms, and the last five weeks of its journal.
#include <algorithm>
#include <array>
#include <chrono>
#include <vector>

#include "image_builder.h"

namespace {

struct SampleBlock {
    uint8_t Address;
    uint8_t Type;
    const char* Description;
    const char* Tag; // prefixes the block's signal names
};

constexpr std::array<SampleBlock, 14> SampleBlocks = {{
    {1, 2, "Блок питания БП-1", "БП-1"},
    {2, 5, "Модуль дискретных входов МДВ-1", "МДВ-1"},
    {3, 18, "Насос подпитки Н-1", "Н-1"},
    {5, 19, "Насос подпитки Н-2", "Н-2"},
    {7, 22, "Задвижка на подаче З-1", "З-1"},
    {10, 23, "Задвижка на обратке З-2", "З-2"},
    {13, 24, "Приточная вентиляция ПВ-1", "ПВ-1"},
    {20, 25, "Котёл водогрейный К-1", "К-1"},
    {30, 7, "Датчик давления ДД-1", "ДД-1"},
    {31, 7, "Датчик температуры ДТ-1", "ДТ-1"},
    {32, 12, "Пожарная сигнализация", "ПС"},
    {33, 3, "Шкаф управления ШУ-1", "ШУ-1"},
    {34, 18, "Дымосос Д-1", "Д-1"},
    {36, 1, "Аварийное освещение", "АО"},
}};

constexpr std::array<const char*, MaxNames> InputNames = {
    "команда «Пуск»",
    "команда «Стоп»",
    "местное управление",
    "дистанционное управление",
    "готовность",
    "авария",
    "перегрев",
    "давление низкое",
    "давление высокое",
    "уровень низкий",
    "уровень высокий",
    "обрыв цепи",
    "защита сработала",
    "ключ «Ремонт»",
    "дверь шкафа открыта",
    "нет напряжения",
    "температура высокая",
    "вибрация",
    "конечный «Открыто»",
    "конечный «Закрыто»",
};

constexpr std::array<const char*, MaxNames> OutputNames = {
    "включить",          "отключить",       "работа",     "останов", "сигнал аварии", "сигнал готовности",
    "лампа «Работа»",    "лампа «Авария»",  "открыть",    "закрыть", "ступень 1",     "ступень 2",
    "ступень 3",         "звуковой сигнал", "блокировка", "резерв",  "пуск резерва",  "сброс",
    "снижение мощности", "телесигнал",
};

ImageBuilder::Block MakeBlock(const SampleBlock& sample) {
    ImageBuilder::Block block;
    block.Address = sample.Address;
    block.Type = sample.Type;
    block.Description = sample.Description;
    const int names = 2 * TUdz::AddressSpan(sample.Type);
    for (int i = 0; i < names; ++i) {
        block.Inputs.push_back(std::string(sample.Tag) + ": " + InputNames[i]);
        block.Outputs.push_back(std::string(sample.Tag) + ": " + OutputNames[i]);
    }
    return block;
}

using SampleTime = std::chrono::sys_time<std::chrono::milliseconds>;

sLogTime ToLogTime(SampleTime at) {
    using namespace std::chrono;
    const sys_days day = floor<days>(at);
    const year_month_day date(day);
    const hh_mm_ss clock(at - day);
    sLogTime time;
    time.Year = static_cast<uint8_t>(static_cast<int>(date.year()) - 2000);
    time.Month = static_cast<uint8_t>(static_cast<unsigned>(date.month()));
    time.Day = static_cast<uint8_t>(static_cast<unsigned>(date.day()));
    time.Hour = static_cast<uint8_t>(clock.hours().count());
    time.Minute = static_cast<uint8_t>(clock.minutes().count());
    time.Second = static_cast<uint8_t>(clock.seconds().count());
    time.SubSecond = static_cast<uint16_t>(clock.subseconds().count());
    return time;
}

// One record as the device writes it, at the moment it writes it.
struct Written {
    SampleTime At;
    ImageBuilder::Event Event;
};

// The signals of the journal (block address, signal kind) and what they do.
constexpr uint8_t PumpOne = 4, PumpTwo = 6, Burner = 21, Exhauster = 35, Ventilation = 14,
                  PressureContact = 23, EmergencyLight = 36;
constexpr uint8_t Output = 6, SecondInput = 3;

using std::chrono::days;
using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;

class Journal {
  public:
    void Add(SampleTime at, uint8_t address, uint8_t kind, bool start) {
        Records.push_back({at, {address, kind, start, ToLogTime(at)}});
    }
    void Run(SampleTime start, milliseconds length, uint8_t address, uint8_t kind = Output) {
        Add(start, address, kind, true);
        Add(start + length, address, kind, false);
    }
    // In the order written; the device writes what happened up to `end`.
    std::vector<Written> WrittenUpTo(SampleTime end) {
        std::stable_sort(Records.begin(), Records.end(),
                         [](const Written& a, const Written& b) { return a.At < b.At; });
        std::erase_if(Records, [end](const Written& w) { return w.At > end; });
        return Records;
    }

  private:
    std::vector<Written> Records;
};

const SampleTime JournalStart = std::chrono::sys_days(std::chrono::year(2025) / std::chrono::July / 1);
constexpr int JournalDays = 45;
const SampleTime JournalEnd = JournalStart + days(JournalDays - 1) + hours(14);

// Two feed pumps in turn: Н-1 runs 6 h from midnight and noon and hands over to Н-2 at the
// same instant, which runs 4 h; every fifth run of Н-2 logs its start twice.
void AddPumps(Journal& journal) {
    constexpr int Shifts = 2 * JournalDays;
    for (int i = 0; i < Shifts; ++i) {
        const SampleTime shift = JournalStart + hours(12) * i;
        journal.Run(shift + milliseconds(120), hours(6) + milliseconds(250), PumpOne);
        const SampleTime second = shift + hours(6) + milliseconds(370);
        journal.Run(second, hours(4) + milliseconds(500), PumpTwo);
        if (i % 5 == 2)
            journal.Add(second + minutes(30), PumpTwo, Output, true);
    }
}

// The boiler's burner fires every 3 h for 50 min; the exhauster starts a minute before it
// and stops two minutes after.
void AddBurner(Journal& journal) {
    constexpr int Firings = 8 * JournalDays;
    for (int i = 0; i < Firings; ++i) {
        const SampleTime firing = JournalStart + hours(3) * i + hours(1) + minutes(10) + milliseconds(40);
        journal.Run(firing - minutes(1), minutes(53) + milliseconds(125), Exhauster);
        journal.Run(firing, minutes(50) + milliseconds(125), Burner);
    }
}

// The supply ventilation runs from 08:00 to 20:00.
void AddVentilation(Journal& journal) {
    for (int day = 0; day < JournalDays; ++day)
        journal.Run(JournalStart + days(day) + hours(8) + milliseconds(5), hours(12) + milliseconds(900),
                    Ventilation);
}

// The low-pressure contact of the boiler: two ordinary trips, and three bursts of chatter
// (four closings 12 s apart, 3.2 s each).
void AddPressureContact(Journal& journal) {
    for (int day : {35, 40})
        journal.Run(JournalStart + days(day) + hours(3), minutes(2), PressureContact, SecondInput);
    for (int day : {36, 39, 42}) {
        const SampleTime burst = JournalStart + days(day) + hours(14) + minutes(20);
        for (int n = 0; n < 4; ++n)
            journal.Run(burst + seconds(12) * n, milliseconds(3200), PressureContact, SecondInput);
    }
}

// The emergency lighting's monthly test logs its stop twice; later a stop comes with no
// start at all.
void AddLightingTest(Journal& journal) {
    const SampleTime test = JournalStart + days(37) + hours(10);
    journal.Run(test, minutes(30), EmergencyLight);
    journal.Add(test + minutes(30) + milliseconds(800), EmergencyLight, Output, false);
    journal.Add(JournalStart + days(43) + hours(11) + minutes(15), EmergencyLight, Output, false);
}

// The device writes its ring round and round: record j goes to index j mod 1520, so the
// oldest records are overwritten and the newest lie at the start of the area. The first
// counter holds the next index to write, the second says that every record is in use.
void AddJournal(ImageBuilder& builder) {
    Journal journal;
    AddPumps(journal);
    AddBurner(journal);
    AddVentilation(journal);
    AddPressureContact(journal);
    AddLightingTest(journal);
    const std::vector<Written> written = journal.WrittenUpTo(JournalEnd);
    const size_t overwritten = written.size() > MaxLogRecords ? written.size() - MaxLogRecords : 0;
    for (size_t j = overwritten; j < written.size(); ++j)
        builder.SetEvent(static_cast<int>(j % MaxLogRecords), written[j].Event);
    builder.SetCounters(static_cast<uint16_t>(written.size() % MaxLogRecords), MaxLogRecords);
}

} // namespace

std::vector<uint8_t> MakeSampleImage() {
    ImageBuilder builder;
    for (const SampleBlock& sample : SampleBlocks)
        builder.AddBlock(MakeBlock(sample));
    AddJournal(builder);
    return builder.Build();
}
