#pragma once
// Call arguments whose long byte arrays the page-side script sent as raw bytes, the mirror of
// packed answers (packed_answer.h).
//
// Body: one header line `{"marker":"<m>","text":<skeleton bytes>,"arrays":[<count>,...]}` and
// LF, the skeleton (the arguments' JSON text with the i-th packed array replaced by the JSON
// string "<m><i>"), then the arrays' bytes in order.

#include <string>

#include "base/result.h"
#include "platform/webshell/command_call.h"

namespace vorn::webshell {

// The arguments that a packed body stands for: the skeleton as the JSON text, the arrays
// beside it. The error says what is wrong with the body.
Result<InvokePayload> unpack_arguments(std::string body);

// The array that a JSON string value of the arguments stands for: `raw` is the value's text as
// it stands in the body (quotes and escapes included). Null when it is no marker of `packed`.
const std::vector<std::uint8_t>* packed_array_of(const PackedArrays& packed, std::string_view raw);

}  // namespace vorn::webshell
