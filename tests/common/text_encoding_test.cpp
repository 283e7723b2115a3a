/*
 * Checks the conversions between Windows-1252, UTF-8 and UTF-16. Every byte round-trips through
 * both Unicode forms. Bytes 80 through 9F map to the code page's own characters, and its five
 * undefined bytes keep their value. Characters the code page lacks become '?', and malformed
 * UTF-16 or UTF-8 become U+FFFD.
 */
#include "common/text_encoding.h"

#include <gtest/gtest.h>

namespace quorvex {
namespace {

TEST(Windows1252, EveryByteDecodesToOneCodeUnitAndBack)
{
    std::string all;
    // All 256 byte values, NUL included, so the round trip covers the whole code page.
    for (int b = 0; b < 256; ++b)
        all.push_back(static_cast<char>(b));
    const std::u16string decoded = Windows1252ToUtf16(all);
    // One unit per byte: no byte is dropped or widened into a surrogate pair.
    ASSERT_EQ(decoded.size(), 256u);
    EXPECT_EQ(Utf16ToWindows1252(decoded), all);
    EXPECT_EQ(Utf8ToWindows1252(Windows1252ToUtf8(all)), all);
}

TEST(Windows1252, MapsBytes80To9FToTypographicCharactersAndKeepsTheFiveUndefinedOnes)
{
    const struct {
        unsigned char byte;
        char16_t unit;
    } cases[] = {
        { 0x80, u'\u20AC' },
        { 0x85, u'\u2026' },
        { 0x92, u'\u2019' },
        { 0x96, u'\u2013' },
        { 0x9F, u'\u0178' },
        { 0xE9, u'\u00E9' },
        { 0x41, u'A' },
        // the five bytes the code page leaves undefined keep their value
        { 0x81, u'\u0081' },
        { 0x8D, u'\u008D' },
        { 0x8F, u'\u008F' },
        { 0x90, u'\u0090' },
        { 0x9D, u'\u009D' },
    };
    for (const auto& c : cases)
        EXPECT_EQ(Windows1252ToChar16(c.byte), c.unit) << int(c.byte);
    EXPECT_EQ(Windows1252ToUtf8("caf\xE9 \x80"), "caf\xC3\xA9 \xE2\x82\xAC");
}

TEST(Windows1252, CharactersOutsideTheCodePageBecomeQuestionMarks)
{
    // Each character missing from the code page becomes one '?', while one it has keeps its own
    // byte.
    EXPECT_EQ(Utf16ToWindows1252(u"\u0100\u4E2D\u20AC"), "??\x80");
    EXPECT_EQ(Utf16ToWindows1252(u"\U0001F4C4"), "?"); // one character, one mark
    EXPECT_EQ(Utf8ToWindows1252("na\xC3\xAFve/\xE2\x80\x9Cq\xE2\x80\x9D"), "na\xEFve/\x93q\x94");
}

TEST(Unicode, UnpairedSurrogatesAndBadBytesBecomeReplacementCharacters)
{
    // A high surrogate followed by a letter, and a low surrogate at the end, are both unpaired,
    // and each becomes one replacement character.
    const std::u16string lone = { u'a', char16_t(0xD800), u'b', char16_t(0xDC00) };
    EXPECT_EQ(Utf16ToUtf8(lone),
        "a\xEF\xBF\xBD"
        "b\xEF\xBF\xBD");
    EXPECT_EQ(Utf16ToUtf8(u"\U0001F4C4"), "\xF0\x9F\x93\x84");
    EXPECT_EQ(Utf8ToUtf16("\xF0\x9F\x93\x84"), u"\U0001F4C4");
    // Each rejected UTF-8 sequence yields one replacement character per byte, not one per
    // sequence.
    EXPECT_EQ(Utf8ToUtf16("\xC0\xAF"), u"\uFFFD\uFFFD"); // overlong '/'
    EXPECT_EQ(Utf8ToUtf16("\xED\xA0\x80"), u"\uFFFD\uFFFD\uFFFD"); // encoded surrogate
    EXPECT_EQ(Utf8ToUtf16("\xF4\x90\x80\x80"), std::u16string(4, u'\uFFFD')); // past U+10FFFF
}

} // namespace
} // namespace quorvex
