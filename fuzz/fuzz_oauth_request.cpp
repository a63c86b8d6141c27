// The callback receiver's reading of a request on any bytes (at most one read's worth).
//
// Checked: a target is given only when it is the callback path alone or followed by "?"; it is
// valid UTF-8 without white space; it is the second word of the first line, so the bytes before
// the first line feed hold it (as decoded text); and the rest of the request after that line
// feed never changes the outcome.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/text/utf8.h"
#include "oauth/callback_request.h"

namespace {

constexpr std::size_t READ_LIMIT = 16384;

void check(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > READ_LIMIT) {
        return 0;
    }
    const std::string_view request(reinterpret_cast<const char*>(data), size);
    const auto target = vorn::oauth::accepted_callback_target(request);

    const std::size_t feed = request.find('\n');
    if (feed != std::string_view::npos) {
        const auto first_line_only = vorn::oauth::accepted_callback_target(request.substr(0, feed));
        check(first_line_only == target);
    }
    if (!target) {
        return 0;
    }
    const std::string_view path = vorn::oauth::OAUTH_CALLBACK_PATH;
    check(target->starts_with(path));
    check(target->size() == path.size() || (*target)[path.size()] == '?');
    check(vorn::text::is_valid_utf8(*target));
    for (const char32_t c : vorn::text::decode_utf8_lossy(*target)) {
        check(!vorn::oauth::is_unicode_white_space(c));
    }
    const std::string line = vorn::text::utf8_lossy(request.substr(0, feed));
    check(line.find(*target) != std::string::npos);
    return 0;
}
