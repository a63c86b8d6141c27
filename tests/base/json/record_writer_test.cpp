/*
 * Checks the record writer, which turns a type into JSON through a write_fields overload that
 * names each member with calls such as text, u64, object and byte_array on a field sink. to_json
 * builds the whole text at once. to_slotted_json builds the same text with every byte array cut
 * out and listed as a slot, holding the bytes and the offset where they belong, and joined_json
 * puts them back. The tests compare both paths, vectors and optionals of records, and that a
 * record given up hands its byte buffers to the slots.
 */
#include "base/json/record_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vorn::json {
namespace {

using namespace std::string_literals;

// One member of each kind, in an order that is not the keys' sorted order.
struct Sample {
    std::string text;
    std::optional<std::string> maybe_text;
    std::uint64_t number = 0;
    std::optional<std::uint64_t> maybe_number;
    bool flag = false;
    std::vector<std::string> texts;
    std::string inner;
    std::vector<std::uint8_t> bytes;
};

// Only the byte_array call forwards sample, so the bytes can be moved out of a record given up and
// copied from one that is kept. Every other member is read as an lvalue. The empty callback for
// "none" writes {}.
template <class Fields, class Value>
    requires std::same_as<std::remove_cvref_t<Value>, Sample>
void write_fields(Fields& out, Value&& sample) {
    out.text("t", sample.text);
    out.optional_text("mt", sample.maybe_text);
    out.u64("n", sample.number);
    out.optional_u64("mn", sample.maybe_number);
    out.boolean("f", sample.flag);
    out.text_array("ts", sample.texts);
    out.object("o", [&](auto& inner) {
        inner.text("i", sample.inner);
        inner.object("none", [](auto&) {});
    });
    out.byte_array("b", std::forward<Value>(sample).bytes);
}

// A record with no members, written as {}.
struct Nothing {};

template <class Fields>
void write_fields(Fields&, const Nothing&) {}

// A record whose byte arrays are not last, two of them, around other members.
struct TwoArrays {
    std::vector<std::uint8_t> first;
    std::string middle;
    std::vector<std::uint8_t> second;
};

// Forwards the record for both byte arrays and reads middle in between, so slots must follow write
// order around ordinary members.
template <class Fields, class Value>
    requires std::same_as<std::remove_cvref_t<Value>, TwoArrays>
void write_fields(Fields& out, Value&& value) {
    out.byte_array("first", std::forward<Value>(value).first);
    out.text("middle", value.middle);
    out.byte_array("second", std::forward<Value>(value).second);
}

// Each byte is i * 7 truncated to eight bits, so values wrap; for example, i = 37 gives 259,
// stored as 3.
std::vector<std::uint8_t> counting(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>(i * 7);
    }
    return bytes;
}

TEST(RecordWriter, MembersInTheDescribedOrderWithTheProgramsEscapes) {
    const std::string empty_rest =
        R"("mt":null,"n":0,"mn":null,"f":false,"ts":[],"o":{"i":"","none":{}},"b":[]})";
    const struct {
        Sample sample;
        std::string json;
    } cases[] = {
        {{}, R"({"t":"",)" + empty_rest},
        {{.text = "say \"hi\" C:\\a"}, R"({"t":"say \"hi\" C:\\a",)" + empty_rest},
        {{.text = "\b\t\n\f\r"}, R"({"t":"\b\t\n\f\r",)" + empty_rest},
        {{.text = "\x01\x1f\x0b"s + "\0"s}, R"({"t":"\u0001\u001f\u000b\u0000",)" + empty_rest},
        {{.text = "a/b \x7f caf\xc3\xa9 \xff"},
         "{\"t\":\"a/b \x7f caf\xc3\xa9 \xff\"," + empty_rest},
        {{.maybe_text = "", .number = 18'446'744'073'709'551'615u, .maybe_number = 0},
         R"({"t":"","mt":"","n":18446744073709551615,"mn":0,"f":false,"ts":[],)"
         R"("o":{"i":"","none":{}},"b":[]})"},
        {{.maybe_text = "x\"", .maybe_number = 18'446'744'073'709'551'615u, .flag = true},
         R"({"t":"","mt":"x\"","n":0,"mn":18446744073709551615,"f":true,"ts":[],)"
         R"("o":{"i":"","none":{}},"b":[]})"},
        {{.texts = {"", "a\\", "\n"}, .inner = "\x02", .bytes = {0, 9, 10, 99, 100, 255}},
         R"({"t":"","mt":null,"n":0,"mn":null,"f":false,"ts":["","a\\","\n"],)"
         R"("o":{"i":"\u0002","none":{}},"b":[0,9,10,99,100,255]})"},
    };
    // Both routes must produce identical text for every case.
    for (const auto& c : cases) {
        EXPECT_EQ(to_json(c.sample), c.json);
        EXPECT_EQ(joined_json(to_slotted_json(c.sample)), c.json);
    }
}

