/*
 * Looks up a block type code in a fixed table and derives from it how many addresses such a block
 * takes. Both functions go through the same table, so a new type needs only a new row.
 */
#include "block_types.h"

#include <algorithm>
#include <array>

namespace {

struct sBlockTypeRow {
    uint8_t Code;
    sBlockTypeInfo Info;
};

// Codes 5 and 9 share a name, as do 23, 24 and 25; codes 12 to 17 have none.
constexpr std::array<sBlockTypeRow, 19> BlockTypes{{
    {1, {u"РАНК-1-Н", true, 1}},    {2, {u"РАНК-2-Н", true, 1}},    {3, {u"РАНК-3-Н", true, 1}},
    {4, {u"РАНК-4-Н", true, 1}},    {5, {u"ПЕЙР-1-Н", true, 1}},    {6, {u"ПЕЙР-2-Н", true, 1}},
    {7, {u"ПЕЙР-3-Н", true, 1}},    {8, {u"ПЕЙР-4-Н", true, 1}},    {9, {u"ПЕЙР-1-Н", true, 1}},
    {10, {u"ЗОИК-1-Н", true, 1}},   {11, {u"ЗОИК-2-Н", true, 1}},   {18, {u"РАНК-4-ЦЖ", false, 2}},
    {19, {u"РАНК-3-ЦЖ", false, 2}}, {20, {u"РАНК-2-ЦЖ", false, 1}}, {21, {u"РАНК-1-ЦЖ", false, 1}},
    {22, {u"ЗОИК-ЦЖ", false, 3}},   {23, {u"ПЕЙР-ЦЖ", false, 3}},   {24, {u"ПЕЙР-ЦЖ", false, 7}},
    {25, {u"ПЕЙР-ЦЖ", false, 10}},
}};

} // namespace

std::optional<sBlockTypeInfo> FindBlockType(uint8_t typeCode) {
    // Searched by code, not indexed: the codes skip 12 to 17, so a row's place does not follow
    // from its code.
    const auto row = std::find_if(BlockTypes.begin(), BlockTypes.end(),
                                  [typeCode](const sBlockTypeRow& r) { return r.Code == typeCode; });
    if (row == BlockTypes.end())
        return std::nullopt;
    return row->Info;
}

uint8_t BlockAddressSpan(uint8_t typeCode) {
    const std::optional<sBlockTypeInfo> type = FindBlockType(typeCode);
    // Code 24 gives 7, so a block starting at address 10 takes 10 to 16; code 12 has no row and
    // gives 1.
    return type ? type->AddressSpan : 1;
}
