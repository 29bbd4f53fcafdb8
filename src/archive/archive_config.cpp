/*
 * Reduces an image to the list of its configuration blocks and works on that list: a digest to
 * recognise a configuration, a comparison of two of them, and a name to offer for a device.
 * ConfigBlocks lists the blocks by ascending address, and the digest and the proposed name depend
 * on that order. The comparison matches blocks by address instead, so it accepts lists in any
 * order.
 */
#include "archive_config.h"

#include <algorithm>
#include <map>

#include "model/utf8.h"

namespace {

constexpr std::u16string_view UnnamedDevice = u"Устройство";
constexpr std::u16string_view BlockCountLabel = u" (блоков: ";

// The byte length goes first, lowest byte first, so neighbouring texts cannot run together: "ab",
// "c" and "a", "bc" give different bytes. An empty text still writes four zero bytes and keeps its
// place. Any change to this layout changes the digests.
void AppendText(std::vector<uint8_t>& out, std::u16string_view text) {
    const std::string utf8 = ToUtf8(text);
    const auto size = static_cast<uint32_t>(utf8.size());
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(size >> (8 * i)));
    out.insert(out.end(), utf8.begin(), utf8.end());
}

// The digits are ASCII, so widening each char gives the right UTF-16 unit.
std::u16string Decimal(unsigned value) {
    const std::string text = std::to_string(value);
    return {text.begin(), text.end()};
}

// A description as a name: control characters become blanks, blanks at the ends go.
std::u16string PrintableText(std::u16string_view text) {
    // Controls are replaced before trimming, so one at an end goes as well: a tab, "A", a line
    // break, "B" and a space become "A B", cut from index 1 with length 3.
    std::u16string clean(text);
    std::replace_if(
        clean.begin(), clean.end(), [](char16_t c) { return c < 0x20 || c == 0x7F; }, u' ');
    const size_t first = clean.find_first_not_of(u' ');
    if (first == std::u16string::npos)
        return {};
    return clean.substr(first, clean.find_last_not_of(u' ') - first + 1);
}

void DiffNames(uint8_t address, ConfigChangeKind kind, const std::array<std::u16string, MaxNames>& before,
               const std::array<std::u16string, MaxNames>& after, std::vector<sConfigChange>& changes) {
    // Names are compared slot by slot, with slots counted from 0. A name inserted at the front
    // therefore shows as a change in each slot whose text shifted, and a name filled in or cleared
    // counts as a rename too.
    for (int slot = 0; slot < MaxNames; ++slot) {
        if (before[slot] != after[slot])
            changes.push_back({kind, address, {}, slot, before[slot], after[slot]});
    }
}

// Expects two blocks of the same address. Slot -1 marks a change that belongs to no input or
// output, and the type numbers are turned into text because a change carries its old and new
// values as text.
void DiffBlock(const sConfigBlock& before, const sConfigBlock& after, std::vector<sConfigChange>& changes) {
    if (before.Type != after.Type)
        changes.push_back({ConfigChangeKind::TypeChanged,
                           after.Address,
                           {},
                           -1,
                           Decimal(before.Type),
                           Decimal(after.Type)});
    if (before.Description != after.Description)
        changes.push_back({ConfigChangeKind::DescriptionChanged,
                           after.Address,
                           {},
                           -1,
                           before.Description,
                           after.Description});
    DiffNames(after.Address, ConfigChangeKind::InputRenamed, before.Inputs, after.Inputs, changes);
    DiffNames(after.Address, ConfigChangeKind::OutputRenamed, before.Outputs, after.Outputs, changes);
}

} // namespace

std::vector<sConfigBlock> ConfigBlocks(const TUdz& model) {
    std::vector<sConfigBlock> blocks;
    // Starts at 1, so a block at address 0 is left out of the configuration, and with it out of
    // the digest. Addresses without a block leave no entry.
    for (int address = 1; address <= LastBlockAddress; ++address) {
        if (const sUDZNode* node = model.BlockAt(address))
            blocks.push_back({static_cast<uint8_t>(address), node->BlockType, node->Description, node->Inputs,
                              node->Outputs});
    }
    return blocks;
}

std::unique_ptr<TUdz> ModelWithConfig(std::span<const uint8_t> image) {
    auto model = std::make_unique<TUdz>();
    model->HoldImage(image, ImageOrigin::File);
    return model;
}

std::vector<sConfigBlock> ConfigBlocksOf(std::span<const uint8_t> image) {
    // The temporary model lives until the end of this expression, so it is still there while its
    // blocks are read.
    return ConfigBlocks(*ModelWithConfig(image));
}

sDigest ConfigDigest(const std::vector<sConfigBlock>& blocks) {
    std::vector<uint8_t> bytes;
    // No block count or separator is needed: a block is two bytes, a description and a fixed
    // number of names, each with its length. Unused name slots are hashed as empty texts, so
    // moving a name to another slot changes the digest.
    for (const sConfigBlock& block : blocks) {
        bytes.push_back(block.Address);
        bytes.push_back(block.Type);
        AppendText(bytes, block.Description);
        for (const std::u16string& name : block.Inputs)
            AppendText(bytes, name);
        for (const std::u16string& name : block.Outputs)
            AppendText(bytes, name);
    }
    return Sha256(bytes);
}

std::vector<sConfigChange> DiffConfig(const std::vector<sConfigBlock>& before,
                                      const std::vector<sConfigBlock>& after) {
    // The maps point into the two arguments and are used only during this call. If an address
    // occurs twice in a list, its later block counts.
    std::map<uint8_t, const sConfigBlock*> old, now;
    for (const sConfigBlock& block : before)
        old[block.Address] = &block;
    for (const sConfigBlock& block : after)
        now[block.Address] = &block;
    std::vector<sConfigChange> changes;
    for (int address = 1; address <= MaxBlocks; ++address) {
        const auto a = static_cast<uint8_t>(address);
        const bool was = old.contains(a), is = now.contains(a);
        // Indexing follows a successful contains; on an absent address it would insert a null
        // pointer, which would then be dereferenced. Changes come out by ascending address, and
        // within a block as type, description, inputs, outputs.
        if (was && !is)
            changes.push_back({ConfigChangeKind::BlockRemoved, a, *old[a], -1, {}, {}});
        else if (!was && is)
            changes.push_back({ConfigChangeKind::BlockAdded, a, *now[a], -1, {}, {}});
        else if (was && is)
            DiffBlock(*old[a], *now[a], changes);
    }
    return changes;
}

std::u16string ProposeDeviceName(const std::vector<sConfigBlock>& blocks) {
    std::u16string description;
    // Takes the first description with something printable in it. Three blocks, the first without
    // a description and the second called "Котёл", give "Котёл (блоков: 3)"; an empty list gives
    // "Устройство (блоков: 0)". Names already in use are not looked at here.
    for (const sConfigBlock& block : blocks) {
        description = PrintableText(block.Description);
        if (!description.empty())
            break;
    }
    std::u16string name = description.empty() ? std::u16string(UnnamedDevice) : description;
    name += BlockCountLabel;
    name += Decimal(static_cast<unsigned>(blocks.size()));
    name += u')';
    return name;
}
