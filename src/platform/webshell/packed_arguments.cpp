/*
 * Turns a packed arguments body back into a JSON payload. The header line is parsed first. The
 * skeleton length and the array counts must add up exactly to the body's size. Each array's bytes
 * are then copied out, the body is cut down to the skeleton in place, and it is returned with the
 * arrays beside it. Later, packed_array_of maps each "<marker><i>" string value found in the
 * skeleton back to the i-th array.
 */
#include "platform/webshell/packed_arguments.h"

#include <charconv>
#include <limits>
#include <memory>

#include "base/json/reader.h"

namespace vorn::webshell {
namespace {

Failure malformed(std::string_view reason) {
    return fail("the packed arguments cannot be read: " + std::string(reason));
}

// Only a non-empty marker of ASCII letters, digits and '-' passes, so the header's marker can be
// matched against string values byte for byte.
bool plain_marker(std::string_view marker) {
    if (marker.empty()) {
        return false;
    }
    for (const char c : marker) {
        const bool plain =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        if (!plain) {
            return false;
        }
    }
    return true;
}

// a + b, or nothing when it overflows.
std::optional<std::size_t> add(std::size_t a, std::uint64_t b) {
    // Compares against the room left below the maximum instead of computing a + b, which could
    // wrap; e.g. a = max - 2 and b = 5 gives nothing.
    if (b > std::numeric_limits<std::size_t>::max() - a) {
        return std::nullopt;
    }
    return a + static_cast<std::size_t>(b);
}

}  // namespace

Result<InvokePayload> unpack_arguments(std::string body) {
    const std::size_t newline = body.find('\n');
    if (newline == std::string::npos) {
        return malformed("no header line");
    }
    auto header = json::parse_json(std::string_view(body).substr(0, newline));
    if (!header) {
        return malformed("the header is not JSON: " + header.error());
    }
    const json::Object* fields = header->as_object();
    // Exactly three fields, so together with the three lookups below no other key is accepted.
    if (fields == nullptr || fields->size() != 3) {
        return malformed("the header must be an object of marker, text and arrays");
    }
    const json::Value* marker = header->find("marker");
    const json::Value* text = header->find("text");
    const json::Value* arrays = header->find("arrays");
    if (marker == nullptr || marker->as_string() == nullptr ||
        !plain_marker(*marker->as_string())) {
        return malformed("the marker must be a text of letters, digits and '-'");
    }
    if (text == nullptr || text->as_number() == nullptr || !text->as_number()->u64) {
        return malformed("the text length must be an unsigned integer");
    }
    if (arrays == nullptr || arrays->as_array() == nullptr) {
        return malformed("the array lengths must be an array");
    }
    // Running end of the body: the skeleton's start plus its length, then each array count in
    // turn. E.g. a newline at 20, text 100 and arrays [4096, 10] give 21 + 100 + 4096 + 10 = 4227,
    // which must equal body.size().
    std::optional<std::size_t> end = add(newline + 1, *text->as_number()->u64);
    const std::size_t skeleton_begin = newline + 1;
    const std::size_t skeleton_end = end.value_or(0);
    std::vector<std::uint64_t> counts;
    for (const json::Value& count : *arrays->as_array()) {
        // An overflow in an earlier sum is caught here, at the next count, and after the loop for
        // the last one.
        if (count.as_number() == nullptr || !count.as_number()->u64 || !end) {
            return malformed("every array length must be an unsigned integer");
        }
        counts.push_back(*count.as_number()->u64);
        end = add(*end, counts.back());
    }
    if (!end || *end != body.size()) {
        return malformed("the lengths do not add up to the body's size");
    }

    auto packed = std::make_shared<PackedArrays>();
    packed->marker = *marker->as_string();
    packed->arrays.reserve(counts.size());
    std::size_t offset = skeleton_end;
    // The bounds were checked above: the counts sum to exactly the bytes after the skeleton, so
    // every slice lies inside the body.
    for (const std::uint64_t count : counts) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(body.data()) + offset;
        packed->arrays.emplace_back(bytes, bytes + count);
        offset += static_cast<std::size_t>(count);
    }
    // The tail is cut before the head is erased, so the erase shifts only the skeleton's bytes and
    // not the arrays'.
    body.resize(skeleton_end);
    body.erase(0, skeleton_begin);
    InvokePayload payload;
    payload.kind = InvokePayload::Kind::Json;
    payload.body = std::move(body);
    // Asks to release the capacity that held the header and the arrays.
    payload.body.shrink_to_fit();
    payload.packed = std::move(packed);
    return payload;
}

const std::vector<std::uint8_t>* packed_array_of(const PackedArrays& packed, std::string_view raw) {
    // Only a quoted string can be a marker; numbers, objects and other values are never arrays.
    if (raw.empty() || raw.front() != '"') {
        return nullptr;
    }
    std::string value;
    if (!json::read_json_string(raw, 0, value) || !value.starts_with(packed.marker)) {
        return nullptr;
    }
    const std::string_view index = std::string_view(value).substr(packed.marker.size());
    // Leading zeros are refused, so each array has one spelling: "<m>01" is not taken for index 1,
    // while "<m>0" is.
    if (index.empty() || (index.size() > 1 && index.front() == '0')) {
        return nullptr;
    }
    std::size_t number = 0;
    // The end check refuses trailing characters such as "<m>1x", and out-of-range values fail in
    // from_chars.
    const auto [end, error] = std::from_chars(index.data(), index.data() + index.size(), number);
    if (error != std::errc() || end != index.data() + index.size() ||
        number >= packed.arrays.size()) {
        return nullptr;
    }
    return &packed.arrays[number];
}

}  // namespace vorn::webshell
