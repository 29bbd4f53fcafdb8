#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// What is known of a block type code: how many block addresses a block of the type takes,
// its name, and whether blocks of the type can be edited on the device. Editing is not
// built yet, so the configuration screen keeps "Изменить>" disabled for every type.
struct sBlockTypeInfo {
    std::u16string_view Name;
    bool EditEnabled = false;
    uint8_t AddressSpan = 1;
};

// The named type codes; std::nullopt for a code without a name (0, 12..17, above 25).
std::optional<sBlockTypeInfo> FindBlockType(uint8_t typeCode);

// The addresses a block of `typeCode` takes from its first one: 1 for every code that
// names no larger block, a named one or not.
uint8_t BlockAddressSpan(uint8_t typeCode);
