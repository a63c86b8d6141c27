/*
 * Checks UTF-8 validation, lossy repair, decoding to code points and encoding back. utf8_lossy
 * puts one U+FFFD in place of each maximal invalid subsequence. is_valid_utf8 must accept a text
 * exactly when repair leaves it unchanged, and decode_utf8_lossy followed by encode_utf8 must give
 * the same repair.
 */
#include "base/text/utf8.h"

#include <gtest/gtest.h>

namespace vorn::text {
namespace {

// A truncated sequence becomes one replacement; each byte that cannot start or continue a valid
// sequence becomes its own, which is why the surrogate and overlong cases give one per byte. A NUL
// is valid and kept.
TEST(Utf8Lossy, EachMaximalInvalidSubsequenceBecomesOneReplacement) {
    const struct {
        std::string_view bytes;
        std::string_view expected;
    } cases[] = {
        {"plain", "plain"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},
        {"\xef\xbf\xbd spelled out", "\xef\xbf\xbd spelled out"},  // a real U+FFFD stays
        {"a\xff"
         "b",
         "a\xef\xbf\xbd"
         "b"},
        {"\xe2\x82", "\xef\xbf\xbd"},  // truncated at the end
        {"\xe2\x82"
         "a",
         "\xef\xbf\xbd"
         "a"},                                                     // broken, then starts over
        {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // a surrogate
        {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},                  // an overlong form
        {"\xf4\x90\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // above U+10FFFF
        {std::string_view("\0x", 2), std::string_view("\0x", 2)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8_lossy(c.bytes), c.expected) << testing::PrintToString(c.bytes);
        // Validity follows from the table itself: a case is valid exactly when its expected text
        // equals its input.
        EXPECT_EQ(is_valid_utf8(c.bytes), c.bytes == c.expected) << testing::PrintToString(c.bytes);
        EXPECT_EQ(encode_utf8(decode_utf8_lossy(c.bytes)), c.expected);
    }
}

TEST(Utf8, EncodesEveryLength) {
    std::string out;
    // One code point each for the one-, two-, three- and four-byte forms, appended in turn to the
    // same string.
    for (const char32_t c : {U'A', U'\u00e9', U'\u20ac', U'\U0001F600'}) {
        append_utf8(out, c);
    }
    EXPECT_EQ(out, "A\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80");
}

// A sequence anywhere in a long ASCII text, also where eight ASCII bytes are taken at a time.
TEST(Utf8, SequencesAtEveryPlaceOfALongText) {
    // Inserting at offsets 0 to 20 of a 24-byte ASCII text puts the sequence inside, across and
    // after the eight-byte blocks.
    for (std::size_t at = 0; at <= 20; ++at) {
        const std::string ascii(24, 'a');
        std::string accented = ascii;
        accented.insert(at, "\xc3\xa9");
        EXPECT_TRUE(is_valid_utf8(accented)) << at;
        EXPECT_EQ(utf8_lossy(accented), accented);
        std::string invalid = ascii;
        invalid.insert(at, "\xff");
        EXPECT_FALSE(is_valid_utf8(invalid)) << at;
        std::string replaced = ascii;
        replaced.insert(at, "\xef\xbf\xbd");
        EXPECT_EQ(utf8_lossy(invalid), replaced) << at;
        // A lead byte at the very end must be refused however much ASCII precedes it, including at
        // = 0, where the text is that byte alone.
        EXPECT_FALSE(is_valid_utf8(ascii.substr(0, at) + "\xc3")) << at;
    }
}

}  // namespace
}  // namespace vorn::text
