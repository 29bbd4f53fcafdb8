/*
 * Converts between Windows-1251 bytes and UTF-16 in both directions. ASCII and the main Cyrillic
 * letters are handled by arithmetic and the 64 codes between them by one table, which the reverse
 * direction searches, so the two directions cannot disagree.
 */
#include "cp1251.h"

#include <array>

namespace {

// 0x00..0x7F are ASCII and 0xC0..0xFF run through U+0410..U+044F; only this row differs.
// 0x98 has no character in the code page; Windows passes it through as U+0098.
constexpr std::array<char16_t, 64> UpperHalf = {
    u'\u0402', u'\u0403', u'\u201A', u'\u0453', u'\u201E', u'\u2026', u'\u2020', u'\u2021', // 0x80
    u'\u20AC', u'\u2030', u'\u0409', u'\u2039', u'\u040A', u'\u040C', u'\u040B', u'\u040F', // 0x88
    u'\u0452', u'\u2018', u'\u2019', u'\u201C', u'\u201D', u'\u2022', u'\u2013', u'\u2014', // 0x90
    u'\u0098', u'\u2122', u'\u0459', u'\u203A', u'\u045A', u'\u045C', u'\u045B', u'\u045F', // 0x98
    u'\u00A0', u'\u040E', u'\u045E', u'\u0408', u'\u00A4', u'\u0490', u'\u00A6', u'\u00A7', // 0xA0
    u'\u0401', u'\u00A9', u'\u0404', u'\u00AB', u'\u00AC', u'\u00AD', u'\u00AE', u'\u0407', // 0xA8
    u'\u00B0', u'\u00B1', u'\u0406', u'\u0456', u'\u0491', u'\u00B5', u'\u00B6', u'\u00B7', // 0xB0
    u'\u0451', u'\u2116', u'\u0454', u'\u00BB', u'\u0458', u'\u0405', u'\u0455', u'\u0457', // 0xB8
};

constexpr uint8_t FirstUpper = 0x80;
constexpr uint8_t FirstLetter = 0xC0;
constexpr char16_t CapitalA = u'\u0410';
constexpr char16_t SmallYa = u'\u044F';

} // namespace

char16_t Cp1251ToUtf16(uint8_t byte) {
    if (byte < FirstUpper)
        return byte;
    if (byte < FirstLetter)
        return UpperHalf[byte - FirstUpper];
    // Byte 0xE0 lies 0x20 past the first letter and gives U+0430.
    return static_cast<char16_t>(CapitalA + (byte - FirstLetter));
}

std::u16string Cp1251ToUtf16(std::string_view bytes) {
    std::u16string text;
    // Each byte becomes exactly one UTF-16 unit, so this reserves the final length.
    text.reserve(bytes.size());
    for (char byte : bytes)
        text.push_back(Cp1251ToUtf16(static_cast<uint8_t>(byte)));
    return text;
}

std::optional<uint8_t> Utf16ToCp1251(char16_t character) {
    if (character < FirstUpper)
        return static_cast<uint8_t>(character);
    if (character >= CapitalA && character <= SmallYa)
        return static_cast<uint8_t>(FirstLetter + (character - CapitalA));
    // A character found at index 8, U+20AC, gives byte 0x88. U+0080 is neither ASCII nor in the
    // table, so it ends as std::nullopt.
    for (size_t i = 0; i < UpperHalf.size(); ++i) {
        if (UpperHalf[i] == character)
            return static_cast<uint8_t>(FirstUpper + i);
    }
    return std::nullopt;
}
