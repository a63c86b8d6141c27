#include "platform/webshell/packed_answer.h"

#include <gtest/gtest.h>

#include <span>

#include "platform/json/byte_array.h"

namespace vorn::webshell {
namespace {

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
    const std::size_t newline = packed.head.find('\n');
    std::string skeleton = packed.head.substr(newline + 1);
    const std::string header = packed.head.substr(0, newline);
    const std::size_t counts_at = header.find("\"arrays\":[") + 10;
    std::size_t offset = 0;
    std::size_t index = 0;
    for (std::size_t at = counts_at; header[at] != ']';) {
        const std::size_t count = std::stoul(header.substr(at));
        const std::string placeholder = "\"" + marker + std::to_string(index++) + "\"";
        const std::size_t found = skeleton.find(placeholder);
        EXPECT_NE(found, std::string::npos) << placeholder;
        skeleton.replace(found, placeholder.size(),
                         array_text(std::span(packed.bytes).subspan(offset, count)));
        offset += count;
        at = header.find_first_of(",]", at);
        at += header[at] == ',' ? 1 : 0;
    }
    EXPECT_EQ(offset, packed.bytes.size());
    return skeleton;
}

const std::string MARKER = "vorn-bytes-0123456789abcdef0123456789abcdef-";

TEST(PackedAnswerTest, LongByteArraysTravelAsBytesAndRebuildTheSameText) {
    const auto big = pattern_bytes(300'000, 3);
    const auto nested = pattern_bytes(MIN_PACKED_ARRAY_ELEMENTS, 9);
    const std::string big_text = array_text(big);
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
    const std::string digits(big.size(), '1');
    std::string rows = "[[1,2]";
    while (rows.size() < MIN_PACKED_ANSWER_BYTES) {
        rows += ",[3,4,5]";
    }
    rows += "]";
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
    EXPECT_EQ(a.size(), MARKER.size());
    EXPECT_TRUE(a.starts_with("vorn-bytes-") && a.ends_with("-"));
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef", 11), a.size() - 1);
    EXPECT_NE(a, new_packing_marker());
}

}  // namespace
}  // namespace vorn::webshell
