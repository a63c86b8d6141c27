#pragma once
// UTF-8 encoding and the one lossy decoding rule used for every outside text: each maximal
// invalid subsequence becomes one U+FFFD, as the Encoding Standard decodes.

#include <string>
#include <string_view>

namespace vorn::text {

inline constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;

// Appends the UTF-8 bytes of `code_point`, which must be a scalar value.
void append_utf8(std::string& out, char32_t code_point);
std::string encode_utf8(std::u32string_view text);

// The code points of `bytes`; a leading byte order mark is kept.
std::u32string decode_utf8_lossy(std::string_view bytes);

// `bytes` as valid UTF-8: unchanged when it is valid already.
std::string utf8_lossy(std::string_view bytes);
// The same, appended to `out`.
void append_utf8_lossy(std::string& out, std::string_view bytes);

bool is_valid_utf8(std::string_view bytes);

}  // namespace vorn::text
