/*
 * Tests unpack_arguments, which reads a packed request body: a one-line JSON header with the
 * marker, the skeleton's length and each array's count, then the skeleton and the arrays' bytes.
 * It returns a JSON payload whose body is the skeleton itself, with the marker strings left in
 * place. The decoders then resolve those markers. Each case checks that all three decoders see the
 * same results as they would for the equivalent plain JSON call. Malformed bodies are refused with
 * a fixed message prefix.
 */
#include "platform/webshell/packed_arguments.h"

#include <gtest/gtest.h>

#include <string>

#include "base/json/byte_array.h"
#include "support/fake_app.h"

namespace vorn::webshell {
namespace {

const std::string MARKER = "vorn-bytes-fedcba9876543210fedcba9876543210-";

// Builds a body in the packed layout: header counts from the array sizes, then the skeleton, then
// all the arrays' bytes back to back.
std::string packed_body(const std::string& skeleton,
                        const std::vector<std::vector<std::uint8_t>>& arrays,
                        const std::string& marker = MARKER) {
    std::string counts;
    std::string bytes;
    for (const auto& array : arrays) {
        counts += (counts.empty() ? "" : ",") + std::to_string(array.size());
        bytes.append(array.begin(), array.end());
    }
    return "{\"marker\":\"" + marker + "\",\"text\":" + std::to_string(skeleton.size()) +
           ",\"arrays\":[" + counts + "]}\n" + skeleton + bytes;
}

std::string array_text(const std::vector<std::uint8_t>& bytes) {
    std::string text;
    json::write_byte_array(text, bytes);
    return text;
}

// The quoted marker string that stands for the array at index.
std::string ref(int index) {
    return "\"" + MARKER + std::to_string(index) + "\"";
}

// What the three decoders give for one key.
std::string decoded(CommandCall& call, std::string_view key) {
    std::string out;
    const auto text = decode_text_argument(call, key);
    out += "text: " + (text ? *text : text.error()) + "\n";
    const auto bytes = decode_bytes_argument(call, key);
    out += "bytes: " + (bytes ? array_text(*bytes) : bytes.error()) + "\n";
    const auto number = decode_u64_argument(call, key);
    out += "u64: " + (number ? std::to_string(*number) : number.error()) + "\n";
    return out;
}

TEST(PackedArguments, TheCommandSeesWhatTheJsonFormGives) {
    testing::FakeApp app;
    std::vector<std::uint8_t> data(5000);
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<std::uint8_t>(i * 31);
    }
    const std::vector<std::uint8_t> other = {0, 255, 7};
    // The cases cover an array in its usual place, and markers standing where a string or number
    // is expected. They also cover one array referenced twice and a body with no marker at all.
    // The last has marker strings whose index is out of range, has an extra leading digit, or is
    // missing.
    const struct {
        std::string skeleton;  // with markers where the arrays stand
        std::vector<std::vector<std::uint8_t>> arrays;
    } cases[] = {
        {R"({"relativePath":"a.xlsx","data":)" + ref(0) + R"(,"expectedModifiedMs":5})", {data}},
        {R"({"relativePath":)" + ref(0) + R"(,"data":)" + ref(1) + R"(,"expectedModifiedMs":)" +
             ref(1) + "}",
         {data, other}},
        {R"({"data":[],"relativePath":"\u0076orn","expectedModifiedMs":18446744073709551615})",
         {data}},
        // Marker strings that stand for nothing stay strings.
        {R"({"relativePath":")" + MARKER + R"(2","data":")" + MARKER +
             R"(01","expectedModifiedMs":")" + MARKER + "\"}",
         {data, other}},
    };
    for (const auto& c : cases) {
        std::string json = c.skeleton;
        // Builds the plain JSON form by writing each array's text wherever its placeholder stands,
        // repeats included.
        for (std::size_t i = c.arrays.size(); i-- > 0;) {
            const std::string placeholder = ref(static_cast<int>(i));
            for (std::size_t at = json.find(placeholder); at != std::string::npos;
                 at = json.find(placeholder)) {
                json.replace(at, placeholder.size(), array_text(c.arrays[i]));
            }
        }
        auto payload = unpack_arguments(packed_body(c.skeleton, c.arrays));
        ASSERT_TRUE(payload) << payload.error();
        EXPECT_EQ(payload->kind, InvokePayload::Kind::Json);
        // The body is the skeleton unchanged; the markers are resolved later, by the decoders.
        EXPECT_EQ(payload->body, c.skeleton);

        auto [plain, plain_answer] = app.make_call("write_local_spreadsheet", json);
        // Made with no body; its arguments are then replaced by the unpacked payload.
        auto [packed, packed_answer] = app.make_call("write_local_spreadsheet");
        packed.arguments = std::move(*payload);
        for (const char* key : {"relativePath", "data", "expectedModifiedMs"}) {
            EXPECT_EQ(decoded(packed, key), decoded(plain, key)) << c.skeleton << " " << key;
        }
    }
}

TEST(PackedArguments, MalformedBodiesAreRefused) {
    const std::string skeleton = R"({"data":)" + ref(0) + "}";
    const std::vector<std::uint8_t> bytes = {1, 2, 3};
    const std::string good = packed_body(skeleton, {bytes});
    ASSERT_TRUE(unpack_arguments(good));
    const std::string header_end = "]}\n";
    // Refused bodies: empty or headerless input, a body one byte short or one byte long, and a
    // marker that holds a space or is empty. Also refused are a count or text length too big to
    // fit, negative or fractional counts, and arrays given as an object. So are extra or duplicate
    // header keys and a header that is an array.
    const std::string cases[] = {
        "",
        "no header line",
        good.substr(0, good.size() - 1),
        good + "x",
        packed_body(skeleton, {bytes}, "bad marker"),
        packed_body(skeleton, {bytes}, ""),
        "{\"marker\":\"m\",\"text\":1,\"arrays\":[18446744073709551615]}\n{",
        "{\"marker\":\"m\",\"text\":18446744073709551615,\"arrays\":[1]}\n{",
        "{\"marker\":\"m\",\"text\":0,\"arrays\":[-1]}\n",
        "{\"marker\":\"m\",\"text\":0,\"arrays\":[1.0]}\nx",
        "{\"marker\":\"m\",\"text\":0,\"arrays\":{}}\n",
        "{\"marker\":\"m\",\"text\":0,\"arrays\":[],\"extra\":1}\n",
        "{\"marker\":\"m\",\"marker\":\"n\",\"text\":0}\n",
        "[\"m\",0,[]]\n",
    };
    for (const std::string& body : cases) {
        const auto payload = unpack_arguments(body);
        ASSERT_FALSE(payload) << body;
        EXPECT_TRUE(payload.error().starts_with("the packed arguments cannot be read: ")) << body;
    }
}

}  // namespace
}  // namespace vorn::webshell
