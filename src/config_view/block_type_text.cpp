/*
 * Gives a block type code its name from the model, or a label built from the number when no type
 * is found.
 */
#include "config_view/block_type_text.h"

#include <string>

#include "model/block_types.h"

QString BlockTypeText(int typeCode) {
    if (const auto type = FindBlockType(uint8_t(typeCode)))
        return QString::fromStdU16String(std::u16string(type->Name));
    return QStringLiteral("Тип ") + QString::number(typeCode);
}
