#pragma once

#include <QString>

// A block type as the screens name it: the type's name, or "Тип <code>" for a code
// without one.
QString BlockTypeText(int typeCode);
