// tavrenix-cli runtime and the journal's filters, run as a user runs them.
#include <gtest/gtest.h>

#include "image_builder.h"
#include "program_run.h"
#include "support/outside_texts.h"

namespace {

namespace fs = std::filesystem;

// Pump Н-1 spans addresses 3 and 4; the lamp sits at 7. A short journal in ring order.
std::vector<uint8_t> SmallJournal() {
    ImageBuilder builder;
    builder.AddBlock({3, 18, "Насос Н-1", {"Н-1 пуск", "Н-1 стоп", "Н-2 пуск"}, {"Н-1 работа"}})
        .AddBlock({7, 1, "Лампа", {}, {"Лампа"}});
    const std::vector<ImageBuilder::Event> events = {
        {3, 6, true, MakeLogTime(25, 8, 2, 9, 0, 0, 500)},   // 0: the ring's newest records first
        {3, 6, false, MakeLogTime(25, 8, 2, 9, 30, 0, 0)},   // 1
        {7, 6, true, MakeLogTime(25, 8, 2, 10, 0, 0, 0)},    // 2: still on at the end
        {3, 6, false, MakeLogTime(25, 8, 1, 8, 0, 0, 0)},    // 3: oldest: a stop first
        {3, 6, true, MakeLogTime(25, 8, 1, 12, 0, 0, 0)},    // 4
        {3, 6, true, MakeLogTime(25, 8, 1, 12, 10, 0, 0)},   // 5: repeated
        {3, 6, false, MakeLogTime(25, 8, 1, 14, 0, 0, 250)}, // 6
        {4, 2, true, MakeLogTime(25, 8, 1, 13, 0, 0, 0)},    // 7: Н-2 пуск, chattering
        {4, 2, false, MakeLogTime(25, 8, 1, 13, 0, 1, 0)},   // 8
        {4, 2, true, MakeLogTime(25, 8, 1, 13, 0, 20, 0)},   // 9
        {4, 2, false, MakeLogTime(25, 8, 1, 13, 0, 21, 0)},  // 10
        {4, 2, true, MakeLogTime(25, 8, 1, 13, 0, 40, 0)},   // 11
        {4, 2, false, MakeLogTime(25, 8, 1, 13, 0, 41, 0)},  // 12
        {3, 2, false, MakeLogTime(25, 8, 1, 15, 0, 0, 0)},   // 13
    };
    for (const ImageBuilder::Event& event : events)
        builder.AddEvent(event);
    builder.SetRecordBytes(14, {0x83, 0, 6, 1, 0, 0, 0, 0, 10, 1, 8, 25}); // erased
    builder.SetCounters(15, 0);
    return builder.Build();
}

class CliAnalysis : public testing::Test {
  protected:
    void SetUp() override { Image = WriteImage("journal.img", SmallJournal()); }

    std::string WriteImage(const std::string& name, const std::vector<uint8_t>& image) {
        const fs::path path = Scratch.Path / name;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
        return path;
    }
    ProgramOutcome Run(const std::vector<std::string>& args) {
        return RunProgram(TAVRENIX_CLI, args, Scratch.Path);
    }

