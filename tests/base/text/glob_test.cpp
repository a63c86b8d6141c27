/*
 * Checks glob_matches against whole texts with '*', '?' and bracket classes, and glob_is_valid on
 * patterns with closed and unclosed classes.
 */
#include "base/text/glob.h"

#include <gtest/gtest.h>

namespace vorn::text {
namespace {

// A match must cover the whole text and is case-sensitive. '*' may match nothing but '?' needs one
// byte; '!' or '^' negates a class; a leading ']' is a literal member; and ranges compare single
// bytes, so a high-byte range matches the first byte of a multibyte sequence on its own.
TEST(Glob, MatchesWholeTexts) {
    const struct {
        const char* pattern;
        const char* text;
        bool matches;
    } cases[] = {
        {"main", "main", true},
        {"main", "main2", false},
        {"main", "mai", false},
        {"*", "", true},
        {"m*", "main", true},
        {"*n", "main", true},
        {"m*x", "main", false},
        {"a*b*c", "axxbyyc", true},
        {"a*b*c", "axxbyy", false},
        {"?ain", "main", true},
        {"?", "", false},
        {"[mp]ain", "pain", true},
        {"[!m]ain", "main", false},
        {"[^m]ain", "gain", true},
        {"[a-c]", "b", true},
        {"[a-c]", "d", false},
        {"[]]", "]", true},
        {"https://*", "https://x/y", true},
        {"https://*", "HTTPS://x", false},
        {"[\x80-\xff]", "\xc3", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(glob_matches(c.pattern, c.text), c.matches) << c.pattern << " / " << c.text;
    }
}

// "[]]" is closed by its second ']', while "[!" ends before any closing bracket.
TEST(Glob, OnlyAnUnclosedClassIsInvalid) {
    EXPECT_TRUE(glob_is_valid("main*?[ab]"));
    EXPECT_TRUE(glob_is_valid("[]]"));
    EXPECT_FALSE(glob_is_valid("ma[in"));
    EXPECT_FALSE(glob_is_valid("[!"));
}

}  // namespace
}  // namespace vorn::text
