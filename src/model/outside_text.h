#pragma once

#include <string>
#include <string_view>

// Texts that come from an image (signal names, descriptions) are outside input: an image
// may come from anyone. These are the forms in which they leave the tool.

// UTF-8 for a terminal: every control character (C0, DEL, C1) is written visibly as
// \xHH with the character's code, so that no text can retitle, clear or recolour the
// terminal, ring its bell or break a line.
std::string TerminalText(std::u16string_view text);

// A spreadsheet cell: control characters escaped as for a terminal, and a text that a
// spreadsheet would take for a formula (one starting with = + - or @) gets a leading
// apostrophe, which the spreadsheet shows as text and does not evaluate.
std::u16string SpreadsheetText(std::u16string_view text);
