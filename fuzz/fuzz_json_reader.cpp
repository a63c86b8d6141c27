// The strict reader on any bytes, checked against itself: the tree reader and the checker give
// the same verdict, the checker that lets keys repeat differs from it only on repeated keys, and
// the byte-array codec agrees with the tree on every one of its paths.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/byte_array.h"
#include "base/json/reader.h"

namespace {

void check(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

// The bytes the tree holds when it is an array of integers 0..255.
bool tree_bytes(const vorn::json::Value& value, std::vector<std::uint8_t>& bytes) {
    const vorn::json::Array* array = value.as_array();
    if (!array) {
        return false;
    }
    for (const vorn::json::Value& item : *array) {
        const vorn::json::Number* number = item.as_number();
        if (!number || !number->u64 || *number->u64 > 255) {
            return false;
        }
        bytes.push_back(static_cast<std::uint8_t>(*number->u64));
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vorn::json;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto tree = parse_json(text);
    const auto end = skip_json_value(text, skip_json_whitespace(text, 0));
    check(tree.has_value() == (end.has_value() && skip_json_whitespace(text, *end) == size));
    const auto lenient =
        skip_json_value(text, skip_json_whitespace(text, 0), RepeatedKeys::allowed);
    if (end) {
        check(lenient.has_value() && *lenient == *end);
    } else if (lenient) {
        check(end.error().find("duplicate object key") != std::string::npos);
    }

    std::vector<std::uint8_t> expected;
    const bool is_byte_array = tree.has_value() && tree_bytes(*tree, expected);
    const detail::ByteArrayPath paths[] = {
        detail::ByteArrayPath::Careful, detail::ByteArrayPath::Portable,
        detail::ByteArrayPath::Sse2, detail::ByteArrayPath::Avx2, detail::ByteArrayPath::Avx512};
    std::string first_error;
    for (const detail::ByteArrayPath path : paths) {
        if (!detail::byte_array_path_available(path)) {
            continue;
        }
        const std::size_t start = skip_json_whitespace(text, 0);
        std::vector<std::uint8_t> bytes;
        const auto scanned = detail::scan_byte_array(text, start, &bytes, path);
        const bool whole = scanned.has_value() && skip_json_whitespace(text, *scanned) == size;
        check(whole == is_byte_array);
        if (whole) {
            check(bytes == expected);
            std::string again;
            detail::write_byte_array(again, bytes, path);
            const auto round = parse_json(again);
            std::vector<std::uint8_t> round_bytes;
            check(round.has_value() && tree_bytes(*round, round_bytes) && round_bytes == bytes);
        } else if (!scanned.has_value()) {
            check(bytes.empty());
            if (path == paths[0]) {
                first_error = scanned.error();
            } else {
                check(scanned.error() == first_error);
            }
        }
    }
    return 0;
}
