/*
 * Tests the JSON byte array codec: write_byte_array turns bytes into an array of decimal integers,
 * and scan_byte_array and parse_byte_array read such text back. The detail namespace exposes each
 * decoding and encoding path by name, so every path this machine reports is checked against a
 * plain reference writer and against the others, on good input, on each broken form and on damage
 * at every position. Element indexes in the reasons count from 0.
 */
#include "base/json/byte_array.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace vorn::json {
namespace {

using detail::ByteArrayPath;

// Only the paths byte_array_path_available reports are kept, so each test covers exactly what this
// machine can run.
std::vector<ByteArrayPath> available_paths() {
    std::vector<ByteArrayPath> paths;
    for (const ByteArrayPath path :
         {ByteArrayPath::Careful, ByteArrayPath::Portable, ByteArrayPath::Sse2, ByteArrayPath::Avx2,
          ByteArrayPath::Avx512}) {
        if (detail::byte_array_path_available(path)) {
            paths.push_back(path);
        }
    }
    return paths;
}

// The obvious encoding, to compare against.
std::string reference_text(const std::vector<std::uint8_t>& bytes) {
    // Commas sit only between elements and there are no spaces: {9, 10} gives "[9,10]", and no
    // bytes give "[]".
    std::string text = "[";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        text += (i ? "," : "") + std::to_string(bytes[i]);
    }
    return text + "]";
}

// A seeded std::mt19937 gives the same bytes on every run; each byte is the low 8 bits of one
// draw.
std::vector<std::uint8_t> random_bytes(std::size_t count, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<std::uint8_t> bytes(count);
    for (auto& b : bytes) {
        b = static_cast<std::uint8_t>(random());
    }
    return bytes;
}

// Runs the decoder on every path and checks they agree on bytes and reason.
Result<std::vector<std::uint8_t>> decode_everywhere(const std::string& text) {
    // The first path's result is the one returned to the caller; every later path must match
    // whether it succeeded, and then its bytes or its error text.
    std::optional<Result<std::vector<std::uint8_t>>> first;
    for (const ByteArrayPath path : available_paths()) {
        std::vector<std::uint8_t> out;
        // A scan that succeeds but stops short of the end counts as a failure naming the stop
        // offset, so trailing text is compared across paths too.
        Result<std::vector<std::uint8_t>> result = fail("");
        if (auto end = detail::scan_byte_array(text, 0, &out, path); !end) {
            result = fail(end.error());
        } else if (*end != text.size()) {
            result = fail("stopped at " + std::to_string(*end));
        } else {
            result = out;
        }
        if (!first) {
            first = result;
            continue;
        }
        EXPECT_EQ(result.has_value(), first->has_value()) << text;
        if (result && *first) {
            EXPECT_EQ(*result, **first) << text;
        } else if (!result && !*first) {
            EXPECT_EQ(result.error(), first->error()) << text;
        }
    }
    return *first;
}

TEST(ByteArray, EncodesLikeTheObviousWriter) {
    std::vector<std::uint8_t> all(256);
    for (int i = 0; i < 256; ++i) {
        all[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    }
    // Besides all 256 values and a few edge arrays, random arrays of 1 to 69 bytes are added, each
    // seeded with its own length.
    std::vector<std::vector<std::uint8_t>> inputs{{}, {0}, {255}, {9, 10, 99, 100}, all};
    for (std::size_t n = 1; n < 70; ++n) {
        inputs.push_back(random_bytes(n, static_cast<unsigned>(n)));
    }
    for (const auto& bytes : inputs) {
        const std::string expected = reference_text(bytes);
        // The predicted length must equal the size of the reference text exactly.
        EXPECT_EQ(byte_array_json_length(bytes), expected.size());
        for (const ByteArrayPath path : available_paths()) {
            // The prefix shows that writing appends to out and keeps what was already there.
            std::string out = "prefix:";
            detail::write_byte_array(out, bytes, path);
            EXPECT_EQ(out, "prefix:" + expected);
        }
        const auto decoded = decode_everywhere(expected);
        ASSERT_TRUE(decoded) << decoded.error();
        EXPECT_EQ(*decoded, bytes);
    }
}

TEST(ByteArray, AcceptsJsonWhiteSpace) {
    // White space may stand before and after the array and around each element and comma.
    EXPECT_EQ(parse_byte_array(" [ ] ").value(), std::vector<std::uint8_t>{});
    EXPECT_EQ(parse_byte_array("[\t1 ,\r\n2\n]\n").value(), (std::vector<std::uint8_t>{1, 2}));
    // Every seventh element from i = 3 gets spaces around its comma; the loop leaves the text
    // starting "[,0", and turning that comma into a space gives "[ 0", with 198 (99 * 2) last.
    std::string spaced = "[";
    for (int i = 0; i < 100; ++i) {
        spaced += (i % 7 == 3 ? " , " : ",") + std::to_string(i * 2);
    }
    spaced[1] = ' ';  // the first separator becomes leading white space
    const auto decoded = decode_everywhere(spaced + "]");
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->size(), 100u);
    EXPECT_EQ(decoded->back(), 198);
}

