/*
 * Checks that UTF-8 text decodes to code points and encodes back unchanged, that utf8Length agrees
 * with the decoded size, and that simple case mapping turns one code point into one other.
 * Malformed input must come out as U+FFFD instead of failing. Each test walks its own table, and
 * no state is shared.
 */
#include "values/Utf8.hpp"

#include <gtest/gtest.h>

namespace graph {
namespace {

TEST(Utf8, DecodesCodePointsAndEncodesThemBack) {
    const std::pair<const char *, std::u32string> cases[] = {
        {"", U""},
        {"abc", U"abc"},
        {"h\xC3\xA9llo", U"h\u00E9llo"},
        {"\xE6\x97\xA5\xE6\x9C\xAC", U"\u65E5\u672C"},
        {"\xF0\x9F\x98\x80", U"\U0001F600"},
    };
    for (const auto &[text, codePoints] : cases) {
        EXPECT_EQ(decodeUtf8(text), codePoints) << text;
        EXPECT_EQ(utf8Length(text), codePoints.size()) << text;
        EXPECT_EQ(encodeUtf8(codePoints), text) << text;
    }
}

// Bytes that start no well-formed sequence read as U+FFFD one by one, so what
// is encoded again is always valid.
TEST(Utf8, MalformedBytesBecomeReplacementCharacters) {
    // F4 90 80 80 would be U+110000, one past the last code point, so all four bytes are replaced.
    const std::pair<std::string, std::u32string> cases[] = {
        {"caf\xE9", U"caf\uFFFD"},
        {"\xC3", U"\uFFFD"},
        {"\x80x", U"\uFFFDx"},
        {"\xC0\xAF", U"\uFFFD\uFFFD"},         // overlong '/'
        {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"}, // a surrogate
        {"\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},
    };
    // The original bytes cannot come back here, so the last check only asks that the repaired text
    // is valid.
    for (const auto &[text, codePoints] : cases) {
        EXPECT_EQ(decodeUtf8(text), codePoints);
        EXPECT_EQ(utf8Length(text), codePoints.size());
        EXPECT_TRUE(isValidUtf8(validUtf8(text)));
    }
    // The encoder replaces as well: a surrogate and an out-of-range value each become EF BF BD,
    // which is U+FFFD.
    EXPECT_EQ(encodeUtf8(std::u32string{char32_t{0xD800}, char32_t{0x110000}}), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(Utf8, SimpleCaseMappingCoversTheScriptsAndLeavesTheRest) {
    // The distance between the two cases varies: a is 32 above A, while U+00FF maps up to U+0178.
    const struct {
        char32_t lower;
        char32_t upper;
    } pairs[] = {
        {U'a', U'A'},     {U'z', U'Z'},         {0x00E9, 0x00C9}, {0x00FF, 0x0178}, {0x0101, 0x0100},
        {0x017E, 0x017D}, {0x01C6, 0x01C4},     {0x03B1, 0x0391}, {0x03C9, 0x03A9}, {0x0430, 0x0410},
        {0x0452, 0x0402}, {0x0561, 0x0531},     {0x1F00, 0x1F08}, {0xFF41, 0xFF21}, {0x10428, 0x10400},
    };
    for (const auto &pair : pairs) {
        EXPECT_EQ(toUpperCodePoint(pair.lower), pair.upper) << std::hex << static_cast<uint32_t>(pair.lower);
        EXPECT_EQ(toLowerCodePoint(pair.upper), pair.lower) << std::hex << static_cast<uint32_t>(pair.upper);
    }
    // One-way and unmapped characters.
    EXPECT_EQ(toUpperCodePoint(0x0131), U'I');        // dotless i
    EXPECT_EQ(toUpperCodePoint(0x00DF), 0x00DF);      // sharp s has no single uppercase
    EXPECT_EQ(toUpperCodePoint(0x0100), 0x0100);      // already upper
    EXPECT_EQ(toLowerCodePoint(0x0101), 0x0101);      // already lower
    for (const char32_t c : {U'1', U' ', char32_t{0x65E5}, char32_t{0x1F600}, char32_t{0x10FFFF}})
        EXPECT_EQ(toUpperCodePoint(c), c) << std::hex << static_cast<uint32_t>(c);
}

} // namespace
} // namespace graph
