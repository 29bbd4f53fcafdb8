#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The device stores its texts in Windows-1251 (Cyrillic). The conversion uses a table of
// our own so that the result does not depend on the machine's locale.

char16_t Cp1251ToUtf16(uint8_t byte);
std::u16string Cp1251ToUtf16(std::string_view bytes);

// The Windows-1251 byte of a character; none for a character the code page lacks.
std::optional<uint8_t> Utf16ToCp1251(char16_t character);
