/*
 * Checks the JSON reader's grammar, string rules, value decoding, duplicate-key refusal and
 * nesting limit. Most texts go through both the tree parser parse_json and the validating skipper
 * skip_json_value, and the two must agree. A Case holds the text and either null, meaning both
 * readers accept it as one whole value, or a fragment that must appear in the parser's error while
 * the skipper fails to cover the text. Further tests check decoded strings and numbers, the
 * RepeatedKeys::allowed skip, and reading one value or string from an offset inside a larger text.
 */
#include "base/json/reader.h"

#include <gtest/gtest.h>

#include <string>

namespace vorn::json {
namespace {

using namespace std::string_literals;

// One verdict to check, applied to both readers by expect_verdict.
struct Case {
    std::string text;
    const char* error;  // null: valid; otherwise a fragment of the reason
};

// The tree reader and the checker share their rules: both must give the same verdict.
void expect_verdict(const Case& c) {
    // The parser takes the whole text, while the skipper is started after leading white space and
    // returns the offset just past the value it read.
    const auto parsed = parse_json(c.text);
    const auto skipped = skip_json_value(c.text, skip_json_whitespace(c.text, 0));
    // The skipper counts as accepting only when that offset, with trailing white space skipped,
    // reaches the end of the text. A value followed by more text is therefore a rejection even
    // when the skip itself succeeds.
    const bool skipped_whole = skipped && skip_json_whitespace(c.text, *skipped) == c.text.size();
    if (c.error == nullptr) {
        EXPECT_TRUE(parsed) << c.text << ": " << parsed.error();
        EXPECT_TRUE(skipped_whole) << c.text;
    } else {
        // ASSERT returns from this helper before parsed.error() is read from a result that
        // unexpectedly succeeded.
        ASSERT_FALSE(parsed) << c.text;
        // Only containment is checked. A fragment such as "exponent" accepts any message that
        // includes it, while one ending in "at byte N" also pins the reported offset.
        EXPECT_NE(parsed.error().find(c.error), std::string::npos)
            << c.text << " gave: " << parsed.error();
        EXPECT_FALSE(skipped_whole) << c.text;
    }
}

// Byte offsets count from the start of the text. In "[01]" the '0' sits at byte 1; in {"a":1} {}
// the second object starts at byte 8; in "0x10" the value "0" ends and the trailing text begins at
// byte 1.
TEST(JsonReader, StrictGrammar) {
    // Literals with the s suffix keep their embedded NUL, so "{}\0"s is three bytes and the NUL is
    // trailing text rather than the end of input.
    const Case cases[] = {
        {"{}", nullptr},
        {" \t\r\n[ ]\n", nullptr},
        {R"({"a":[1,-0,0.5,-1.25e+3,1E-2,true,false,null,"x"]})", nullptr},
        {"0", nullptr},
        {"\"\"", nullptr},
        {"", "unexpected end of text"},
        {"   ", "unexpected end of text"},
        {"007", "leading zero at byte 0"},
        {"[01]", "leading zero at byte 1"},
        {"-", "invalid number"},
        {"1.", "after '.'"},
        {".5", "unexpected character"},
        {"1e", "exponent"},
        {"+1", "unexpected character"},
        {"0x10", "unexpected text after the value at byte 1"},
        {"NaN", "unexpected character"},
        {"tru", "invalid literal"},
        {"True", "unexpected character"},
        {"[1,]", "expected a value"},
        {"[1 2]", "expected ',' or ']'"},
        {"[1", "unterminated array"},
        {R"({"a" 1})", "expected ':'"},
        {R"({"a":1,})", "expected a string key"},
        {"{a:1}", "expected a string key"},
        {R"({"a":1} {})", "unexpected text after the value at byte 8"},
        {"{\"a\":[1]}}", "unexpected text after the value at byte 9"},
        {"{}\0"s, "unexpected text after the value at byte 2"},
        {"{}\0junk"s, "unexpected text"},
        {"\xEF\xBB\xBF{}", "unexpected character"},  // a byte-order mark is content
        {"\f1", "unexpected character"},             // form feed is not white space
        {"1\v", "unexpected text"},
        {"\xC2\xA0"
         "1",
         "unexpected character"},  // nor is NO-BREAK SPACE
    };
    for (const Case& c : cases) {
        expect_verdict(c);
    }
}

TEST(JsonReader, StringRules) {
    const Case cases[] = {
        {R"("\"\\\/\b\f\n\r\t")", nullptr},
        {R"("\u0000")", nullptr},
        {R"("\uD83D\uDE00")", nullptr},
        {"\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF\"", nullptr},
        {"\"\x7F\"", nullptr},
        {"\"abc", "unterminated string starting at byte 0"},
        {"\"a\nb\"", "unescaped control character in string at byte 2"},
        {"\"\t\"", "unescaped control character"},
        {"\"a\0\""s, "unescaped control character"},
        {R"("\x41")", "invalid escape in string at byte 1"},
        {R"("\u12")", "escape"},
        {R"("\u12G4")", "invalid \\u escape"},
        {R"("\uD800")", "lone high surrogate escape in string at byte 1"},
        {R"("\uD800\u0041")", "lone high surrogate"},
        {R"("\uDC00")", "lone low surrogate"},
        {R"("\uDE00\uD83D")", "lone low surrogate"},
        {"\"\xC3\"", "invalid UTF-8 in string at byte 1"},
        {"\"\x80\"", "invalid UTF-8"},
        {"\"\xC0\xAF\"", "invalid UTF-8"},          // overlong '/'
        {"\"\xE0\x80\xAF\"", "invalid UTF-8"},      // overlong
        {"\"\xED\xA0\x80\"", "invalid UTF-8"},      // encoded surrogate
        {"\"\xF4\x90\x80\x80\"", "invalid UTF-8"},  // above U+10FFFF
        {"\"\xF5\x80\x80\x80\"", "invalid UTF-8"},
        {"\"\xE2\x82\"", "invalid UTF-8"},  // truncated
        {"\"\xFF\"", "invalid UTF-8"},
    };
    for (const Case& c : cases) {
        expect_verdict(c);
    }
}

TEST(JsonReader, DecodesValues) {
    const auto value = parse_json(
        R"({"s":"a\u0000b\u00e9\uD83D\uDE00\n","n":[0,18446744073709551615,18446744073709551616,-5,2.5,1e400,-1e-400],"b":true,"z":null})");
    ASSERT_TRUE(value) << value.error();
    ASSERT_NE(value->as_object(), nullptr);
    EXPECT_EQ(value->as_object()->front().key, "s");  // document order
    ASSERT_NE(value->find("s"), nullptr);
    // The s suffix keeps the NUL inside the expected string, so the comparison covers all the
    // bytes after it.
    EXPECT_EQ(*value->find("s")->as_string(), "a\0b\xC3\xA9\xF0\x9F\x98\x80\n"s);
    EXPECT_EQ(*value->find("b")->as_bool(), true);
    EXPECT_TRUE(value->find("z")->is_null());
    EXPECT_EQ(value->find("missing"), nullptr);
    // u64 is set for 0 and for 18446744073709551615 (2^64 − 1). It is empty for one past that, for
    // -5, for 2.5 and for the exponent forms, whose only content is their text.
    const Array& numbers = *value->find("n")->as_array();
    ASSERT_EQ(numbers.size(), 7u);
    EXPECT_EQ(numbers[0].as_number()->u64, 0u);
    EXPECT_EQ(numbers[1].as_number()->u64, 18446744073709551615ull);
    // Numbers keep their text exactly, however far past a double's range.
    const char* texts[] = {
        "0", "18446744073709551615", "18446744073709551616", "-5", "2.5", "1e400", "-1e-400"};
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        EXPECT_EQ(numbers[i].as_number()->text, texts[i]);
    }
    // Starts at index 2 because the first two numbers are the ones that do carry u64.
    for (std::size_t i = 2; i < numbers.size(); ++i) {
        EXPECT_FALSE(numbers[i].as_number()->u64.has_value()) << texts[i];
    }
}

TEST(JsonReader, RefusesRepeatedKeysAfterUnescaping) {
    const Case cases[] = {
        {R"({"path":"a","path":"b"})", "duplicate object key at byte 12"},
        {R"({"path":"a","p\u0061th":"b"})", "duplicate object key at byte 12"},
        {R"({"a":{"x":1,"x":2}})", "duplicate object key at byte 12"},
        {R"([{"k":1},{"k":2}])", nullptr},
        {R"({"Path":1,"path":2})", nullptr},
        {R"({"":1,"":2})", "duplicate object key"},
    };
    for (const Case& c : cases) {
        expect_verdict(c);
    }
    // Beyond the small-object fast check: many keys, the repeat far from the original.
    std::string many = "{";
    for (int i = 0; i < 100; ++i) {
        many += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    }
    expect_verdict({many + "\"k99x\":0}", nullptr});
    const std::string repeated = many + "\"k7\":0}";
    // The suffix "k7":0} is seven bytes, so size − 7 is the offset of the repeated key's opening
    // quote.
    const std::string want = "duplicate object key at byte " + std::to_string(repeated.size() - 7);
    expect_verdict({repeated, want.c_str()});
}

// A skip that lets keys repeat refuses everything else that the strict rules refuse.
TEST(JsonReader, ASkipMayLetKeysRepeatAndNothingElse) {
    // Every case repeats a key, so the strict skip must never cover the whole text. The lenient
    // skip must cover it exactly for the cases marked allowed. This shows that invalid key bytes,
    // bad punctuation, trailing text and nesting past MAX_DEPTH still fail even when repeats are
    // allowed.
    const struct {
        std::string text;
        bool allowed;  // the whole text is one value when keys may repeat
    } cases[] = {
        {R"({"a":1,"a":2})", true},
        {R"({"a":{"x":1,"x":2}})", true},
        {R"([{"k":1,"k":2}])", true},
        {R"({"p\u0061th":1,"path":2})", true},
        {"{\"a\xff\":1,\"a\xff\":2}", false},  // a key must still be a valid string
        {R"({"x":1,"x":})", false},
        {R"({"x":1,"x":2,})", false},
        {R"({"x":1,"x" 2})", false},
        {R"({"x":1,"x":2)", false},
        {R"({"x":1,"x":2}})", false},
        {std::string(MAX_DEPTH + 1, '[') + R"({"x":1,"x":2})" + std::string(MAX_DEPTH + 1, ']'),
         false},
    };
    for (const auto& c : cases) {
        const std::size_t start = skip_json_whitespace(c.text, 0);
        const auto strict = skip_json_value(c.text, start);
        const auto lenient = skip_json_value(c.text, start, RepeatedKeys::allowed);
        const bool whole = lenient && skip_json_whitespace(c.text, *lenient) == c.text.size();
        EXPECT_EQ(whole, c.allowed) << c.text;
        EXPECT_FALSE(strict && skip_json_whitespace(c.text, *strict) == c.text.size()) << c.text;
    }
}

// Exactly MAX_DEPTH nested arrays are accepted and one more is refused. Objects count toward the
// same depth.
TEST(JsonReader, LimitsNesting) {
    const auto nested = [](std::size_t depth, char open, char close, const std::string& inner) {
        return std::string(depth, open) + inner + std::string(depth, close);
    };
    expect_verdict({nested(MAX_DEPTH, '[', ']', ""), nullptr});
    expect_verdict({nested(MAX_DEPTH + 1, '[', ']', ""), "nesting too deep"});
    // MAX_DEPTH + 1 objects, each opened as {"a":, then the innermost value 1 and a run of closing
    // braces.
    std::string objects;
    for (std::size_t i = 0; i < MAX_DEPTH + 1; ++i) {
        objects += "{\"a\":";
    }
    objects += "1" + std::string(MAX_DEPTH + 1, '}');
    expect_verdict({objects, "nesting too deep"});
    // Far deeper than the limit must fail cleanly, not overflow the stack.
    expect_verdict({std::string(1'000'000, '['), "nesting too deep"});
}

// In x [1, {"a": "]"}] y, skipping from byte 2 ends just after the outer ']', two bytes before the
// end, so the ']' inside the string does not close the array.
TEST(JsonReader, SkipsOneValueInsideALargerText) {
    const std::string text = R"(x [1, {"a": "]"}] y)";
    const auto end = skip_json_value(text, 2);
    ASSERT_TRUE(end) << end.error();
    EXPECT_EQ(*end, text.size() - 2);
    std::string decoded = "k=";
    // Byte 7 is the quote of "a". The decoded text is appended to what decoded already holds,
    // giving "k=a", and the offset just past the closing quote is returned.
    const auto string_end = read_json_string(text, 7, decoded);
    ASSERT_TRUE(string_end) << string_end.error();
    EXPECT_EQ(decoded, "k=a");
    // Byte 0 is 'x', not a quote, so no string can be read there.
    EXPECT_FALSE(read_json_string(text, 0, decoded));
}

}  // namespace
}  // namespace vorn::json
