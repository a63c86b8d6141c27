/*
 * Checks the JSON text helpers: string quoting and escaping, unsigned integers and booleans, and a
 * two-space pretty printer for flat string-to-string objects. Each escaping case goes through both
 * to_json_text and write_json_string, so the returning and the appending forms must agree.
 */
#include "platform/json/writer.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace vorn::json {
namespace {

using namespace std::string_literals;

TEST(JsonWriter, EscapesExactlyTheProgramsCharacters) {
    const std::pair<std::string, std::string> cases[] = {
        {"", R"("")"},
        {"plain text", R"("plain text")"},
        {"say \"hi\"", R"("say \"hi\"")"},
        {R"(C:\Users\a)", R"("C:\\Users\\a")"},
        {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
        {"\x01\x1f\x0b"s, R"("\u0001\u001f\u000b")"},
        {"a\0b"s, R"("a\u0000b")"},
        {"\x1e", R"("\u001e")"},
        {"a/b", R"("a/b")"},
        {"\x7f", "\"\x7f\""},
        {"Berkas \xC3\xA9 \xF0\x9F\x98\x80", "\"Berkas \xC3\xA9 \xF0\x9F\x98\x80\""},
        {"\xff\xfe", "\"\xff\xfe\""},  // bytes are copied, not checked
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(to_json_text(input), expected) << "input: " << input;
        // Starting from "x" shows that the writer appends after existing content instead of
        // replacing it.
        std::string appended = "x";
        write_json_string(appended, input);
        EXPECT_EQ(appended, "x" + expected);
    }
}

TEST(JsonWriter, WritesNumbersAndBooleans) {
    std::string out;
    write_json_u64(out, 0);
    out.push_back(',');
    // This is the largest 64-bit unsigned value, so all 20 digits must come out with no sign and
    // no wraparound.
    write_json_u64(out, 18446744073709551615ull);
    out.push_back(',');
    write_json_bool(out, true);
    out.push_back(',');
    write_json_bool(out, false);
    EXPECT_EQ(out, "0,18446744073709551615,true,false");
}

TEST(JsonWriter, PrettyObjectHasTwoSpaceIndentAndNoFinalNewline) {
    const std::pair<std::string_view, std::string_view> one[] = {{"path", R"(\\?\C:\Data)"}};
    // Each backslash of the raw value is doubled in the JSON, and the C++ escapes in the expected
    // literal double it again. There is no newline after the closing brace.
    EXPECT_EQ(to_pretty_json_object(one), "{\n  \"path\": \"\\\\\\\\?\\\\C:\\\\Data\"\n}");
    const std::pair<std::string_view, std::string_view> two[] = {{"a", "1"}, {"b", "\n"}};
    EXPECT_EQ(to_pretty_json_object(two), "{\n  \"a\": \"1\",\n  \"b\": \"\\n\"\n}");
    // An empty object collapses to two braces on one line rather than a broken-out block.
    EXPECT_EQ(to_pretty_json_object({}), "{}");
}

}  // namespace
}  // namespace vorn::json