    ScratchDir Scratch;
    std::string Image;
};

TEST_F(CliAnalysis, RuntimeLinesInAddressAndKindOrder) {
    const ProgramOutcome run = Run({"runtime", Image});
    EXPECT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(run.Out, "3\t2\tН-1 пуск\t0\t0\t0.000\t0.000\t0\t1\t0\t0\n"
                       "3\t6\tН-1 работа\t2\t2\t8999.750\t7200.250\t1\t1\t0\t0\n"
                       "4\t2\tН-2 пуск\t3\t3\t3.000\t1.000\t0\t0\t0\t1\n"
                       "7\t6\tЛампа\t1\t1\t0.000\t0.000\t0\t0\t1\t0\n"
                       "не учтено\t1\n");
}

TEST_F(CliAnalysis, RuntimeWithinARangeAndAsCsv) {
    const ProgramOutcome range = Run({"runtime", Image, "--from", "2025-08-02", "--to", "2025-08-02"});
    EXPECT_EQ(range.Status, 0) << range.Err;
    EXPECT_EQ(range.Out, "3\t6\tН-1 работа\t1\t1\t1799.500\t1799.500\t0\t0\t0\t0\n"
                         "7\t6\tЛампа\t1\t1\t0.000\t0.000\t0\t0\t1\t0\n"
                         "не учтено\t1\n");
    const ProgramOutcome csv = Run(
        {"runtime", Image, "--csv", "--from", "2025-08-01", "--to", "2025-08-01", "--chatter-starts", "4"});
    EXPECT_EQ(csv.Status, 0) << csv.Err;
    EXPECT_EQ(csv.Out, "Адрес,Вид,Сигнал,Пуски,Работы,\"Наработка, с\",\"Самая долгая, с\",Повторные пуски,"
                       "Стопы без пуска,В работе,Дребезг\r\n"
                       "3,2,Н-1 пуск,0,0,0.000,0.000,0,1,0,0\r\n"
                       "3,6,Н-1 работа,1,1,7200.250,7200.250,1,1,0,0\r\n"
                       "4,2,Н-2 пуск,3,3,3.000,1.000,0,0,0,0\r\n"
                       "не учтено,1,,,,,,,,,\r\n");
    const ProgramOutcome window = Run({"runtime", Image, "--chatter-seconds", "39"});
    EXPECT_NE(window.Out.find("4\t2\tН-2 пуск\t3\t3\t3.000\t1.000\t0\t0\t0\t0\n"), std::string::npos)
        << window.Out;
}

TEST_F(CliAnalysis, JournalFilters) {
    struct Case {
        std::vector<std::string> Options;
        std::string Out;
    };
    const std::vector<Case> cases = {
        {{"--signal", "н-1 РАБ*", "--event", "stop"},
         "4\t01.08.2025 08:00:00:0000\tН-1 работа\tСТОП\n"
         "7\t01.08.2025 14:00:00:0250\tН-1 работа\tСТОП\n"
         "2\t02.08.2025 09:30:00:0000\tН-1 работа\tСТОП\n"},
        {{"--block", "4", "--event", "start", "--descending", "--from", "2025-08-01", "--to", "2025-08-01"},
         "12\t01.08.2025 13:00:40:0000\tН-2 пуск\tПУСК\n"
         "10\t01.08.2025 13:00:20:0000\tН-2 пуск\tПУСК\n"
         "8\t01.08.2025 13:00:00:0000\tН-2 пуск\tПУСК\n"
         "6\t01.08.2025 12:10:00:0000\tН-1 работа\tПУСК\n"
         "5\t01.08.2025 12:00:00:0000\tН-1 работа\tПУСК\n"},
        {{"--block", "7", "--iso-time"}, "3\t2025-08-02T10:00:00.000\tЛампа\tПУСК\n"},
        {{"--block", "7", "--iso-time", "--csv"},
         "Номер,Метка времени,Сигнал,Тип\r\n3,2025-08-02T10:00:00.000,Лампа,ПУСК\r\n"},
        {{"--signal", "пуск", "--block", "7"}, ""},
        {{"--event", "start", "--from", "2025-08-02", "--to", "2025-08-02"},
         "1\t02.08.2025 09:00:00:0500\tН-1 работа\tПУСК\n"
         "3\t02.08.2025 10:00:00:0000\tЛампа\tПУСК\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"journal", Image};
        args.insert(args.end(), c.Options.begin(), c.Options.end());
        const ProgramOutcome run = Run(args);
        EXPECT_EQ(run.Status, 0) << run.Err;
        EXPECT_EQ(run.Out, c.Out) << testing::PrintToString(c.Options);
    }
    // Without a filter the erased record's slot is a row of the table, as on the screen.
    const ProgramOutcome all = Run({"journal", Image});
    EXPECT_EQ(std::count(all.Out.begin(), all.Out.end(), '\n'), 15);
}

// Records whose time names no calendar day: the ISO column is empty, the day-first text
// stays as the journal shows it, in the terminal and in the CSV.
TEST_F(CliAnalysis, OddTimesHaveNoIsoTime) {
    ImageBuilder builder;
    builder.AddBlock({7, 1, "Лампа", {}, {"Лампа"}});
    for (const sOddTime& odd : OddTimes())
        builder.AddEvent({7, 6, true, odd.Time});
    const std::string image = WriteImage("odd.img", builder.Build());
    const ProgramOutcome iso = Run({"journal", image, "--iso-time"});
    const ProgramOutcome isoCsv = Run({"journal", image, "--iso-time", "--csv"});
    const ProgramOutcome journal = Run({"journal", image});
    ASSERT_EQ(iso.Status, 0) << iso.Err;
    // Each line is looked for whole, from the line end before it.
    const std::string isoLines = "\n" + iso.Out;
    const std::string csvLines = "\n" + isoCsv.Out;
    const std::string journalLines = "\n" + journal.Out;
    for (size_t i = 0; i < OddTimes().size(); ++i) {
        const std::string number = std::to_string(i + 1);
        const sOddTime& odd = OddTimes()[i];
        EXPECT_NE(isoLines.find("\n" + number + "\t" + odd.Iso + "\tЛампа\tПУСК\n"), std::string::npos)
            << odd.Journal << "\n"
            << iso.Out;
        EXPECT_NE(csvLines.find("\n" + number + "," + odd.Iso + ",Лампа,ПУСК\r\n"), std::string::npos)
            << odd.Journal << "\n"
            << isoCsv.Out;
        EXPECT_NE(journalLines.find("\n" + number + "\t" + odd.Journal + "\tЛампа\tПУСК\n"),
                  std::string::npos)
            << journal.Out;
    }
}

TEST_F(CliAnalysis, UsageErrors) {
    struct Case {
        std::vector<std::string> Args;
        std::string InError;
    };
    const std::vector<Case> cases = {
        {{"runtime"}, "usage: tavrenix-cli runtime IMAGE"},
        {{"runtime", Image, "--from", "2025-08-01"}, "--from and --to go together"},
        {{"runtime", Image, "--to", "2025-13-01", "--from", "2025-08-01"}, "YYYY-MM-DD"},
        {{"runtime", Image, "--chatter-starts", "1"}, "--chatter-starts needs"},
        {{"runtime", Image, "--chatter-seconds", "-5"}, "--chatter-seconds needs"},
        {{"runtime", Image, "--chatter-seconds", "6x"}, "--chatter-seconds needs"},
        {{"runtime", Image, "--tsv"}, "'--tsv'"},
        {{"journal", Image, "--block", "0"}, "--block needs a block address 1..127"},
        {{"journal", Image, "--block", "128"}, "--block needs"},
        {{"journal", Image, "--event", "both"}, "--event needs start or stop"},
        {{"journal", Image, "--signal"}, "--signal needs a pattern"},
    };
    for (const Case& c : cases) {
        const ProgramOutcome run = Run(c.Args);
        EXPECT_EQ(run.Status, 2) << testing::PrintToString(c.Args);
        EXPECT_NE(run.Err.find(c.InError), std::string::npos) << run.Err;
        EXPECT_EQ(run.Out, "");
    }
    const ProgramOutcome missing = Run({"runtime", (Scratch.Path / "нет.img").string()});
    EXPECT_EQ(missing.Status, 1);
    EXPECT_NE(missing.Err.find("No such file or directory"), std::string::npos) << missing.Err;
}

// The sample's journal gives the figures its schedule was built with. Of the 1922 records
// written the ring keeps the last 1520, from 10 July 11:02 on; the last is 14 August
// 13:10:00.040, where the open runs end. Н-1: 70 runs of 6 h 0.25 s and one open since
// 12:00:00.120; Н-2: 70 runs of 4 h 0.5 s, 14 of them logging their start twice; ПВ-1: a
// stop first (unmatched), 34 runs of 12 h 0.9 s and one open since 08:00:00.005; К-1: 280
// runs of 50 min 0.125 s and one begun at the last record; Д-1: a stop first, 280 runs of
// 53 min 0.125 s and one open for a minute; the contact: 2 trips of 2 min and 12 closings
// of 3.2 s, in three bursts of four within 36 s; АО: one 30 min run, a second stop and a
// stop with no start.
TEST_F(CliAnalysis, RuntimeOfTheSampleEqualsItsExpectedFile) {
    const ProgramOutcome run = Run({"runtime", WriteImage("sample.img", MakeSampleImage())});
    EXPECT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(run.Out, ReadWholeFile(fs::path(TAVRENIX_TOOL_TESTS) / "sample_runtime.tsv"));
}

} // namespace
