// Which of a device's configuration versions an image's configuration is: what the
// configuration screen shows beside the image it lists.
#include "archive_fixtures.h"
#include "ring_device.h"

namespace {

const std::u16string Boiler = u"Котельная 3 / шкаф 1";

// The device's three configurations: as made, a signal renamed, a block added.
std::vector<std::vector<ImageBuilder::Block>> ThreeConfigurations() {
    std::vector<ImageBuilder::Block> blocks = RingDeviceBlocks();
    std::vector<std::vector<ImageBuilder::Block>> configurations = {blocks};
    blocks[1].Inputs[0] = "Н-1: пуск насоса";
    configurations.push_back(blocks);
    blocks.push_back({9, 1, "Вентилятор В-2", {"В-2: вход 1"}, {"В-2: выход 1"}});
    configurations.push_back(blocks);
    return configurations;
}

class ConfigVersionOf : public ArchiveTest {};

TEST_F(ConfigVersionOf, NumbersTheVersionAmongTheDevicesOnes) {
    const auto configurations = ThreeConfigurations();
    RingDevice device(configurations[0]);
    std::vector<std::vector<uint8_t>> images;
    auto archive = OpenArchive();
    ASSERT_NE(archive, nullptr);
    for (const auto& blocks : configurations) {
        device.SetBlocks(blocks);
        device.Run(50);
        images.push_back(device.Read());
        ASSERT_TRUE(archive->AddImage(Boiler, images.back())) << LastError();
    }
    // A later image with the first configuration again is still version 1.
    device.SetBlocks(configurations[0]);
    device.Run(50);
    const std::vector<uint8_t> againTheFirst = device.Read();
    ASSERT_TRUE(archive->AddImage(Boiler, againTheFirst)) << LastError();
    // One the device never had.
    std::vector<ImageBuilder::Block> other = configurations[2];
    other[0].Description = "Шкаф управления ШУ-2";
    device.SetBlocks(other);
    const std::vector<uint8_t> neverArchived = device.Read();

    const struct {
        const char* What;
        const std::vector<uint8_t>& Image;
        sConfigVersionPlace Expected;
    } cases[] = {
        {"as made", images[0], {1, 3}},
        {"a signal renamed", images[1], {2, 3}},
        {"a block added", images[2], {3, 3}},
        {"the first again, later", againTheFirst, {1, 3}},
        {"never archived", neverArchived, {0, 3}},
    };
    for (const auto& c : cases) {
        const std::optional<sConfigVersionPlace> place =
            archive->ConfigVersionOf(Boiler, ConfigBlocksOf(c.Image));
        ASSERT_TRUE(place.has_value()) << c.What << ": " << LastError();
        EXPECT_EQ(place->Number, c.Expected.Number) << c.What;
        EXPECT_EQ(place->Count, c.Expected.Count) << c.What;
    }
    EXPECT_TRUE(Reporter.Calls.empty()) << LastError();
}

// A screen asks this of whatever image it holds: a device the archive does not know is
// no failure to report.
TEST_F(ConfigVersionOf, NothingAndNoReportForADeviceNotInTheArchive) {
    RingDevice device(RingDeviceBlocks());
    device.Run(10);
    auto archive = OpenArchive();
    ASSERT_NE(archive, nullptr);
    ASSERT_TRUE(archive->AddImage(Boiler, device.Read()));
    EXPECT_EQ(archive->ConfigVersionOf(u"Насосная 2", ConfigBlocksOf(device.Read())), std::nullopt);
    EXPECT_TRUE(Reporter.Calls.empty()) << LastError();
}

} // namespace
