/*
 * Checks the conversions between UTF-16 and UTF-8 both ways: valid text survives a round trip and
 * has the exact bytes expected, and malformed text turns into U+FFFD instead of being dropped.
 */
#include <gtest/gtest.h>

#include "model/utf8.h"

namespace {

TEST(Utf8, RoundTripsRussianAndAstralText) {
    const std::u16string texts[] = {u"", u"Ошибка открытия COM порта", u"ПУСК/СТОП 12:00", u"\U0001F600 ok"};
    for (const std::u16string& text : texts)
        EXPECT_EQ(FromUtf8(ToUtf8(text)), text);
    // A round trip alone would pass with two matching mistakes, so the bytes are pinned too:
    // U+041D, for one, is D0 9D.
    EXPECT_EQ(ToUtf8(u"Нет"), "\xD0\x9D\xD0\xB5\xD1\x82");
    // The surrogate pair must become one four-byte sequence, not two of three bytes.
    EXPECT_EQ(ToUtf8(u"\U0001F600"), "\xF0\x9F\x98\x80");
}

TEST(Utf8, BrokenInputBecomesReplacementCharacters) {
    // Unpaired surrogates on the way out.
    EXPECT_EQ(ToUtf8(std::u16string(1, char16_t(0xD800)) + u"a"), "\xEF\xBF\xBD"
                                                                  "a");
    EXPECT_EQ(ToUtf8(std::u16string(1, char16_t(0xDC00))), "\xEF\xBF\xBD");
    // Truncated, overlong, stray continuation, encoded surrogate, above U+10FFFF on the way in.
    const std::string_view broken[] = {"\xD0", "\xC0\xAF", "\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80"};
    for (std::string_view text : broken) {
        const std::u16string decoded = FromUtf8(text);
        // An empty result would pass the next check, since find_first_not_of gives npos on it.
        ASSERT_FALSE(decoded.empty()) << text;
        EXPECT_EQ(decoded.find_first_not_of(u'\uFFFD'), std::u16string::npos) << text;
    }
    // The lead byte D0 lacks its continuation; only it is replaced, and the z after it is kept.
    EXPECT_EQ(FromUtf8("a\xD0z"), u"a\uFFFDz");
}

} // namespace
