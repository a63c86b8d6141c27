/*
 * Tests pack_answer and pack_split_answer, which split a large JSON answer into a head and a byte
 * block. Each long array of integers from 0 to 255 is replaced by a string of the marker plus the
 * array's index, and its values are appended to bytes in order. The head is a one-line JSON header
 * holding the marker, the skeleton's length and each array's element count, then a newline and the
 * skeleton. unpack_to_text plays the page's part, so the tests can check that unpacking rebuilds
 * the exact text. The other cases list answers that must stay unpacked.
 */
#include "platform/webshell/packed_answer.h"

#include <gtest/gtest.h>

#include <span>

#include "base/json/byte_array.h"

namespace vorn::webshell {
namespace {

// Values vary along the array as i * 7 + seed, wrapping at 256; with seed 3 the first three are 3,
// 10 and 17.
std::vector<std::uint8_t> pattern_bytes(std::size_t count, std::uint8_t seed) {
    std::vector<std::uint8_t> bytes(count);
    for (std::size_t i = 0; i < count; ++i) {
        bytes[i] = static_cast<std::uint8_t>(i * 7 + seed);
    }
    return bytes;
}

std::string array_text(std::span<const std::uint8_t> bytes) {
    std::string text;
    json::write_byte_array(text, bytes);
    return text;
}

// What the page does: puts each array back where its marker string stands.
std::string unpack_to_text(const PackedAnswer& packed, const std::string& marker) {
    // The header ends at the first newline, and the skeleton is everything after it.
    const std::size_t newline = packed.head.find('\n');
    std::string skeleton = packed.head.substr(newline + 1);
    const std::string header = packed.head.substr(0, newline);
    // Adding 10, the length of "arrays":[, puts counts_at on the first count.
    const std::size_t counts_at = header.find("\"arrays\":[") + 10;
    std::size_t offset = 0;
    std::size_t index = 0;
    // Walks the comma-separated counts up to the closing bracket; each count takes that many bytes
    // from the running offset, so arrays are laid out in index order.
    for (std::size_t at = counts_at; header[at] != ']';) {
        const std::size_t count = std::stoul(header.substr(at));
        const std::string placeholder = "\"" + marker + std::to_string(index++) + "\"";
        const std::size_t found = skeleton.find(placeholder);
        EXPECT_NE(found, std::string::npos) << placeholder;
        skeleton.replace(found, placeholder.size(),
                         array_text(std::span(packed.bytes).subspan(offset, count)));
        offset += count;
        // Steps past the number to the next comma or bracket, then over the comma if there is one.
        at = header.find_first_of(",]", at);
        at += header[at] == ',' ? 1 : 0;
    }
    // Every byte must be claimed by some array.
    EXPECT_EQ(offset, packed.bytes.size());
    return skeleton;
}

// A fixed marker in the shape new_packing_marker produces, so the expected heads can be written
// out.
const std::string MARKER = "vorn-bytes-0123456789abcdef0123456789abcdef-";

TEST(PackedAnswerTest, LongByteArraysTravelAsBytesAndRebuildTheSameText) {
    const auto big = pattern_bytes(300'000, 3);
    // Exactly MIN_PACKED_ARRAY_ELEMENTS long, which the expected header below shows is still
    // packed, even inside a nested array.
    const auto nested = pattern_bytes(MIN_PACKED_ARRAY_ELEMENTS, 9);
    const std::string big_text = array_text(big);
    // The string holding brackets, the short array, the mixed numbers and the repeated data key
    // must all pass through untouched.
    const std::string text = "{\"relativePath\":\"[1,2,3] \\\"[4]\",\"data\":" + big_text +
                             ",\"short\":[1,2,3],\"rows\":[[" + array_text(nested) +
                             "],[]],\"mixed\":[1,2,-0,1.5,256],\"data\":7}";
    const auto packed = pack_answer(text, MARKER);
    ASSERT_TRUE(packed.has_value());
    EXPECT_TRUE(packed->head.starts_with("{\"marker\":\"" + MARKER + "\",\"text\":"));
    EXPECT_NE(packed->head.find("\"arrays\":[300000," + std::to_string(MIN_PACKED_ARRAY_ELEMENTS) +
                                "]}\n"),
              std::string::npos);
    EXPECT_EQ(packed->bytes.size(), big.size() + nested.size());
    // Strings, short arrays, other numbers and duplicate keys stay as written.
    const std::string skeleton = packed->head.substr(packed->head.find('\n') + 1);
    EXPECT_EQ(skeleton, "{\"relativePath\":\"[1,2,3] \\\"[4]\",\"data\":\"" + MARKER +
                            "0\",\"short\":[1,2,3],\"rows\":[[\"" + MARKER +
                            "1\"],[]],\"mixed\":[1,2,-0,1.5,256],\"data\":7}");
    // The header's text field equals the skeleton's byte length.
    EXPECT_NE(packed->head.find("\"text\":" + std::to_string(skeleton.size()) + ","),
              std::string::npos);
    EXPECT_EQ(unpack_to_text(*packed, MARKER), text);

    // White space inside an array does not change its values.
    const auto spaced = pack_answer("[ 7 ,8, 9 ," + big_text.substr(1), MARKER);
    ASSERT_TRUE(spaced.has_value());
    EXPECT_EQ(std::vector<std::uint8_t>(spaced->bytes.begin(), spaced->bytes.begin() + 3),
              (std::vector<std::uint8_t>{7, 8, 9}));
    EXPECT_EQ(spaced->bytes.size(), big.size() + 3);
}

TEST(PackedAnswerTest, AnswersThatTravelAsTheyAre) {
    const std::string big = array_text(pattern_bytes(300'000, 1));
    // A digit string as long as the big array's text, so that size alone does not trigger packing.
    const std::string digits(big.size(), '1');
    std::string rows = "[[1,2]";
    // Grows past MIN_PACKED_ANSWER_BYTES while every inner array stays too short to pack.
    while (rows.size() < MIN_PACKED_ANSWER_BYTES) {
        rows += ",[3,4,5]";
    }
    rows += "]";
    // Each whole answer is refused. An array holding -0 or 1.0 is not byte values, malformed JSON
    // anywhere stops packing, and a string already holding a marker would be taken for a
    // placeholder.
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"small", array_text(pattern_bytes(MIN_PACKED_ARRAY_ELEMENTS, 1))},
        {"no byte array", "[\"" + digits + "\"]"},
        {"arrays only in a string", "\"" + big + "\""},
        {"a short array per row", rows},
        {"-0 in the array", "[-0," + big.substr(1)},
        {"a fraction in the array", "[1.0," + big.substr(1)},
        {"text after the value", big + " x"},
        {"two values", big + big},
        {"an array as a key", "{" + big + ":1}"},
        {"an unclosed object", "{\"a\":" + big},
        {"a missing comma", "{\"a\":" + big + " \"b\":1}"},
        {"invalid UTF-8 in a string", "[\"\xff\"," + big + "]"},
        {"the marker among the answer's own strings", "[\"" + MARKER + "0\"," + big.substr(1)},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(pack_answer(c.text, MARKER).has_value()) << c.what;
    }
}

TEST(PackedAnswerTest, MarkersAreFreshHexAfterAFixedPrefix) {
    const std::string a = new_packing_marker();
    // The same length as MARKER: the prefix, 32 hex digits and a trailing dash.
    EXPECT_EQ(a.size(), MARKER.size());
    EXPECT_TRUE(a.starts_with("vorn-bytes-") && a.ends_with("-"));
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef", 11), a.size() - 1);
    // Two calls give different markers.
    EXPECT_NE(a, new_packing_marker());
}

}  // namespace
}  // namespace vorn::webshell

namespace vorn::webshell {
namespace {

// A split answer keeps its arrays out of json_text, and each entry gives the offset where its
// array belongs. For example, offset 5 is just past {"a":. answer_text splices the arrays in, and
// pack_split_answer must match the packing of that spliced text byte for byte.
TEST(SplitAnswerTest, PacksAsTheTextWouldPackWithoutSpellingTheArrayOut) {
    const auto big = pattern_bytes(MIN_PACKED_ANSWER_BYTES / 2, 1);
    const auto little = pattern_bytes(10, 2);
    const auto second = pattern_bytes(MIN_PACKED_ARRAY_ELEMENTS, 3);
    InvokeResponse split{false, R"({"a":,"b":,"c":,"d":"x"})"};
    split.byte_arrays.push_back({5, big});
    split.byte_arrays.push_back({10, little});
    split.byte_arrays.push_back({15, second});
    const std::string text = answer_text(split);
    EXPECT_EQ(text, "{\"a\":" + array_text(big) + ",\"b\":" + array_text(little) +
                        ",\"c\":" + array_text(second) + ",\"d\":\"x\"}");

    const auto from_text = pack_answer(text, MARKER);
    const auto packed = pack_split_answer(split, MARKER);
    ASSERT_TRUE(from_text && packed);
    EXPECT_EQ(packed->head, from_text->head);
    EXPECT_EQ(packed->bytes, from_text->bytes);
    EXPECT_EQ(unpack_to_text(*packed, MARKER), text);
}

TEST(SplitAnswerTest, StaysSplitWhenSmallOrHoldingTheMarker) {
    InvokeResponse small{false, R"({"data":})"};
    small.byte_arrays.push_back({8, pattern_bytes(MIN_PACKED_ARRAY_ELEMENTS, 0)});
    // Refusing must leave the caller's byte arrays in place rather than moved out.
    EXPECT_FALSE(pack_split_answer(small, MARKER));
    EXPECT_EQ(small.byte_arrays.at(0).bytes.size(), MIN_PACKED_ARRAY_ELEMENTS);

    InvokeResponse marked{false, "{\"m\":\"" + MARKER + "0\",\"data\":}"};
    // The marker already stands in a string, so even a 400,000-byte array stays split.
    marked.byte_arrays.push_back({marked.json_text.size() - 1, pattern_bytes(400'000, 0)});
    EXPECT_FALSE(pack_split_answer(marked, MARKER));
    EXPECT_EQ(marked.byte_arrays.at(0).bytes.size(), 400'000u);

    // Just below and at the size where packing starts, counting the digits exactly.
    const auto ones = std::vector<std::uint8_t>(MIN_PACKED_ANSWER_BYTES / 4 - 10, 100);
    InvokeResponse edge{false, "x"};
    edge.byte_arrays.push_back({0, ones});
    const std::size_t size = answer_text(edge).size();
    ASSERT_LT(size, MIN_PACKED_ANSWER_BYTES);
    edge.json_text.append(MIN_PACKED_ANSWER_BYTES - size - 1, ' ');
    EXPECT_FALSE(pack_split_answer(edge, MARKER));
    edge.json_text.push_back(' ');
    EXPECT_TRUE(pack_split_answer(edge, MARKER));
}

}  // namespace
}  // namespace vorn::webshell
