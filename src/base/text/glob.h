#pragma once
// Glob patterns over plain text, as labels and link-opener scopes use them.

#include <string_view>

namespace vorn::text {

// Whether all of `text` matches `pattern`: '*' matches any run of bytes (none included), '?'
// one byte, "[...]" one byte of the class (ranges "a-z"; '!' or '^' first negates; a ']' right
// after the opening bracket is a member). Every other byte matches itself.
bool glob_matches(std::string_view pattern, std::string_view text);

// A '[' must be closed; that is the only way a pattern can be malformed.
bool glob_is_valid(std::string_view pattern);

}  // namespace vorn::text
