/*
 * Pulls the request target from the first line of a raw HTTP request read on the callback port. It
 * accepts the target only when it is the callback path, alone or followed by a query. Words are
 * split on the Unicode White_Space set, not just ASCII blanks.
 */
#include "oauth/callback_request.h"

#include "base/text/utf8.h"

namespace vorn::oauth {

bool is_unicode_white_space(char32_t c) {
    switch (c) {
        case U'\t':
        case U'\n':
        case U'\v':
        case U'\f':
        case U'\r':
        case U' ':
        case U'\u0085':
        case U'\u00A0':
        case U'\u1680':
        case U'\u2028':
        case U'\u2029':
        case U'\u202F':
        case U'\u205F':
        case U'\u3000':
            return true;
        default:
            // The range U+2000 to U+200A is checked as one span instead of case by case.
            return c >= U'\u2000' && c <= U'\u200A';
    }
}

std::optional<std::string> accepted_callback_target(std::string_view request) {
    const std::u32string text = text::decode_utf8_lossy(request);
    // An empty read decodes to empty text and has no first line.
    if (text.empty()) {
        return std::nullopt;
    }
    std::u32string_view line(text);
    if (const std::size_t feed = line.find(U'\n'); feed != std::u32string_view::npos) {
        line = line.substr(0, feed);
        if (!line.empty() && line.back() == U'\r') {
            line.remove_suffix(1);
        }
    }

    // The second word of the line.
    std::u32string_view words[2];
    std::size_t found = 0;
    std::size_t at = 0;
    // Stops after two words; a line holding only "GET" leaves found at 1 and gives nothing.
    while (found < 2) {
        while (at < line.size() && is_unicode_white_space(line[at])) {
            ++at;
        }
        if (at == line.size()) {
            break;
        }
        const std::size_t start = at;
        while (at < line.size() && !is_unicode_white_space(line[at])) {
            ++at;
        }
        words[found++] = line.substr(start, at - start);
    }
    if (found < 2) {
        return std::nullopt;
    }

    std::string target = text::encode_utf8(words[1]);
    const std::string_view path = OAUTH_CALLBACK_PATH;
    // The character after the path must be "?" or nothing, so "/oauth-callback?code=1" passes
    // while "/oauth-callback/" and "/oauth-callbackx" do not.
    if (target.starts_with(path) && (target.size() == path.size() || target[path.size()] == '?')) {
        return target;
    }
    return std::nullopt;
}

}  // namespace vorn::oauth
