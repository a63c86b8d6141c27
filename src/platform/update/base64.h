#pragma once
// Standard base64 (RFC 4648, section 4), as minisign's files and their transport use it.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace vorn::update {

// The bytes of `text`: the standard alphabet, with or without the closing '=' padding. Nothing
// when any other character (white space included) appears, the length cannot be base64, or the
// unused bits of the last character are not zero.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text);

}  // namespace vorn::update