// A vector gives a bracketed, comma-joined list of its records. An empty optional gives null and a
// full one gives its record unchanged, and a plain string gets the string escapes.
TEST(RecordWriter, ValuesAroundRecords) {
    const Sample one{.text = "1"};
    const Sample two{.text = "2", .bytes = {7}};
    const std::string one_json = to_json(one);
    const std::string two_json = to_json(two);
    ASSERT_TRUE(one_json.starts_with(R"({"t":"1",)"));
    ASSERT_TRUE(two_json.ends_with(R"("b":[7]})"));

    EXPECT_EQ(to_json(Nothing{}), "{}");
    EXPECT_EQ(to_json(std::vector<Nothing>{{}, {}}), "[{},{}]");
    EXPECT_EQ(to_json(std::vector<Sample>{}), "[]");
    EXPECT_EQ(to_json(std::vector<Sample>{one, two}), "[" + one_json + "," + two_json + "]");
    EXPECT_EQ(to_json(std::optional<Sample>()), "null");
    EXPECT_EQ(to_json(std::optional<Sample>(two)), two_json);
    EXPECT_EQ(to_json(std::string("a\"\x01/")), R"("a\"\u0001/")");
    EXPECT_EQ(to_json(std::vector<std::optional<Nothing>>{std::nullopt, Nothing{}}), "[null,{}]");
}

// The slotted form is the same text: the bytes stand apart at the offsets where their arrays
// belong, each array long or short, first, between other members, or last.
TEST(RecordWriter, ByteArraysInlineAndInSlotsGiveTheSameText) {
    // Arrays range from empty to 70000 bytes. The last case is an empty vector, which gives "[]"
    // and no slots.
    const std::vector<std::vector<TwoArrays>> cases = {
        {{{}, "", {}}},
        {{counting(1), "x", counting(5000)}},
        {{counting(70'000), "\"", counting(3)}, {{}, "", counting(300)}},
        {},
    };
    for (const auto& value : cases) {
        const std::string text = to_json(value);
        SlottedJson slotted = to_slotted_json(value);
        // Each record yields two slots in record order, so slot i belongs to record i / 2 and is
        // its first array when i is even.
        ASSERT_EQ(slotted.byte_arrays.size(), 2 * value.size());
        std::size_t previous = 0;
        std::size_t spelled_out = 0;
        for (std::size_t i = 0; i < slotted.byte_arrays.size(); ++i) {
            const ByteArraySlot& slot = slotted.byte_arrays[i];
            // Offsets never go backwards, which joining relies on to insert each array in turn.
            EXPECT_GE(slot.offset, previous);
            previous = slot.offset;
            EXPECT_EQ(slot.bytes, i % 2 == 0 ? value[i / 2].first : value[i / 2].second);
            spelled_out += byte_array_json_length(slot.bytes);
        }
        // The slotted text holds none of the arrays' spelling: its size plus
        // byte_array_json_length of each slot equals the full text's size.
        EXPECT_EQ(slotted.text.size() + spelled_out, text.size()) << "no array is in the text";
        EXPECT_EQ(joined_json(std::move(slotted)), text);
    }
}

// A record given up moves its byte arrays into the slots: 25 MiB is not copied on its way to an
// answer.
TEST(RecordWriter, ARecordGivenUpMovesItsBytes) {
    // The buffer addresses are taken before the move; equal addresses afterwards show the slots
    // took over the same buffers.
    TwoArrays value{counting(100'000), "m", counting(10)};
    const std::uint8_t* first = value.first.data();
    const std::uint8_t* second = value.second.data();
    const std::string text = to_json(value);
    SlottedJson slotted = to_slotted_json(std::move(value));
    ASSERT_EQ(slotted.byte_arrays.size(), 2u);
    EXPECT_EQ(slotted.byte_arrays[0].bytes.data(), first);
    EXPECT_EQ(slotted.byte_arrays[1].bytes.data(), second);
    // Each array's place is left empty right after its ':', which is where its slot offset points.
    EXPECT_EQ(slotted.text, R"({"first":,"middle":"m","second":})");
    EXPECT_EQ(joined_json(std::move(slotted)), text);
}

}  // namespace
}  // namespace vorn::json
