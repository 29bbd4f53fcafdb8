// The sample device: a boiler house's control cabinet with pumps, valves, ventilation
// and alarms, and half a year of its journal.
#include <array>
#include <chrono>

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

// A fixed pseudo-random sequence, so that the sample is the same on every machine.
class Sequence {
  public:
    uint32_t Next(uint32_t bound) {
        State = State * 1664525u + 1013904223u;
        return (State >> 8) % bound;
    }

  private:
    uint32_t State = 20250901u;
};

sLogTime ToLogTime(std::chrono::sys_seconds at, uint16_t subSecond) {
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
    time.SubSecond = subSecond;
    return time;
}

constexpr int SampleEvents = 360;
constexpr int EqualTimeEvery = 23; // this event repeats the previous event's time
constexpr int LateEntryEvery = 41; // this event was logged late: its time is days earlier
constexpr uint16_t SubSecondsPerSecond = 1000;
constexpr int MinimumGap = 10 * 60; // seconds between two events, at least
constexpr int MaximumExtraGap = 20 * 3600;

void AddJournal(ImageBuilder& builder, Sequence& random) {
    using namespace std::chrono;
    sys_seconds now = sys_days(year(2025) / September / 1) + hours(8);
    sLogTime previous{};
    for (int n = 0; n < SampleEvents; ++n) {
        const SampleBlock& sample = SampleBlocks[random.Next(SampleBlocks.size())];
        ImageBuilder::Event event;
        event.Address = static_cast<uint8_t>(sample.Address + random.Next(TUdz::AddressSpan(sample.Type)));
        event.Kind = std::array<uint8_t, 4>{2, 3, 6, 7}[random.Next(4)];
        event.Start = random.Next(2) == 0;
        now += seconds(MinimumGap + random.Next(MaximumExtraGap));
        const auto subSecond = static_cast<uint16_t>(random.Next(SubSecondsPerSecond));
        if (n > 0 && n % EqualTimeEvery == 0)
            event.Time = previous;
        else if (n % LateEntryEvery == 0)
            event.Time = ToLogTime(now - days(2 + random.Next(5)), subSecond);
        else
            event.Time = ToLogTime(now, subSecond);
        previous = event.Time;
        builder.AddEvent(event);
    }
}

} // namespace

std::vector<uint8_t> MakeSampleImage() {
    ImageBuilder builder;
    for (const SampleBlock& sample : SampleBlocks)
        builder.AddBlock(MakeBlock(sample));
    Sequence random;
    AddJournal(builder, random);
    return builder.Build();
}
