/*
 * Checks how a controller image turns into blocks, names and an address map. Each test describes
 * blocks to an ImageBuilder, may overwrite chosen bytes with Poke, and hands the built image to a
 * model, which decodes its configuration as it takes the image. The results are read from Nodes,
 * in table order, and from AddressMap, by address. Decoding runs in two passes: one walks the
 * block table for headers and the map, the other goes through occupied addresses for the names,
 * and several tests depend on that difference. The last test covers the character table behind the
 * texts.
 */
#include <functional>

#include <gtest/gtest.h>

#include "model/cp1251.h"
#include "model_fixtures.h"

namespace {

using Block = ImageBuilder::Block;

// Gives every address its own byte, so that a byte taken from the wrong address shows up in a
// comparison.
std::vector<uint8_t> NumberedAddressBytes(ImageBuilder& builder) {
    std::vector<uint8_t> bytes;
    for (int a = 1; a <= MaxBlocks; ++a)
        bytes.push_back(static_cast<uint8_t>(0x100 - a)); // distinct, and not the address itself
    // The byte for address a lies at AddressByteTable + a, while the returned vector holds it at
    // index a - 1.
    builder.Poke(AddressByteTable + 1, bytes);
    return bytes;
}

TEST(AddressSpan, FollowsTheTypeTable) {
    // Types on both sides of each wide group are listed (17 and 20, 21 and 26), so a range that is
    // one too wide fails. Types outside the groups, up to 255, take one address.
    const std::vector<std::pair<int, int>> cases = {{0, 1},   {1, 1},  {17, 1}, {18, 2}, {19, 2},
                                                    {20, 1},  {21, 1}, {22, 3}, {23, 3}, {24, 7},
                                                    {25, 10}, {26, 1}, {30, 1}, {255, 1}};
    for (const auto& [type, span] : cases)
        EXPECT_EQ(TUdz::AddressSpan(static_cast<uint8_t>(type)), span) << "type " << type;
}

TEST(DecodeConfig, FreshModelDecodesToNoBlocks) {
    auto model = std::make_unique<TUdz>();
    // Decoding must also work before an image has been held, and must not make the model claim to
    // have one.
    model->DecodeConfig();
    EXPECT_TRUE(MappedBlocks(*model).empty());
    EXPECT_FALSE(model->ImageLoaded());
}

// A block of type 25 at address 5 owns 5..14 and ten table entries; the blocks after it
// are found by both passes only if those entries were skipped.
TEST(DecodeConfig, MultiAddressBlocksOwnTheirAddressesAndTableEntries) {
    ImageBuilder builder;
    const std::vector<uint8_t> addressBytes = NumberedAddressBytes(builder);
    // Table entries, counted from 0: the first block takes entry 0, type 25 takes 1 to 10, type 22
    // takes 11 to 13 and type 19 takes 14 and 15. The order of the AddBlock calls is also the
    // order of Nodes.
    builder.AddBlock({1, 2, "Питание", {"Сеть"}, {"Норма"}})
        .AddBlock({5, 25, "Котёл", {"К: пуск"}, {"К: работа"}})
        .AddBlock({15, 22, "Задвижка", {"З: открыто"}, {"З: открыть"}})
        .AddBlock({18, 19, "Насос", {"Н: пуск"}, {}});
    auto model = ModelWithImage(builder.Build());

    // The map is indexed by address - 1. A block's first address holds its node index, its other
    // addresses hold FurtherAddress plus that index, and free addresses hold NoBlock. Address 5 is
    // thus entry 4 with value 1, and 6 to 14 hold FurtherAddress + 1.
    std::array<uint8_t, MaxBlocks> expected;
    expected.fill(NoBlock);
    expected[0] = 0;
    expected[4] = 1;
    for (int a = 6; a <= 14; ++a)
        expected[a - 1] = FurtherAddress + 1;
    expected[14] = 2;
    expected[15] = expected[16] = FurtherAddress + 2;
    expected[17] = 3;
    expected[18] = FurtherAddress + 3;
    EXPECT_EQ(model->AddressMap(), expected);

    // AddressBytes[0..9] of the type-25 block come from offsets 0x4A..0x53.
    for (int j = 0; j < 10; ++j)
        EXPECT_EQ(model->Nodes()[1].AddressBytes[j], addressBytes[5 + j - 1]) << j;
    // The type 22 block at 15 spans three addresses, so its third byte is that of address 17:
    // 0x100 - 17 = 0xEF.
    EXPECT_EQ(model->Nodes()[2].AddressBytes[2], addressBytes[17 - 1]);

    const std::vector<std::tuple<int, std::string, std::string, std::string>> names = {
        {0, "Питание", "Сеть", "Норма"},
        {1, "Котёл", "К: пуск", "К: работа"},
        {2, "Задвижка", "З: открыто", "З: открыть"},
        {3, "Насос", "Н: пуск", ""},
    };
    for (const auto& [index, description, input, output] : names) {
        const sUDZNode& node = model->Nodes()[index];
        EXPECT_EQ(Utf8(node.Description), description);
        EXPECT_EQ(Utf8(node.Inputs[0]), input);
        EXPECT_EQ(Utf8(node.Outputs[0]), output);
        EXPECT_EQ(node.InputCount, 1);
        // The last block was built without outputs, so an empty expected name also means a count
        // of zero.
        EXPECT_EQ(node.OutputCount, output.empty() ? 0 : 1);
    }
}

// Addresses 0 and 127 are outside 1..126: such a block keeps its header but gets no map
// entry and takes one table entry whatever its type (the block after it is read right).
TEST(DecodeConfig, BlocksAtAddressZeroAnd127TakeOneEntryAndNoMap) {
    ImageBuilder builder;
    builder.AddBlock({3, 2, "Первый", {"a"}, {}})
        .AddBlock({0, 25, "Нулевой", {"b"}, {}})
        .AddBlock({127, 18, "Последний", {"c"}, {}})
        .AddBlock({6, 1, "После", {}, {}});
    auto model = ModelWithImage(builder.Build());

    // The blocks at 0 and 127 still use up nodes 1 and 2, which is why the block at 6 is node 3.
    EXPECT_EQ(MappedBlocks(*model), (std::vector<std::pair<int, int>>{{3, 0}, {6, 3}}));
    EXPECT_EQ(model->Nodes()[1].BlockAddress, 0);
    EXPECT_EQ(model->Nodes()[1].BlockType, 25);
    EXPECT_EQ(Utf8(model->Nodes()[1].Description), "Нулевой");
    // The image does hold an input name for this block, but names are reached through occupied
    // addresses, and this block occupies none.
    EXPECT_EQ(model->Nodes()[1].InputCount, 0);
    EXPECT_EQ(model->Nodes()[2].BlockAddress, 127);
    EXPECT_EQ(Utf8(model->Nodes()[2].Description), "Последний");
    EXPECT_EQ(model->Nodes()[2].InputCount, 0);
    EXPECT_EQ(model->Nodes()[3].BlockAddress, 6);
    EXPECT_EQ(Utf8(model->Nodes()[3].Description), "После");
}

TEST(DecodeConfig, ImageStrings) {
    // Record of a block without names: 8 bytes, its description right behind it.
    constexpr uint32_t description = ImageBuilder::RecordsAt + 8;
    struct Case {
        const char* Name;
        std::string Description;
        std::vector<uint8_t> Poke; // over the description string, if any
        std::string Expected;
    };
    // A string is a length byte followed by its text, and the text ends at the length or at the
    // first zero byte, whichever comes first. Poking 2 over the length of "abc" gives "ab".
    // Literals with a zero inside need the explicit size, since std::string would otherwise stop
    // at the zero.
    const std::vector<Case> cases = {
        {"no offset", "", {}, ""},
        {"length zero", "abc", {0}, ""},
        {"zero inside", std::string("ab\0de", 5), {}, "ab"},
        {"zero first", std::string("\0bc", 3), {}, ""},
        {"cyrillic", "Котёл №1 «Ы» — Ёж", {}, "Котёл №1 «Ы» — Ёж"},
        {"length beyond the text", "abc", {2}, "ab"},
    };
    for (const Case& c : cases) {
        ImageBuilder builder;
        builder.AddBlock({1, 2, c.Description, {}, {}});
        // An empty Poke leaves the built string as it is.
        if (!c.Poke.empty())
            builder.Poke(description, c.Poke);
        auto model = ModelWithImage(builder.Build());
        EXPECT_EQ(Utf8(model->Nodes()[0].Description), c.Expected) << c.Name;
    }
}

TEST(DecodeConfig, NamesKeepTheirEntryPositionAndCountOnlyStrings) {
    ImageBuilder builder;
    builder.AddBlock({4, 18, "", {"Вход 1", "", "Вход 3"}, {std::string("\0x", 2), "Выход 2"}});
    auto model = ModelWithImage(builder.Build());
    const sUDZNode& node = model->Nodes()[0];
    EXPECT_EQ(Utf8(node.Inputs[0]), "Вход 1");
    EXPECT_TRUE(node.Inputs[1].empty());
    EXPECT_EQ(Utf8(node.Inputs[2]), "Вход 3");
    // The count is not a bound for the index: two names are present, yet the second sits at
    // Inputs[2]. A loop up to InputCount would miss it.
    EXPECT_EQ(node.InputCount, 2);
    // A string with a length counts even when a leading zero leaves its text empty.
    EXPECT_TRUE(node.Outputs[0].empty());
    EXPECT_EQ(Utf8(node.Outputs[1]), "Выход 2");
    EXPECT_EQ(node.OutputCount, 2);
}

TEST(DecodeConfig, ANewImageLeavesNothingOfTheEarlierOne) {
    ImageBuilder five;
    for (uint8_t a = 1; a <= 5; ++a)
        five.AddBlock({a, 2, "Старый " + std::to_string(a), {"старый вход"}, {"старый выход"}});
    auto model = ModelWithImage(five.Build());
    // Makes sure the earlier image really left blocks behind; without them the checks below would
    // prove nothing.
    ASSERT_EQ(MappedBlocks(*model).size(), 5u);

    ImageBuilder three;
    for (uint8_t a = 10; a <= 12; ++a)
        three.AddBlock({a, 2, "Новый", {}, {}});
    const std::vector<uint8_t> image = three.Build();
    model->HoldImage(image, ImageOrigin::File);

    EXPECT_EQ(MappedBlocks(*model), (std::vector<std::pair<int, int>>{{10, 0}, {11, 1}, {12, 2}}));
    // Goes over all nodes, not just the three in use, because leftovers would sit in nodes 3 and
    // 4, which the new image does not fill.
    for (const sUDZNode& node : model->Nodes()) {
        EXPECT_EQ(Utf8(node.Description).find("Старый"), std::string::npos);
        EXPECT_TRUE(node.Inputs[0].empty());
        EXPECT_TRUE(node.Outputs[0].empty());
    }
}

// The second pass finds a block's names by counting occupied addresses, not by its place
// in the table: a table out of address order swaps the names between the blocks.
TEST(DecodeConfig, SecondPassCountsOccupiedAddresses) {
    ImageBuilder builder;
    builder.AddBlock({5, 2, "Пятый", {"имя пятого"}, {}}).AddBlock({2, 18, "Второй", {"имя второго"}, {}});
    auto model = ModelWithImage(builder.Build());
    EXPECT_EQ(MappedBlocks(*model), (std::vector<std::pair<int, int>>{{2, 1}, {5, 0}}));
    // The descriptions stay with their own blocks: they come from the record the first pass reads,
    // so the swap touches only the names.
    EXPECT_EQ(Utf8(model->Nodes()[0].Description), "Пятый");
    EXPECT_EQ(Utf8(model->Nodes()[1].Description), "Второй");
    // Address 2 is the first occupied: entry 0, the record of the block at 5. Address 3 is
    // a further address and counts an entry, so address 5 reads entry 2, which the table
    // of the block at 2 left pointing at its own record.
    EXPECT_EQ(Utf8(model->Nodes()[1].Inputs[0]), "имя пятого");
    EXPECT_EQ(Utf8(model->Nodes()[0].Inputs[0]), "имя второго");
}

TEST(DecodeConfig, LaterBlocksOverwriteEarlierMapEntries) {
    ImageBuilder builder;
    builder.AddBlock({5, 22, "Широкий", {}, {}}).AddBlock({6, 2, "Поверх", {}, {}});
    auto model = ModelWithImage(builder.Build());
    // Type 22 at 5 claims 5 to 7, then the block at 6 takes over the middle one. Address 7 still
    // belongs to node 0, so a block's addresses need not be contiguous in the map.
    EXPECT_EQ(model->AddressMap()[4], 0);
    EXPECT_EQ(model->AddressMap()[5], 1);
    EXPECT_EQ(model->AddressMap()[6], FurtherAddress + 0);
}

// Input beyond the model's limits: nothing is read or written outside the image or the
// model, and what lies inside the limits is still decoded.
TEST(DecodeConfig, InputBeyondTheLimits) {
    const std::vector<std::string> many(30, "имя");
    // Setup shapes the image before it is built, and Check looks at the model decoded from it.
    struct Case {
        const char* Name;
        std::function<void(ImageBuilder&)> Setup;
        std::function<void(const TUdz&)> Check;
    };
    const std::vector<Case> cases = {
        {"block count 255 over a short table",
         [](ImageBuilder& b) {
             b.AddBlock({1, 2, "A", {}, {}}).AddBlock({2, 2, "B", {}, {}}).Poke(BlockCountOffset, {0xFF});
         },
         [](const TUdz& m) { EXPECT_EQ(MappedBlocks(m).size(), 2u); }},
        {"table offset past the image",
         [](ImageBuilder& b) {
             // Adding the 4 bytes of an entry to this offset in 32 bits wraps round to 3, so a
             // bounds check on such a sum would let it through.
             b.AddBlock({1, 2, "A", {}, {}}).Poke(BlockTableOffset, {0xFF, 0xFF, 0xFF, 0xFF});
         },
         [](const TUdz& m) { EXPECT_TRUE(MappedBlocks(m).empty()); }},
        {"table running off the image's end",
         [](ImageBuilder& b) {
             // Offsets are stored low byte first, so this is 0x273FE. Only two of the entry's four
             // bytes lie inside the image, and such an entry must not yield a block.
             b.AddBlock({1, 2, "A", {}, {}})
                 .Poke(BlockTableOffset, {0xFE, 0x73, 0x02, 0x00}); // ImageSize - 2
         },
         [](const TUdz& m) { EXPECT_TRUE(MappedBlocks(m).empty()); }},
        {"record at the image's last byte",
         [](ImageBuilder& b) {
             // The first table entry now points at 0x273FF, the last byte of the image. That byte
             // is the record's address, 9, and the block is mapped although the rest of its record
             // would lie outside.
             b.AddBlock({1, 2, "A", {}, {}})
                 .Poke(ImageBuilder::BlockTableAt, {0xFF, 0x73, 0x02, 0x00})
                 .Poke(ImageSize - 1, {9});
         },
         [](const TUdz& m) {
             EXPECT_EQ(MappedBlocks(m), (std::vector<std::pair<int, int>>{{9, 0}}));
             EXPECT_EQ(m.Nodes()[0].InputCount, 0);
         }},
        {"string running off the image's end",
         [](ImageBuilder& b) {
             // The description offset sits 2 bytes into the record. It is pointed at a length byte
             // of 200 with just two characters left before the image ends, and those two are kept.
             b.AddBlock({1, 2, "A", {}, {}})
                 .Poke(ImageBuilder::RecordsAt + 2, {0xFD, 0x73, 0x02, 0x00})
                 .Poke(ImageSize - 3, {200, 'o', 'k'});
         },
         [](const TUdz& m) { EXPECT_EQ(Utf8(m.Nodes()[0].Description), "ok"); }},
        {"thirty names in a list",
         [&](ImageBuilder& b) {
             // Names beyond MaxNames are dropped, but their entries must still be stepped over:
             // the output list lies behind all thirty, and its name has to be found.
             b.AddBlock({1, 2, "", many, {"после"}});
         },
         [](const TUdz& m) {
             EXPECT_EQ(m.Nodes()[0].InputCount, MaxNames);
             EXPECT_EQ(Utf8(m.Nodes()[0].Inputs[MaxNames - 1]), "имя");
             EXPECT_EQ(Utf8(m.Nodes()[0].Outputs[0]), "после");
         }},
        {"span past address 127",
         [](ImageBuilder& b) {
             // Ten addresses from 120 would reach 129. The map entries are filled up to 127, and
             // the block still gets its names.
             b.AddBlock({120, 25, "", {"a"}, {}});
         },
         [](const TUdz& m) {
             EXPECT_EQ(m.AddressMap()[119], 0);
             for (int a = 121; a <= 127; ++a)
                 EXPECT_EQ(m.AddressMap()[a - 1], FurtherAddress);
             EXPECT_EQ(m.Nodes()[0].InputCount, 1);
         }},
        {"name offsets past the image",
         [](ImageBuilder& b) {
             // With an input list present, its first name offset lies 7 bytes into the record. An
             // offset outside the image counts as no name.
             b.AddBlock({1, 2, "", {"a"}, {}}).Poke(ImageBuilder::RecordsAt + 7, {0xFF, 0xFF, 0xFF, 0xFF});
         },
         [](const TUdz& m) { EXPECT_EQ(m.Nodes()[0].InputCount, 0); }},
    };
    for (const Case& c : cases) {
        // The checks run inside lambdas shared by one loop, so the trace is what tells which case
        // failed.
        SCOPED_TRACE(c.Name);
        ImageBuilder builder;
        c.Setup(builder);
        auto model = ModelWithImage(builder.Build());
        c.Check(*model);
    }
}

TEST(Cp1251, EveryByteRoundTripsThroughTheTable) {
    for (int byte = 0; byte < 256; ++byte) {
        const char16_t character = Cp1251ToUtf16(static_cast<uint8_t>(byte));
        // Holds only if no two bytes share a character. That includes 0x98, to which the code page
        // assigns no character, so the table needs a distinct value there too.
        EXPECT_EQ(Utf16ToCp1251(character), byte) << byte;
    }
    // The letters from 0xC0 to 0xFF follow Unicode order at a fixed distance (0xC0 + 0x350 =
    // 0x410), but Ё and ё lie outside that run, so they are checked separately.
    EXPECT_EQ(Cp1251ToUtf16(uint8_t{0xA8}), u'Ё');
    EXPECT_EQ(Cp1251ToUtf16(uint8_t{0xB8}), u'ё');
    EXPECT_EQ(Cp1251ToUtf16(uint8_t{0xB9}), u'№');
    EXPECT_EQ(Cp1251ToUtf16(uint8_t{0xC0}), u'А');
    EXPECT_EQ(Cp1251ToUtf16(uint8_t{0xFF}), u'я');
    EXPECT_EQ(Cp1251ToUtf16(uint8_t{0x88}), u'€');
    // A character the code page lacks gives an empty result, not a substitute byte, so callers
    // have to handle that case.
    EXPECT_EQ(Utf16ToCp1251(u'Ω'), std::nullopt);
}

} // namespace