TEST(ByteArray, RefusesAnythingButIntegersFrom0To255) {
    struct Case {
        std::string element;
        std::string reason;  // for the element at index N
    };
    // -0 and 1.0 are refused though equal to integers in range, 00 and 007 get a reason of their
    // own, and the 29-digit number is shown cut after 21 digits.
    const Case cases[] = {
        {"256", "element N is 256, not an integer from 0 to 255"},
        {"300", "element N is 300, not an integer from 0 to 255"},
        {"1000", "element N is 1000, not an integer from 0 to 255"},
        {"-1", "element N is -1, not an integer from 0 to 255"},
        {"-0", "element N is -0, not an integer from 0 to 255"},
        {"1.0", "element N is 1.0, not an integer from 0 to 255"},
        {"1e2", "element N is 1e2, not an integer from 0 to 255"},
        {"12345678901234567890123456789", "element N is 123456789012345678901..., not"},
        {"007", "element N has a leading zero: 007"},
        {"00", "element N has a leading zero: 00"},
        {"\"1\"", "element N is a string, not an integer from 0 to 255"},
        {"null", "element N is null, not an integer from 0 to 255"},
        {"true", "element N is a boolean, not an integer from 0 to 255"},
        {"[1]", "element N is an array, not an integer from 0 to 255"},
        {"{}", "element N is an object, not an integer from 0 to 255"},
        {"x", "element N is not a JSON value"},
        {"1.", "element N is not a valid number"},
        {"", "element N is missing"},
        {"1 2", "expected ',' or ']' after element N"},
    };
    // Alone, and after enough good elements that the fast path has run several windows.
    for (const std::size_t before : {std::size_t{0}, std::size_t{1}, std::size_t{97}}) {
        // With `before` good elements in front, the bad one sits at index `before`, which replaces
        // N in the reason; 26 good elements follow it, so the text runs on well past the error.
        std::string prefix = "[";
        for (std::size_t i = 0; i < before; ++i) {
            prefix += std::to_string(i % 256) + ",";
        }
        for (const Case& c : cases) {
            std::string reason = c.reason;
            // The first capital N is always the placeholder; a later one, as in JSON, is left
            // alone.
            reason.replace(reason.find('N'), 1, std::to_string(before));
            const std::string text =
                prefix + c.element +
                ",5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30]";
            const auto decoded = decode_everywhere(text);
            ASSERT_FALSE(decoded) << text;
            EXPECT_NE(decoded.error().find(reason), std::string::npos)
                << text << " gave: " << decoded.error() << " wanted: " << reason;
        }
    }
}

