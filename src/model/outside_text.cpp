/*
 * Rewrites text that came from an image into forms that a terminal or a spreadsheet shows without
 * acting on it. Both go through the same escaping pass and differ only in what is done with its
 * result.
 */
#include "outside_text.h"

#include "utf8.h"

namespace {

constexpr char16_t LastC0Control = 0x1F;
constexpr char16_t Delete = 0x7F;
constexpr char16_t LastC1Control = 0x9F;
constexpr std::u16string_view FormulaStarts = u"=+-@";
constexpr char16_t TextMarker = u'\'';

bool IsControl(char16_t c) {
    return c <= LastC0Control || (c >= Delete && c <= LastC1Control);
}

// \xHH for a control character below 0x100.
std::u16string Escaped(char16_t c) {
    constexpr std::u16string_view Digits = u"0123456789ABCDEF";
    // 0x1B becomes \x1B. Two digits are enough because IsControl accepts nothing above 0x9F.
    return {u'\\', u'x', Digits[c >> 4 & 0xF], Digits[c & 0xF]};
}

std::u16string WithControlsEscaped(std::u16string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (const char16_t c : text) {
        if (IsControl(c))
            out += Escaped(c);
        else
            out += c;
    }
    return out;
}

} // namespace

std::string TerminalText(std::u16string_view text) {
    return ToUtf8(WithControlsEscaped(text));
}

std::u16string SpreadsheetText(std::u16string_view text) {
    std::u16string cell = WithControlsEscaped(text);
    // Looked at after the escaping: a leading tab is a backslash by now and gets no apostrophe.
    if (!cell.empty() && FormulaStarts.find(cell.front()) != std::u16string_view::npos)
        cell.insert(cell.begin(), TextMarker);
    return cell;
}
