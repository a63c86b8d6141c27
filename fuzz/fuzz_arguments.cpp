// ArgumentObject on any body, checked against the strict tree reader: the same bodies are
// accepted, and every lookup gives what the tree holds under that key.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/arguments.h"
#include "base/json/reader.h"

namespace {

// A failed check traps, which the fuzzing engine records as a crash along with the input.
void check(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

// For one key, each ArgumentObject accessor must succeed exactly when the tree's value has that
// shape, and must return the same value.
void check_key(const vorn::json::ArgumentObject& args, std::string_view body,
               const vorn::json::Value& tree, std::string_view key) {
    const vorn::json::Value* value = tree.find(key);
    check(args.raw(body, key).has_value() == (value != nullptr));

    // text succeeds only for a string value and must equal the tree's decoded string.
    const auto text = args.text(body, key);
    const std::string* string = value ? value->as_string() : nullptr;
    check(text.has_value() == (string != nullptr));
    if (string) {
        check(*text == *string);
    }

    // u64 succeeds only where the tree's number has an unsigned 64-bit form.
    const auto number = args.u64(body, key);
    const vorn::json::Number* tree_number = value ? value->as_number() : nullptr;
    const bool is_u64 = tree_number && tree_number->u64.has_value();
    check(number.has_value() == is_u64);
    if (is_u64) {
        check(*number == *tree_number->u64);
    }

    const auto bytes = args.bytes(body, key);
    std::vector<std::uint8_t> expected;
    // bytes expects an array whose items are all integers 0..255. An empty array gives empty
    // bytes, and any other item makes the expected result a failure.
    bool is_bytes = value && value->as_array();
    if (is_bytes) {
        for (const vorn::json::Value& item : *value->as_array()) {
            const vorn::json::Number* n = item.as_number();
            if (!n || !n->u64 || *n->u64 > 255) {
                is_bytes = false;
                break;
            }
            expected.push_back(static_cast<std::uint8_t>(*n->u64));
        }
    }
    check(bytes.has_value() == is_bytes);
    if (is_bytes) {
        check(*bytes == expected);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    const auto args = vorn::json::ArgumentObject::parse(body);
    const auto tree = vorn::json::parse_json(body);
    // ArgumentObject accepts a body exactly when the tree reader accepts it and its top level is
    // an object.
    check(args.has_value() == (tree.has_value() && tree->as_object() != nullptr));
    if (!args.has_value()) {
        // A rejection must carry a message.
        check(!args.error().empty());
        return 0;
    }
    for (const vorn::json::Member& member : *tree->as_object()) {
        check_key(*args, body, *tree, member.key);
    }
    // The fixed keys also test lookups the body may not hold, the empty key among them; where a
    // key is absent from the tree, every accessor must fail.
    for (const std::string_view key : {"data", "relativePath", "expectedModifiedMs", "url", ""}) {
        check_key(*args, body, *tree, key);
    }
    return 0;
}
