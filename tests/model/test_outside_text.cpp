// Texts of an image leaving the tool: for a terminal and for a spreadsheet.
#include <gtest/gtest.h>

#include "model/outside_text.h"
#include "model_fixtures.h"

namespace {

struct Case {
    std::u16string Text;
    std::string Terminal;
    std::string Spreadsheet;
};

TEST(OutsideText, ControlsAreEscapedAndFormulasNeutralised) {
    const std::vector<Case> cases = {
        {u"Насос 1", "Насос 1", "Насос 1"},
        {u"", "", ""},
        // A retitle, a clear and a recolour, a bell, a backspace, a delete, a line break.
        {u"\x1B]0;взлом\x07", "\\x1B]0;взлом\\x07", "\\x1B]0;взлом\\x07"},
        {u"\x1B[2J\x1B[31mКрасный", "\\x1B[2J\\x1B[31mКрасный", "\\x1B[2J\\x1B[31mКрасный"},
        {u"ок\b\b\x7F", "ок\\x08\\x08\\x7F", "ок\\x08\\x08\\x7F"},
        {std::u16string(u"a\tb\r\nc\0d", 8), "a\\x09b\\x0D\\x0Ac\\x00d", "a\\x09b\\x0D\\x0Ac\\x00d"},
        // The one C1 control Windows-1251 lets through (byte 0x98), and U+009B, the
        // one-character form of ESC [.
        {u"\u0098x\u009B1m", "\\x98x\\x9B1m", "\\x98x\\x9B1m"},
        // Formulas: the four starting characters, anywhere else nothing.
        {u"=1+2", "=1+2", "'=1+2"},
        {u"+7 Насос", "+7 Насос", "'+7 Насос"},
        {u"-5 В", "-5 В", "'-5 В"},
        {u"@SUM(A1)", "@SUM(A1)", "'@SUM(A1)"},
        {u"Насос=1", "Насос=1", "Насос=1"},
        {u" =1", " =1", " =1"},
        // A tab or carriage return in front of a formula is escaped, so the cell starts
        // with a backslash.
        {u"\t=1", "\\x09=1", "\\x09=1"},
        // Text beyond the controls is left alone: backslashes, Cyrillic, no-break space.
        {u"C:\\Насос\u00A0№1", "C:\\Насос\u00A0№1", "C:\\Насос\u00A0№1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf8(c.Text));
        EXPECT_EQ(TerminalText(c.Text), c.Terminal);
        EXPECT_EQ(Utf8(SpreadsheetText(c.Text)), c.Spreadsheet);
    }
}

} // namespace
