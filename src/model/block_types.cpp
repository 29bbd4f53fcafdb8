#include "config_view/block_types.h"

#include <algorithm>
#include <array>

namespace {

struct sBlockTypeRow {
    uint8_t Code;
    sBlockTypeInfo Info;
};

// Codes 5 and 9 share a name, as do 23, 24 and 25; codes 12 to 17 have none.
constexpr std::array<sBlockTypeRow, 19> BlockTypes{{
    {1, {u"РАНК-1-Н", true}},    {2, {u"РАНК-2-Н", true}},    {3, {u"РАНК-3-Н", true}},
    {4, {u"РАНК-4-Н", true}},    {5, {u"ПЕЙР-1-Н", true}},    {6, {u"ПЕЙР-2-Н", true}},
    {7, {u"ПЕЙР-3-Н", true}},    {8, {u"ПЕЙР-4-Н", true}},    {9, {u"ПЕЙР-1-Н", true}},
    {10, {u"ЗОИК-1-Н", true}},   {11, {u"ЗОИК-2-Н", true}},   {18, {u"РАНК-4-ЦЖ", false}},
    {19, {u"РАНК-3-ЦЖ", false}}, {20, {u"РАНК-2-ЦЖ", false}}, {21, {u"РАНК-1-ЦЖ", false}},
    {22, {u"ЗОИК-ЦЖ", false}},   {23, {u"ПЕЙР-ЦЖ", false}},   {24, {u"ПЕЙР-ЦЖ", false}},
    {25, {u"ПЕЙР-ЦЖ", false}},
}};

} // namespace

std::optional<sBlockTypeInfo> FindBlockType(uint8_t typeCode) {
    const auto row = std::find_if(BlockTypes.begin(), BlockTypes.end(),
                                  [typeCode](const sBlockTypeRow& r) { return r.Code == typeCode; });
    if (row == BlockTypes.end()) {
        return std::nullopt;
    }
    return row->Info;
}
