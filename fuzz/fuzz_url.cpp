// The URL parser, the form-urlencoded parser and URL patterns on any bytes. The first byte picks
// the mode; the rest is one text, or two texts split at the first line feed.
//
// Checked: a parsed URL's serialisation parses again to the same serialisation, relative parses
// against a base behave the same way, and a pattern that compiles answers test() with the same
// verdict for a text and for the URL parsed from it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/url/url.h"
#include "base/url/url_pattern.h"

namespace {

void check(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

void check_reparses(const vorn::url::Url& url) {
    auto again = vorn::url::parse_url(url.href());
    check(again.has_value());
    check(again->href() == url.href());
    check(again->origin() == url.origin());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vorn::url;
    if (size == 0) {
        return 0;
    }
    const std::uint8_t mode = data[0] % 4;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::size_t split = text.find('\n');
    const std::string_view first = text.substr(0, split);
    const std::string_view second =
        split == std::string_view::npos ? std::string_view() : text.substr(split + 1);

    switch (mode) {
        case 0: {
            auto url = parse_url(text);
            if (url) {
                check_reparses(*url);
            }
            break;
        }
        case 1: {
            auto base = parse_url(second);
            if (!base) {
                break;
            }
            auto url = parse_url(first, &*base);
            if (url) {
                check_reparses(*url);
            }
            break;
        }
        case 2: {
            for (const auto& [name, value] : parse_form_pairs(text)) {
                check(name.find('+') == std::string::npos ||
                      text.find("%2B") != std::string::npos ||
                      text.find("%2b") != std::string::npos);
                (void)value;
            }
            break;
        }
        case 3: {
            auto pattern = make_url_pattern(first);
            if (!pattern) {
                break;
            }
            const bool by_text = pattern->test(second);
            auto url = parse_url(second);
            check(by_text == (url && pattern->test(*url)));
            if (pattern->exec(second)) {
                check(by_text);
            }
            break;
        }
    }
    return 0;
}
