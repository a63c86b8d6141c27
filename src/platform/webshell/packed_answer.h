#pragma once
// Large answers whose long byte arrays travel as raw bytes. The page-side script rebuilds the
// value that JSON.parse gives for the original text.
//
// Body: one header line `{"marker":"<m>","text":<skeleton bytes>,"arrays":[<count>,...]}` and
// LF, the skeleton (the answer's text with the i-th packed array replaced by the JSON string
// "<m><i>"), then the arrays' bytes in order.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/webshell/command_call.h"

namespace vorn::webshell {

// Content type of a packed body; the page-side script unpacks bodies of this type only.
inline constexpr std::string_view PACKED_ANSWER_TYPE = "application/x-vorn-packed";
// Smaller answers, and shorter arrays, are not worth packing.
inline constexpr std::size_t MIN_PACKED_ANSWER_BYTES = 1024 * 1024;
inline constexpr std::size_t MIN_PACKED_ARRAY_ELEMENTS = 4096;

struct PackedAnswer {
    std::string head;                 // header line and skeleton
    std::vector<std::uint8_t> bytes;  // every packed array's bytes, in order
};

// Nothing when the answer is small, has no long byte array, or is not strict JSON: it then
// travels as it is. `marker` must not begin any string of the answer (a fresh random one does
// not); only letters, digits and '-' keep the header plain.
std::optional<PackedAnswer> pack_answer(std::string_view json_text, std::string_view marker);

// The packed form of an answer whose byte arrays were kept apart from its text
// (InvokeResponse::byte_arrays), built without spelling the long ones out: they travel as
// bytes, shorter ones are written into the text. Nothing, and `response` untouched, when the
// whole text would be small, no array is long, or the text holds the marker; otherwise the
// arrays' bytes have been moved out of `response`.
std::optional<PackedAnswer> pack_split_answer(InvokeResponse& response, std::string_view marker);

// "vorn-bytes-" + 32 random hex digits + "-".
std::string new_packing_marker();

}  // namespace vorn::webshell
