/*
 * Checks the JSON writer: string escaping through to_json_text and write_json_string, the u64 and
 * boolean writers, and a pretty-printed object of string pairs. Only '"', '\\' and bytes below
 * 0x20 are escaped. Every other byte is copied, including '/', 0x7F and bytes that are not valid
 * UTF-8.
 */
#include "base/json/writer.h"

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
        // Starting from "x" shows that write_json_string appends to the string rather than
        // replacing it.
        std::string appended = "x";
        write_json_string(appended, input);
        EXPECT_EQ(appended, "x" + expected);
    }
}

// Every byte value at every place of a text longer than the eight bytes taken at a time.
TEST(JsonWriter, EveryByteAnywhereInALongText) {
    // A reference escaper written byte by byte with a switch, against which the writer's result is
    // compared.
    const auto one_by_one = [](unsigned char c) -> std::string {
        static constexpr char HEX[] = "0123456789abcdef";
        switch (c) {
            case '"':
                return "\\\"";
            case '\\':
                return "\\\\";
            case '\b':
                return "\\b";
            case '\t':
                return "\\t";
            case '\n':
                return "\\n";
            case '\f':
                return "\\f";
            case '\r':
                return "\\r";
            default:
                if (c < 0x20) {
                    return std::string("\\u00") + HEX[c >> 4] + HEX[c & 0xF];
                }
                return std::string(1, static_cast<char>(c));
        }
    };
    for (int value = 0; value < 256; ++value) {
        // 19 bytes span two full eight-byte blocks and a three-byte tail. Writing the byte at at
        // and at (at + 9) % 19 places two copies in different blocks; for example, at = 12 also
        // sets byte 2.
        for (std::size_t at = 0; at < 19; ++at) {
            std::string input(19, 'a');
            input[at] = static_cast<char>(value);
            input[(at + 9) % 19] = static_cast<char>(value);
            std::string expected = "\"";
            for (const char c : input) {
                expected += one_by_one(static_cast<unsigned char>(c));
            }
            expected += "\"";
            ASSERT_EQ(to_json_text(input), expected) << value << " at " << at;
        }
    }
}

TEST(JsonWriter, WritesNumbersAndBooleans) {
    std::string out;
    write_json_u64(out, 0);
    out.push_back(',');
    write_json_u64(out, 18446744073709551615ull);
    out.push_back(',');
    write_json_bool(out, true);
    out.push_back(',');
    write_json_bool(out, false);
    EXPECT_EQ(out, "0,18446744073709551615,true,false");
}

TEST(JsonWriter, PrettyObjectHasTwoSpaceIndentAndNoFinalNewline) {
    const std::pair<std::string_view, std::string_view> one[] = {{"path", R"(\\?\C:\Data)"}};
    EXPECT_EQ(to_pretty_json_object(one), "{\n  \"path\": \"\\\\\\\\?\\\\C:\\\\Data\"\n}");
    const std::pair<std::string_view, std::string_view> two[] = {{"a", "1"}, {"b", "\n"}};
    EXPECT_EQ(to_pretty_json_object(two), "{\n  \"a\": \"1\",\n  \"b\": \"\\n\"\n}");
    EXPECT_EQ(to_pretty_json_object({}), "{}");
}

}  // namespace
}  // namespace vorn::json
