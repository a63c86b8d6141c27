#pragma once
// Reading the browser's callback request: which target its first line asks for.

#include <optional>
#include <string>
#include <string_view>

namespace vorn::oauth {

// The path that the browser's redirect requests.
inline constexpr std::string_view OAUTH_CALLBACK_PATH = "/oauth-callback";

// The request target of the first line of `request` (the bytes of the one read) when it asks
// for the callback: exactly OAUTH_CALLBACK_PATH, or OAUTH_CALLBACK_PATH and "?" and anything.
// Nothing when there is no first line, no second word on it, or another target.
//
// The bytes are decoded as UTF-8 with U+FFFD for invalid sequences. The first line ends at the
// first line feed, which goes with one carriage return directly before it; without a line feed
// the whole text is the line. Words are separated by runs of Unicode White_Space; the first word
// is the method (anything), the second the target, the rest is not looked at.
std::optional<std::string> accepted_callback_target(std::string_view request);

// Whether `c` is a Unicode White_Space character.
bool is_unicode_white_space(char32_t c);

}  // namespace vorn::oauth
