/*
 * Checks parsing, printing and ordering of semantic version strings: valid strings print back
 * unchanged, malformed ones are refused, and comparison follows the precedence listed below.
 */
#include "base/semver/semver.h"

#include <gtest/gtest.h>

namespace vorn::semver {
namespace {

TEST(SemVer, ParsesAndPrints) {
    const char* valid[] = {"0.1.9", "1.2.3-beta.1", "1.0.0-alpha+build.5", "10.20.30+meta",
                           "1.0.0-0.3.7"};
    for (const char* text : valid) {
        auto version = parse_semver(text);
        ASSERT_TRUE(version) << text << ": " << version.error();
        EXPECT_EQ(version->to_string(), text);
    }
    // Refused: fewer or more than three numbers, leading zeros in a number or a numeric
    // pre-release identifier, empty pre-release or build parts or identifiers, a prefix or leading
    // space, a non-numeric part, and a major number too large to hold.
    const char* invalid[] = {"",
                             "1",
                             "1.2",
                             "1.2.3.4",
                             "01.2.3",
                             "1.2.3-",
                             "1.2.3-01",
                             "v1.2.3",
                             "1.2.3+",
                             "1.2.x",
                             " 1.2.3",
                             "1.2.3-a..b",
                             "99999999999999999999.0.0"};
    for (const char* text : invalid) {
        EXPECT_FALSE(parse_semver(text)) << text;
    }
}

// Each entry must compare below the next. A pre-release sorts before its release; numeric
// identifiers compare as numbers, so beta.2 < beta.11; a shorter identifier list sorts first when
// the rest are equal, so alpha < alpha.1; and a numeric identifier sorts before an alphanumeric
// one, so alpha.1 < alpha.beta.
TEST(SemVer, Precedence) {
    const char* ascending[] = {"0.1.9-alpha", "0.1.9-alpha.1", "0.1.9-alpha.beta",
                               "0.1.9-beta",  "0.1.9-beta.2",  "0.1.9-beta.11",
                               "0.1.9-rc.1",  "0.1.9",         "0.1.10-beta.1",
                               "0.1.10",      "0.2.0",         "1.0.0"};
    for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
        EXPECT_LT(*parse_semver(ascending[i]), *parse_semver(ascending[i + 1]))
            << ascending[i] << " < " << ascending[i + 1];
    }
    EXPECT_EQ(*parse_semver("0.1.9"), *parse_semver("0.1.9"));
    EXPECT_LT(*parse_semver("0.1.9+a"),
              *parse_semver("0.1.9+b"));  // build metadata breaks ties last
}

}  // namespace
}  // namespace vorn::semver
