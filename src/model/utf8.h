#pragma once

#include <string>
#include <string_view>

// UTF-16 <-> UTF-8 for the terminal and file names; unpaired surrogates become U+FFFD.
std::string ToUtf8(std::u16string_view text);
std::u16string FromUtf8(std::string_view text);
// False when any byte sequence is malformed, overlong, a surrogate or past U+10FFFF: what
// FromUtf8 would turn into U+FFFD (an encoded U+FFFD itself is valid).
bool IsValidUtf8(std::string_view text);