TEST(ByteArray, RefusesBrokenArrays) {
    // Each broken form has a reason of its own: elements count from 0, and trailing text is
    // located by its byte offset from 0, so the x of "[1]x" is at byte 3.
    const std::pair<std::string, std::string> cases[] = {
        {"", "expected an array, found the end of the text"},
        {"{}", "expected an array, found an object"},
        {"\"[1]\"", "expected an array, found a string"},
        {"[", "the array ends before element 0"},
        {"[1,2", "the array ends after element 1 without ']'"},
        {"[1,2,", "the array ends before element 2"},
        {"[1,2,]", "trailing comma after element 1"},
        {"[,]", "element 0 is missing"},
        {"[1,,2]", "element 1 is missing"},
        {"[1]x", "unexpected text after the array at byte 3"},
        {"[1][2]", "unexpected text after the array at byte 3"},
        {std::string("[1]\0", 4), "unexpected text after the array at byte 3"},
    };
    for (const auto& [text, reason] : cases) {
        const auto parsed = parse_byte_array(text);
        ASSERT_FALSE(parsed) << text;
        EXPECT_NE(parsed.error().find(reason), std::string::npos)
            << text << " gave: " << parsed.error();
    }
}

// Every path must give the same bytes or the same reason, also when the damage sits at a window
// edge of the fast path.
TEST(ByteArray, PathsAgreeOnDamagedInput) {
    // Each position of the 300-element array text gets each character both written over it and
    // inserted before it; only agreement between paths is checked, not whether decoding succeeds.
    const std::string good = reference_text(random_bytes(300, 7));
    for (std::size_t at = 0; at < good.size(); ++at) {
        // Also the neighbours of digits and commas, and bytes that equal them but for the top bit.
        for (const char c : {' ', '0', '9', ',', ']', '-', 'x', '/', ':', '\xB0', '\xAC'}) {
            std::string text = good;
            text[at] = c;
            (void)decode_everywhere(text);
            text.insert(at, 1, c);
            (void)decode_everywhere(text);
        }
    }
}

TEST(ByteArray, ScansAnArrayInsideALargerTextAndRestoresOnFailure) {
    // The array starts at offset 8 and its ']' is at 14, so the scan returns 15, just past it.
    const std::string text = R"({"data":[1,2,3],"x":1})";
    // out starts with 9 to show that decoding appends; a failed parse_byte_array_into leaves it as
    // it was, and a null output pointer only checks the text.
    std::vector<std::uint8_t> out{9};
    const auto end = scan_byte_array(text, 8, &out);
    ASSERT_TRUE(end) << end.error();
    EXPECT_EQ(*end, 15u);
    EXPECT_EQ(out, (std::vector<std::uint8_t>{9, 1, 2, 3}));
    EXPECT_FALSE(parse_byte_array_into("[4,5,256]", out));
    EXPECT_EQ(out, (std::vector<std::uint8_t>{9, 1, 2, 3}));
    EXPECT_TRUE(parse_byte_array_into("[4]", out));
    EXPECT_EQ(out, (std::vector<std::uint8_t>{9, 1, 2, 3, 4}));
    EXPECT_TRUE(scan_byte_array(text, 8, nullptr));
}

TEST(ByteArray, RoundTripsTheLargestFile) {
    // The largest file size goes through every path: the decoded bytes must equal the input and
    // rewriting them must reproduce the first text.
    constexpr std::size_t MAX_FILE_BYTES = 26'214'400;
    const auto bytes = random_bytes(MAX_FILE_BYTES, 25);
    std::string text;
    write_byte_array(text, bytes);
    EXPECT_EQ(text.size(), byte_array_json_length(bytes));
    // The first four bytes with the closing bracket turned into a comma form the expected start of
    // the text.
    std::string head = reference_text({bytes.begin(), bytes.begin() + 4});
    head.back() = ',';
    EXPECT_EQ(text.substr(0, head.size()), head);
    for (const ByteArrayPath path : available_paths()) {
        std::vector<std::uint8_t> decoded;
        const auto end = detail::scan_byte_array(text, 0, &decoded, path);
        ASSERT_TRUE(end) << end.error();
        EXPECT_EQ(*end, text.size());
        EXPECT_TRUE(decoded == bytes);
        std::string again;
        detail::write_byte_array(again, decoded, path);
        EXPECT_TRUE(again == text);
    }
}

}  // namespace
}  // namespace vorn::json
