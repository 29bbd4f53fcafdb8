// A model decodes one image after another (a read, a file, an archive's image): what a
// decode leaves must not depend on what the model decoded before it.
#include <gtest/gtest.h>

#include "model/log_record.h"
#include "model_fixtures.h"

namespace {

using Block = ImageBuilder::Block;
using Event = ImageBuilder::Event;

std::vector<std::string> Names(const std::string& stem, int count) {
    std::vector<std::string> names;
    for (int n = 0; n < count; ++n)
        names.push_back(stem + std::to_string(n));
    return names;
}

// Every block with both lists full, and a long journal naming their signals.
std::vector<uint8_t> CrowdedImage() {
    ImageBuilder builder;
    for (int b = 0; b < 40; ++b) {
        const auto address = static_cast<uint8_t>(1 + 3 * b);
        builder.AddBlock(
            {address, 2, "Блок " + std::to_string(b), Names("вход ", MaxNames), Names("выход ", MaxNames)});
    }
    for (int n = 0; n < 200; ++n)
        builder.AddEvent({static_cast<uint8_t>(1 + 3 * (n % 40)), static_cast<uint8_t>(2 + n % 6), n % 2 == 0,
                          LogTime(18, 1 + n % 12, 1 + n % 28, n % 24)});
    return builder.Build();
}

// Fewer blocks, at other addresses, with sparse lists, and a short journal with a
// skipped record.
std::vector<uint8_t> SparseImage() {
    ImageBuilder builder;
    builder.AddBlock({7, 2, "Насос", {"", "пуск"}, {}})
        .AddBlock({2, 22, "", {}, {"", "", "авария"}})
        .AddBlock({30, 19, "Задвижка", {}, {}});
    builder.AddEvent({7, 3, true, LogTime(19, 5, 1)})
        .AddEvent({0x80, 2, true, LogTime(19, 5, 2)})
        .AddEvent({2, 8, false, LogTime(19, 4, 30)});
    return builder.Build();
}

std::vector<uint8_t> EmptyImage() {
    return std::vector<uint8_t>(ImageSize, 0);
}

void Decode(TUdz& model, const std::vector<uint8_t>& image) {
    model.HoldImage(image, ImageOrigin::File);
    model.DecodeConfig();
    ASSERT_TRUE(model.DecodeLog());
    model.SortLog();
}

// What a decode describes: the address map, every block's names and counts, the headers
// of the blocks the table lists, and the records in use.
void ExpectSameDecodings(const TUdz& actual, const TUdz& expected, int blocksListed) {
    EXPECT_EQ(actual.AddressMap(), expected.AddressMap());
    for (int i = 0; i < MaxBlocks; ++i) {
        const sUDZNode& a = actual.Nodes()[i];
        const sUDZNode& e = expected.Nodes()[i];
        EXPECT_EQ(a.Description, e.Description) << "block " << i;
        EXPECT_EQ(a.Inputs, e.Inputs) << "block " << i;
        EXPECT_EQ(a.Outputs, e.Outputs) << "block " << i;
        EXPECT_EQ(a.InputCount, e.InputCount) << "block " << i;
        EXPECT_EQ(a.OutputCount, e.OutputCount) << "block " << i;
        if (i < blocksListed) {
            EXPECT_EQ(a.BlockAddress, e.BlockAddress) << "block " << i;
            EXPECT_EQ(a.BlockType, e.BlockType) << "block " << i;
        }
    }
    ASSERT_EQ(actual.Log().Count, expected.Log().Count);
    for (int n = 0; n < expected.Log().Count; ++n) {
        const sLogRecord& a = actual.Log().Records[n];
        const sLogRecord& e = expected.Log().Records[n];
        EXPECT_EQ(a.Number, e.Number) << "record " << n;
        EXPECT_TRUE(SameLogTime(a.Time, e.Time)) << "record " << n;
        EXPECT_EQ(a.EventType, e.EventType) << "record " << n;
        EXPECT_EQ(a.Signal, e.Signal) << "record " << n;
    }
}

TEST(DecodeReset, ImageAfterAnotherDecodesAsAlone) {
    struct Case {
        const char* Name;
        std::vector<uint8_t> Before;
        std::vector<uint8_t> After;
        int BlocksListed;
    };
    const std::vector<Case> cases = {
        {"sparse after crowded", CrowdedImage(), SparseImage(), 3},
        {"empty after crowded", CrowdedImage(), EmptyImage(), 0},
        {"crowded after sparse", SparseImage(), CrowdedImage(), 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        auto reused = std::make_unique<TUdz>();
        Decode(*reused, c.Before);
        Decode(*reused, c.After);
        auto alone = std::make_unique<TUdz>();
        Decode(*alone, c.After);
        ExpectSameDecodings(*reused, *alone, c.BlocksListed);
    }
}

// The same image decoded again, as the configuration screen does after a read, keeps
// what the first decode found.
TEST(DecodeReset, SecondDecodeOfTheSameImageChangesNothing) {
    auto twice = ModelWithImage(SparseImage());
    twice->DecodeConfig();
    twice->DecodeConfig();
    auto once = ModelWithImage(SparseImage());
    EXPECT_EQ(twice->AddressMap(), once->AddressMap());
    for (int i = 0; i < MaxBlocks; ++i) {
        EXPECT_EQ(twice->Nodes()[i].Inputs, once->Nodes()[i].Inputs) << "block " << i;
        EXPECT_EQ(twice->Nodes()[i].Outputs, once->Nodes()[i].Outputs) << "block " << i;
        EXPECT_EQ(twice->Nodes()[i].InputCount, once->Nodes()[i].InputCount) << "block " << i;
        EXPECT_EQ(twice->Nodes()[i].OutputCount, once->Nodes()[i].OutputCount) << "block " << i;
    }
}

} // namespace
