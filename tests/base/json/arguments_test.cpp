/*
 * Tests ArgumentObject, which parses a command body as one JSON object and then decodes single
 * keys on demand; each accessor (text, u64, bytes, raw) is handed the body text again along with
 * the key. The cases cover the write command's arguments, error texts for wrong kinds and
 * out-of-range numbers, escaped and NUL-bearing keys, bodies that are not exactly one object, and
 * the largest byte payload.
 */
#include "base/json/arguments.h"

#include <gtest/gtest.h>

#include <string>

#include "base/json/byte_array.h"

namespace vorn::json {
namespace {

// On a parse failure this records a test failure naming the body and its reason, then returns an
// empty ArgumentObject, so the test goes on without dereferencing a failed result.
ArgumentObject parsed(const std::string& body) {
    auto object = ArgumentObject::parse(body);
    EXPECT_TRUE(object) << body << ": " << object.error();
    return object ? std::move(*object) : ArgumentObject{};
}

// The data and expectedModifiedMs values are spliced in as raw text, so a case can put any JSON,
// valid or not, in those two places while the rest of the body stays the same.
std::string write_body(const std::string& data, const std::string& expected) {
    return R"({"relativePath":"laporan/a.xlsx","data":)" + data + R"(,"expectedModifiedMs":)" +
           expected + "}";
}

TEST(ArgumentObject, DecodesTheWriteCommandsArguments) {
    const std::string body = write_body("[0,1,255]", "1712345678901");
    const ArgumentObject args = parsed(body);
    EXPECT_EQ(args.text(body, "relativePath").value(), "laporan/a.xlsx");
    EXPECT_EQ(args.bytes(body, "data").value(), (std::vector<std::uint8_t>{0, 1, 255}));
    // The value lies above 2^32, so only a full 64-bit read gives it back.
    EXPECT_EQ(args.u64(body, "expectedModifiedMs").value(), 1712345678901u);
    // raw gives the value's text exactly as it appears in the body.
    EXPECT_EQ(args.raw(body, "data").value(), "[0,1,255]");
    EXPECT_FALSE(args.raw(body, "Data"));  // keys are case-sensitive
}

TEST(ArgumentObject, U64RefusesAllButPlainIntegers) {
    // Errors are matched by substring: only the first case spells out the whole sentence.
    // 18446744073709551616 is one past the largest accepted value, and the long number shows that
    // a value is cut short with "..." in the message.
    const std::pair<std::string, std::string> refused[] = {
        {"1.5", "expected an integer from 0 to 18446744073709551615, found 1.5"},
        {"-1", "found -1"},
        {"-0", "found -0"},
        {"1e3", "found 1e3"},
        {"1E3", "found 1E3"},
        {"null", "found null"},
        {R"("5")", "found a string"},
        {"true", "found a boolean"},
        {"[5]", "found an array"},
        {"18446744073709551616", "found 18446744073709551616"},
        {"1000000000000000000000000000000000000000000000000",
         "found 1000000000000000000000000000000000000..."},
    };
    for (const auto& [value, reason] : refused) {
        const std::string body = write_body("[]", value);
        const auto got = parsed(body).u64(body, "expectedModifiedMs");
        ASSERT_FALSE(got) << value;
        EXPECT_NE(got.error().find(reason), std::string::npos) << value << " gave: " << got.error();
    }
    // The two ends of the range must come back exactly, checked against std::stoull of the same
    // text.
    for (const std::string value : {"0", "18446744073709551615"}) {
        const std::string body = write_body("[]", value);
        EXPECT_EQ(parsed(body).u64(body, "expectedModifiedMs").value(), std::stoull(value));
    }
}

TEST(ArgumentObject, BytesAndTextRefuseOtherKinds) {
    // The element position in each reason counts from 0, so in [1,256] the bad element is element
    // 1.
    const std::pair<std::string, std::string> refused[] = {
        {"[1,256]", "element 1 is 256, not an integer from 0 to 255"},
        {"[-1]", "element 0 is -1, not an integer from 0 to 255"},
        {"[1.0]", "element 0 is 1.0, not an integer from 0 to 255"},
        {"[[1]]", "element 0 is an array, not an integer from 0 to 255"},
        {R"("x")", "expected an array, found a string"},
        {"null", "expected an array, found null"},
        {"{}", "expected an array, found an object"},
    };
    for (const auto& [data, reason] : refused) {
        const std::string body = write_body(data, "1");
        const auto got = parsed(body).bytes(body, "data");
        ASSERT_FALSE(got) << data;
        EXPECT_EQ(got.error(), reason);
    }
    // relativePath is a number and expectedModifiedMs is absent, yet parse accepts the body and
    // the empty data array still decodes: kinds and presence are judged per lookup, so one bad key
    // does not spoil the others.
    const std::string body = R"({"relativePath":5,"data":[]})";
    const ArgumentObject args = parsed(body);
    EXPECT_EQ(args.bytes(body, "data").value(), std::vector<std::uint8_t>{});
    EXPECT_EQ(args.text(body, "relativePath").error(), "expected a string, found a number");
    EXPECT_EQ(args.u64(body, "expectedModifiedMs").error(),
              "missing required key expectedModifiedMs");
    EXPECT_EQ(args.bytes(body, "missing").error(), "missing required key missing");
    EXPECT_EQ(args.text(body, "missing").error(), "missing required key missing");
}

TEST(ArgumentObject, IgnoresExtraKeysAndOrder) {
    const std::string body =
        " {\"extra\":{\"nested\":[1,{\"x\":null}]},\"url\":\"https://a.b/"
        "\\u00e9?q=\\\"1\\\"\",\"n\":[1.5]}\n";
    const ArgumentObject args = parsed(body);
    EXPECT_EQ(args.text(body, "url").value(), "https://a.b/\xC3\xA9?q=\"1\"");
    // A key written with escapes is still the same key.
    const std::string escaped = R"({"\u0075rl":"x"})";
    EXPECT_EQ(parsed(escaped).text(escaped, "url").value(), "x");
    const std::string nul_key = "{\"a\\u0000b\":\"x\"}";
    EXPECT_EQ(parsed(nul_key).text(nul_key, std::string("a\0b", 3)).value(), "x");
    EXPECT_FALSE(parsed(nul_key).raw(nul_key, "a"));
}

TEST(ArgumentObject, RefusesBodiesThatAreNotOneObject) {
    // Parse refuses bodies that are empty, not an object, broken, or followed by more text, even a
    // single NUL. A repeated top-level key is refused also when one spelling is escaped, while a
    // repeat inside a nested object is caught by the JSON check itself. A leading byte order mark
    // and invalid UTF-8 are refused too; byte offsets count from 0, so the 0 of 01 is at byte 5.
    const std::pair<std::string, std::string> refused[] = {
        {"", "expected an object, found no JSON value"},
        {"[1]", "expected an object, found an array"},
        {"null", "expected an object, found null"},
        {R"("x")", "expected an object, found a string"},
        {"{", "not valid JSON"},
        {R"({"a":1,})", "not valid JSON: expected a string key"},
        {R"({"a":01})", "not valid JSON: number with a leading zero at byte 5"},
        {R"({"a":1}})", "not valid JSON: unexpected text after the value at byte 7"},
        {std::string("{}\0", 3), "not valid JSON: unexpected text after the value at byte 2"},
        {R"({"a":1,"a":2})", "repeats key a"},
        {R"({"a":1,"\u0061":2})", "repeats key a"},
        {R"({"a":{"b":1,"b":2}})", "not valid JSON: duplicate object key"},
        {R"({"data":[1,2,3x]})", "not valid JSON"},
        {"[1,2", "not valid JSON"},
        {"\xEF\xBB\xBF{}", "not valid JSON"},
        {"{\"a\":\"\xFF\"}", "not valid JSON: invalid UTF-8 in string at byte 6"},
    };
    for (const auto& [body, reason] : refused) {
        const auto got = ArgumentObject::parse(body);
        ASSERT_FALSE(got) << body;
        EXPECT_NE(got.error().find(reason), std::string::npos) << body << " gave: " << got.error();
    }
}

TEST(ArgumentObject, CarriesTheLargestPayload) {
    // The count equals MAX_FILE_BYTES in the byte array test. Kept to its low 8 bits, i * 131 + (i
    // >> 9) reaches every byte value: i = 2 gives 262, stored as 6.
    std::vector<std::uint8_t> bytes(26'214'400);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>(i * 131 + (i >> 9));
    }
    std::string data;
    write_byte_array(data, bytes);
    const std::string body = write_body(data, "42");
    const ArgumentObject args = parsed(body);
    EXPECT_TRUE(args.bytes(body, "data").value() == bytes);
    EXPECT_EQ(args.u64(body, "expectedModifiedMs").value(), 42u);
    // One bad element deep inside: parse still accepts the JSON, the decoder names the element.
    std::string bad = body;
    // The element after the first comma past the middle of the body becomes 256; the numbers dwarf
    // the rest of the body, so that comma lies inside the data array and the text stays valid
    // JSON. The reason is matched without its index, which depends on where the comma fell.
    const std::size_t at = bad.find(",", bad.size() / 2) + 1;
    const std::size_t end = bad.find_first_of(",]", at);
    bad.replace(at, end - at, "256");
    const ArgumentObject bad_args = parsed(bad);
    const auto got = bad_args.bytes(bad, "data");
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().find(" is 256, not an integer from 0 to 255"), std::string::npos)
        << got.error();
}

}  // namespace
}  // namespace vorn::json
