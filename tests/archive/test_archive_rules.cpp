// The archive's plain rules: gaps between windows, the configuration diff,
// digests, device names and where the archive lives.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sys/stat.h>

#include "archive_fixtures.h"
#include "model/utf8.h"

namespace {

// Turns calendar fields into the integer key that windows and gaps are compared by. The year is
// given without its century, and fields left out are zero, so Key(24, 2, 1) is midnight at the
// start of February 1.
int64_t Key(int year, int month, int day, int hour = 0, int minute = 0, int second = 0, int subSecond = 0) {
    return LogTimeKey(LogTime(year, month, day, hour, minute, second, subSecond));
}

// A window is given as first time, last time and whether the ring was full. A gap runs from the
// end of what is covered so far to the start of the next window, and opens only if that later
// window is full: a ring with room left has overwritten nothing.
TEST(GapsBetween, AFullRingThatStartsAfterEverythingBeforeOpensAGap) {
    struct Case {
        const char* Name;
        std::vector<sJournalWindow> Windows;
        std::vector<std::pair<int64_t, int64_t>> Gaps;
    };
    const int64_t t1 = Key(24, 1, 1), t2 = Key(24, 2, 1), t3 = Key(24, 3, 1), t4 = Key(24, 4, 1),
                  t5 = Key(24, 5, 1), t6 = Key(24, 6, 1);
    // Windows need not come in time order. With t1-t2, t5-t6 and t3-t4, all full, the one in the
    // middle splits the hole into t2-t3 and t4-t5. With t2-t5 in its place the windows touch at t2
    // and t5, and no gap is left.
    const std::vector<Case> cases = {
        {"one image", {{t1, t2, true}}, {}},
        {"overlapping", {{t1, t3, true}, {t2, t4, true}}, {}},
        {"sharing the boundary time", {{t1, t2, true}, {t2, t3, true}}, {}},
        {"apart, the later ring full", {{t1, t2, true}, {t3, t4, true}}, {{t2, t3}}},
        {"apart, the later ring not full", {{t1, t2, true}, {t3, t4, false}}, {}},
        {"apart, given newest first", {{t3, t4, true}, {t1, t2, false}}, {{t2, t3}}},
        {"one inside another", {{t1, t4, true}, {t2, t3, true}}, {}},
        {"a later image covers the gap", {{t1, t2, true}, {t5, t6, true}, {t2, t5, true}}, {}},
        {"a later image inside the gap",
         {{t1, t2, true}, {t5, t6, true}, {t3, t4, true}},
         {{t2, t3}, {t4, t5}}},
        {"no images", {}, {}},
    };
    for (const Case& c : cases) {
        std::vector<std::pair<int64_t, int64_t>> gaps;
        // Gaps hold log times, so both ends are turned back into keys. The vectors are compared in
        // order, which makes the oldest gap first a part of what is checked.
        for (const sArchiveGap& gap : GapsBetween(c.Windows))
            gaps.emplace_back(LogTimeKey(gap.After), LogTimeKey(gap.Before));
        EXPECT_EQ(gaps, c.Gaps) << c.Name;
    }
}

// Year 18 is written as 2018, and the last field is padded to four digits, so 25 becomes 0025. A
// time given only to the hour still shows all its zeros.
TEST(GapText, NamesBothEventsInTheJournalsTimeText) {
    const sArchiveGap gap{LogTime(18, 4, 5, 9, 3, 7, 25), LogTime(18, 5, 6, 10)};
    EXPECT_EQ(Utf8(GapText(gap)),
              "события между 05.04.2018 09:03:07:0025 и 06.05.2018 10:00:00:0000 могли быть "
              "перезаписаны до этого чтения");
}

TEST(Sha256, KnownAnswers) {
    // Writes each byte as two lowercase digits, high half first: 0xe3 gives 14 and 3, hence "e3".
    const auto hex = [](const sDigest& digest) {
        std::string text;
        for (uint8_t byte : digest) {
            static const char digits[] = "0123456789abcdef";
            text += digits[byte >> 4];
            text += digits[byte & 15];
        }
        return text;
    };
    // Hashes exactly size() bytes, so the string's closing zero is not part of the message.
    const auto of = [&](const std::string& text) {
        return hex(Sha256({reinterpret_cast<const uint8_t*>(text.data()), text.size()}));
    };
    EXPECT_EQ(of(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(of("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // Lengths around the block and padding boundaries.
    EXPECT_EQ(of(std::string(55, 'a')), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318");
    // Padding adds at least one marker byte and an eight-byte length. 55 + 1 + 8 = 64 still fits
    // one block, while 56 + 1 + 8 = 65 needs a second one.
    EXPECT_EQ(of(std::string(56, 'a')), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a");
    EXPECT_EQ(of(std::string(63, 'a')), "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34");
    // The text fills its block exactly, so the padding must go into a block of its own.
    EXPECT_EQ(of(std::string(64, 'a')), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb");
    // 1000000 is 15625 blocks of 64 bytes, which checks that the state is carried over many blocks
    // and that the length is counted in bits beyond 16 bits' range.
    EXPECT_EQ(of(std::string(1000000, 'a')),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

// Builds a block whose first inputs and outputs have the given names. The names are copied into
// arrays already in the block, so a caller must not give more of them than those arrays hold.
sConfigBlock Block(uint8_t address, uint8_t type, std::u16string description,
                   std::vector<std::u16string> inputs = {}, std::vector<std::u16string> outputs = {}) {
    // Slots without a name stay empty strings, which DiffConfig sees as equal to a slot named with
    // an empty string.
    sConfigBlock block{address, type, std::move(description), {}, {}};
    std::copy(inputs.begin(), inputs.end(), block.Inputs.begin());
    std::copy(outputs.begin(), outputs.end(), block.Outputs.begin());
    return block;
}

// Block 1 is the same on both sides and must give no change. Block 3 differs in type, description,
// one input and one output, block 5 is only in the later configuration and block 9 only in the
// earlier.
TEST(DiffConfig, BlocksAddedRemovedAndChangedInAddressOrder) {
    const std::vector<sConfigBlock> before = {
        Block(1, 2, u"Блок питания", {u"Сеть", u"Резерв"}, {u"Норма"}),
        Block(3, 18, u"Насос", {u"Пуск"}),
        Block(9, 1, u"Лампа"),
    };
    const std::vector<sConfigBlock> after = {
        Block(1, 2, u"Блок питания", {u"Сеть", u"Резерв"}, {u"Норма"}),
        Block(3, 19, u"Насос Н-1", {u"Пуск", u"Стоп"}, {u"", u"Работа"}),
        Block(5, 7, u"Датчик"),
    };
    const std::vector<sConfigChange> changes = DiffConfig(before, after);
    std::vector<std::string> seen;
    // Each change becomes one line of text: kind, address, slot, before>after, then the
    // description of the block it carries. A failed comparison then shows the whole list readably.
    for (const sConfigChange& c : changes)
        seen.push_back(std::to_string(static_cast<int>(c.Kind)) + " " + std::to_string(c.Address) + " " +
                       std::to_string(c.Slot) + " " + Utf8(c.Before) + ">" + Utf8(c.After) + " " +
                       Utf8(c.Block.Description));
    // Addresses go up, and inside a block the type comes first, then the description, inputs and
    // outputs. Slots count from zero and -1 means the block as a whole. Output 0 of block 3 is
    // given as empty, equal to the unnamed slot before, so only output 1 is listed. Only an added
    // or removed block carries its description.
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "2 3 -1 18>19 ",
                        "3 3 -1 Насос>Насос Н-1 ",
                        "4 3 1 >Стоп ",
                        "5 3 1 >Работа ",
                        "0 5 -1 > Датчик",
                        "1 9 -1 > Лампа",
                    }));
    EXPECT_TRUE(DiffConfig(after, after).empty());
    // The digest depends on content alone: equal configurations give equal digests, and these two
    // different ones do not.
    EXPECT_EQ(ConfigDigest(after), ConfigDigest(after));
    EXPECT_NE(ConfigDigest(before), ConfigDigest(after));
}

TEST(ProposeDeviceName, FromTheFirstDescribedBlock) {
    // Without blocks there is no description to take, so a general word stands in its place and
    // the count is zero.
    EXPECT_EQ(Utf8(ProposeDeviceName({})), "Устройство (блоков: 0)");
    // The first block has an empty description and is passed over, yet the count still includes
    // it. The tab and the final space are trimmed, and the line break inside becomes a space.
    EXPECT_EQ(Utf8(ProposeDeviceName({Block(1, 2, u""), Block(2, 2, u"\tШкаф\nШУ-1 ")})),
              "Шкаф ШУ-1 (блоков: 2)");
    // A description made only of control characters must not leak into the proposal, since
    // CleanDeviceName would then refuse the name offered.
    EXPECT_TRUE(CleanDeviceName(ProposeDeviceName({Block(1, 2, u"\x01\x02")})).has_value());
}

TEST(CleanDeviceName, TrimsBlanksAndRefusesEmptyOrControlCharacters) {
    // Only the ends are trimmed: the spaces and the slash inside belong to the name.
    EXPECT_EQ(CleanDeviceName(u"  Котельная 3 / шкаф 1\t"), u"Котельная 3 / шкаф 1");
    // The flag tells whether the name is taken. A no-break space counts as blank, so a name of
    // blanks alone is refused, but the same character between letters stays. Half pairs are built
    // from char16_t values because a string literal cannot name a lone surrogate by its code
    // point.
    const std::vector<std::pair<std::u16string, bool>> cases = {
        {u"Котельная №3 — шкаф «А», ввод 0,4 кВ", true},
        {u"\U0001F525 шкаф", true}, // a pair: one character
        {u"шкаф \uFFFD", true},     // U+FFFD given as such is a character
        {u"", false},
        {u" \t\u00A0 ", false},
        {u"шкаф\n1", false},
        {u"шкаф\x1B[2J", false},
        {u"шкаф\x7F", false},
        {u"шкаф\u0080", false},                                  // C1, first
        {u"шкаф\u0085", false},                                  // C1: next line
        {u"шкаф\u009F", false},                                  // C1, last
        {u"шкаф\u00A0Б", true},                                  // a no-break space inside
        {u"шкаф " + std::u16string(1, char16_t(0xD83D)), false}, // half a pair
        {std::u16string(1, char16_t(0xDD25)) + u" шкаф", false},
    };
    for (const auto& [name, taken] : cases)
        EXPECT_EQ(CleanDeviceName(name).has_value(), taken) << Utf8(name);
}

TEST(DeviceNameFromUtf8, RefusesBytesThatAreNoUtf8AndTellsWhy) {
    // Two refusals with two texts: bytes that do not decode get the first one, while text that
    // decodes but fails the rules for names gets the second.
    const std::string notUtf8 = "Имя устройства для архива не является текстом в кодировке UTF-8";
    const std::string control = "Имя устройства для архива пусто или содержит управляющие символы";
    // An empty second member means the name is taken. The bytes C2 85 are well-formed UTF-8 for
    // U+0085, so they pass the decoding and are refused as a control character, whereas 80 alone
    // never gets that far.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Котельная 3 \xe2\x80\x94 шкаф \xf0\x9f\x94\xa5", ""},
        {"шкаф \xef\xbf\xbd", ""}, // U+FFFD itself, well formed
        {"шкаф \xff", notUtf8},
        {"шкаф \xfe", notUtf8},
        {"шкаф \xd0", notUtf8},            // cut short
        {"шкаф \xd0\x41", notUtf8},        // no continuation
        {"шкаф \x80", notUtf8},            // a continuation alone
        {"\xc0\xaf", notUtf8},             // overlong
        {"\xe0\x80\xaf", notUtf8},         // overlong
        {"\xed\xa0\x80", notUtf8},         // a surrogate
        {"\xf4\x90\x80\x80", notUtf8},     // past U+10FFFF
        {"\xf8\x88\x80\x80\x80", notUtf8}, // five bytes
        {"шкаф\x1b", control},
        {"шкаф \xc2\x85", control},
        {"", control},
    };
    for (const auto& [bytes, says] : cases) {
        // A new reporter for each case keeps the last call from belonging to an earlier name.
        RecordingReporter reporter;
        const std::optional<std::u16string> name = DeviceNameFromUtf8(bytes, &reporter);
        // The bytes may not be valid UTF-8, so they are printed in escaped form.
        EXPECT_EQ(name.has_value(), says.empty()) << testing::PrintToString(bytes);
        if (name) {
            EXPECT_EQ(*name, FromUtf8(bytes));
        }
        // No report at all reads as an empty text, so a name that is taken must also be taken
        // silently.
        EXPECT_EQ(reporter.Calls.empty() ? "" : Utf8(reporter.Calls.back().Text), says)
            << testing::PrintToString(bytes);
    }
}

// The default path depends on environment variables, which belong to the whole process. They are
// saved before each test and put back after it, so that other tests in the same run see them
// unchanged.
class DefaultArchive : public ArchiveTest {
  protected:
    void SetUp() override {
        ArchiveTest::SetUp();
        for (const char* name : {"XDG_DATA_HOME", "HOME"}) {
            const char* value = std::getenv(name);
            // A variable that was unset is kept as nullopt, apart from one set to an empty text.
            // The value is copied because a later setenv may invalidate the pointer from getenv.
            Saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
    }
    void TearDown() override {
        // What was unset is unset again rather than set to an empty string; the final 1 lets
        // setenv replace the test's value.
        for (const auto& [name, value] : Saved)
            value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
        ArchiveTest::TearDown();
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> Saved;
};

TEST_F(DefaultArchive, UnderTheDataHomeInAFolderMadeForIt) {
    ::setenv("HOME", PathOf("home").c_str(), 1);
    ::unsetenv("XDG_DATA_HOME");
    // Without XDG_DATA_HOME the data folder is .local/share under HOME.
    EXPECT_EQ(DefaultArchivePath(), PathOf("home") + "/.local/share/tavrenix/archive.sqlite");
    ::setenv("XDG_DATA_HOME", "relative/data", 1);
    // The XDG rules take only absolute paths, so a relative one is ignored and HOME decides again.
    EXPECT_EQ(DefaultArchivePath(), PathOf("home") + "/.local/share/tavrenix/archive.sqlite");
    ::setenv("XDG_DATA_HOME", PathOf("data").c_str(), 1);
    const std::string path = DefaultArchivePath();
    EXPECT_EQ(path, PathOf("data") + "/tavrenix/archive.sqlite");

    // Takes the path of the archive file and makes the folder that is to hold it.
    ASSERT_TRUE(MakeArchiveFolder(path, &Reporter)) << LastError();
    struct stat info {};
    ASSERT_EQ(::stat((Dir / "data" / "tavrenix").c_str(), &info), 0);
    // The mask drops the file type bits and leaves the permissions: full access for the owner,
    // none for group and others.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_TRUE(MakeArchiveFolder(path, &Reporter)); // there already
    EXPECT_NE(TArchive::Open(path, TArchive::OpenMode::CreateIfMissing, &Reporter), nullptr);

    // The temporary stream is closed at the end of this statement, so a regular file now stands
    // where the next call needs a folder.
    std::ofstream(PathOf("file")) << "x";
    EXPECT_FALSE(MakeArchiveFolder(PathOf("file") + "/tavrenix/archive.sqlite", &Reporter));
    // The message names the folder that could not be made, not the archive file, and ends with the
    // system's reason.
    EXPECT_EQ(LastError(),
              "Не удалось создать папку архива \"" + PathOf("file") + "/tavrenix\": Not a directory");
}

} // namespace
