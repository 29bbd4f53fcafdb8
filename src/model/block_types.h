#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// What the configuration screen shows for a block type code: the type's name, and
// whether blocks of that type can be edited on the device. Editing is not built yet, so
// the screen keeps "Изменить>" disabled for every type.
struct sBlockTypeInfo {
    std::u16string_view Name;
    bool EditEnabled = false;
};

// The named type codes; std::nullopt for a code without a name (0, 12..17, above 25).
std::optional<sBlockTypeInfo> FindBlockType(uint8_t typeCode);
