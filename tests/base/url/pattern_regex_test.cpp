#include "base/url/pattern_regex.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/url/unicode.h"

namespace vorn::url {
namespace {

using Groups = std::vector<std::optional<std::string>>;

std::optional<Groups> exec(const PatternRegex& regex, const std::string& input) {
    auto groups = regex.exec(decode_utf8_lossy(input));
    if (!groups) {
        return std::nullopt;
    }
    Groups out;
    for (const auto& group : *groups) {
        out.push_back(group ? std::optional<std::string>(encode_utf8(*group)) : std::nullopt);
    }
    return out;
}

// What a browser's RegExp with the 'v' flag (and 'i' where marked) gives: the groups 1..n.
TEST(PatternRegex, MatchesAsEcmaScript) {
    struct Case {
        const char* pattern;
        bool ignore_case;
        const char* input;
        std::optional<Groups> groups;
    };
    const Case cases[] = {
        // An iteration beyond the minimum may not match empty.
        {"^(.*)(?:(.*))?$", false, "foobar", Groups{"foobar", std::nullopt}},
        {"^(a*)*$", false, "b", std::nullopt},
        {"^(?:a*)*b", false, "b", Groups{}},
        {"^((?:a|b)*?)(b+)$", false, "abab", Groups{"aba", "b"}},
        {"^a{2,3}?", false, "aaaa", Groups{}},
        // Class set operations and the ASCII classes.
        {"^([[a-z]--[aeiou]]+)", false, "bcdea", Groups{"bcd"}},
        {"^([\\d&&[0-4]]+)", false, "03459", Groups{"034"}},
        {"^[\\w--\\d]+$", false, "ab_", Groups{}},
        {"^\\d+$", false, "\u0661\u0662", std::nullopt},
        {"^\\s$", false, "\uFEFF", Groups{}},
        // Simple case folding: the Kelvin sign is a 'k', but 'ß' is not "ss".
        {"^\\w$", true, "\u212A", Groups{}},
        {"^\\w$", false, "\u212A", std::nullopt},
        {"^k$", true, "\u212A", Groups{}},
        {"^[^k]$", true, "K", std::nullopt},
        {"^\u00DF$", true, "ss", std::nullopt},
        {"\\bk", true, "\u017Fk", std::nullopt},
        // '.' stops at the four line terminators only; '$' only at the end.
        {"^.$", false, "\u2028", std::nullopt},
        {"^.$", false, "\u0085", Groups{}},
        {"^.$", false, "\U0001F600", Groups{}},
        {"a$", false, "a\n", std::nullopt},
        // Look-behinds.
        {"(?<=\\$)(\\d+)", false, "cost $42", Groups{"42"}},
        {"(?<!a)b", false, "abcb", Groups{}},
        {"(?<=a+)b", false, "aab", Groups{}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " on " + c.input);
        auto regex = PatternRegex::compile(decode_utf8_lossy(c.pattern), c.ignore_case);
        ASSERT_TRUE(regex) << regex.error();
        EXPECT_EQ(exec(*regex, c.input), c.groups);
    }
}

TEST(PatternRegex, ExponentialBacktrackingEndsAsNoMatch) {
    auto nested = PatternRegex::compile(U"^(?:x*)*y$", false);
    ASSERT_TRUE(nested) << nested.error();
    EXPECT_TRUE(nested->test(U"xxxy"));
    EXPECT_FALSE(nested->test(std::u32string(40, U'x')));
    // Running out inside a negative look-ahead is no match either, not a look-ahead that
    // found nothing.
    auto guarded = PatternRegex::compile(U"^(?!(?:x*)*y)x+$", false);
    ASSERT_TRUE(guarded) << guarded.error();
    EXPECT_TRUE(guarded->test(U"xxx"));
    EXPECT_FALSE(guarded->test(std::u32string(40, U'x')));
}

}  // namespace
}  // namespace vorn::url
