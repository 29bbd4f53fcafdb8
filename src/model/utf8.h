#pragma once

#include <string>
#include <string_view>

// UTF-16 <-> UTF-8 for the terminal and file names; unpaired surrogates become U+FFFD.
std::string ToUtf8(std::u16string_view text);
std::u16string FromUtf8(std::string_view text);
