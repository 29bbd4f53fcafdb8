#pragma once

// A device's configuration as the archive keeps and compares it: the blocks the
// configuration screen lists, with type, description and every input and output name.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "archive_digest.h"
#include "model/udz.h"

struct sConfigBlock {
    uint8_t Address = 0; // first block address
    uint8_t Type = 0;
    std::u16string Description;
    std::array<std::u16string, MaxNames> Inputs;
    std::array<std::u16string, MaxNames> Outputs;
    bool operator==(const sConfigBlock&) const = default;
};

// The blocks of the decoded configuration in ascending address, as AddressMap reaches them.
std::vector<sConfigBlock> ConfigBlocks(const TUdz& model);

// A model (on the heap: it is large) holding `image` with its configuration decoded.
std::unique_ptr<TUdz> ModelWithConfig(std::span<const uint8_t> image);
// The configuration of an image, for a diff of two image files.
std::vector<sConfigBlock> ConfigBlocksOf(std::span<const uint8_t> image);

// Equal for equal configurations, whatever else the images hold.
sDigest ConfigDigest(const std::vector<sConfigBlock>& blocks);

enum class ConfigChangeKind {
    BlockAdded,
    BlockRemoved,
    TypeChanged,
    DescriptionChanged,
    InputRenamed,
    OutputRenamed
};

// One difference between two configurations. Blocks are matched by their first address.
struct sConfigChange {
    ConfigChangeKind Kind;
    uint8_t Address = 0;
    sConfigBlock Block;    // the block added or removed
    int Slot = -1;         // the position (0..19) in the name list of a renamed input or output
    std::u16string Before; // the changed text; a type code in decimal
    std::u16string After;
};

// The changes from `before` to `after`, in ascending address; for one block: type,
// description, then inputs and outputs by position.
std::vector<sConfigChange> DiffConfig(const std::vector<sConfigBlock>& before,
                                      const std::vector<sConfigBlock>& after);

// A device name to offer when an image is first added: the description of the block at
// the lowest address that has one, and the number of blocks ("Шкаф управления ШУ-1
// (блоков: 14)"). The engineer is expected to change it to the site and cabinet.
std::u16string ProposeDeviceName(const std::vector<sConfigBlock>& blocks);
