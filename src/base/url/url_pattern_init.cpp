// Component values: canonicalised as parts of a URL, and URLPatternInit dictionaries processed
// against their base URL.

#include <algorithm>

#include "base/url/unicode.h"
#include "base/url/url_pattern_internal.h"

namespace vorn::url::url_pattern_detail {

namespace {

// Components are canonicalised as parts of this special URL, so that a hostname is a domain
// (IDNA applies) and a pathname follows the special path rules.
Url dummy_url() {
    // The URL is parsed once. Each call returns a copy, so every canonicaliser writes components
    // into its own Url.
    static const Url dummy = *parse_url("https://dummy.invalid/");
    return dummy;
}

// An empty value stays empty. Otherwise the port is parsed into a blank Url. A value that yields
// no number, or the protocol's default port, gives an empty text. Otherwise std::to_string
// re-serialises the number: "443" with protocol "https" gives "", and "8080" gives "8080".
Result<std::string> canonicalize_port_for(std::string_view value,
                                          std::optional<std::string_view> protocol) {
    if (value.empty()) {
        return std::string();
    }
    Url dummy;
    if (!parse_url_component(value, dummy, UrlComponentState::port)) {
        return fail("invalid port in pattern");
    }
    const auto port = dummy.port();
    if (!port) {
        return std::string();
    }
    if (protocol && default_port(*protocol) == port) {
        return std::string();
    }
    return std::to_string(*port);
}

std::string escape_pattern_utf8(std::string_view text) {
    return encode_utf8(escape_pattern_string(decode_utf8_lossy(text)));
}

// For patterns, base URL values are escaped so their characters are taken literally, not as
// pattern syntax. URL inputs pass through unchanged.
std::string process_base_url_string(std::string_view input, InitType type) {
    if (type != InitType::pattern) {
        return std::string(input);
    }
    return escape_pattern_utf8(input);
}

// A leading '/' always counts as absolute. Patterns also accept "\/" (an escaped slash) and "{/"
// (a group opening with a slash). URL inputs accept neither.
bool is_absolute_pathname(std::string_view input, InitType type) {
    if (input.empty()) {
        return false;
    }
    if (input[0] == '/') {
        return true;
    }
    if (type == InitType::url) {
        return false;
    }
    if (input.size() < 2) {
        return false;
    }
    return (input[0] == '\\' || input[0] == '{') && input[1] == '/';
}

std::string serialized_port(const Url& url) {
    return url.port() ? std::to_string(*url.port()) : std::string();
}

}  // namespace

// Validates the scheme by parsing "<value>://dummy.invalid/". The result is the parser's scheme,
// so whatever normalisation parse_url applies to schemes carries over.
Result<std::string> canonicalize_protocol(std::string_view value) {
    if (value.empty()) {
        return std::string();
    }
    auto url = parse_url(std::string(value) + "://dummy.invalid/");
    if (!url) {
        return fail("invalid protocol in pattern");
    }
    return std::string(url->scheme());
}

Result<std::string> canonicalize_userinfo(std::string_view value) {
    return percent_encode(value, PercentEncodeSet::userinfo);
}

Result<std::string> canonicalize_hostname(std::string_view value) {
    if (value.empty()) {
        return std::string();
    }
    Url dummy = dummy_url();
    if (!parse_url_component(value, dummy, UrlComponentState::hostname)) {
        return fail("invalid hostname in pattern");
    }
    return std::string(dummy.host().value_or(""));
}

// Checks only the allowed characters (hex digits, '[', ']' and ':'), not the address structure,
// and lowercases hex letters. For example, "[::ABCD]" becomes "[::abcd]".
Result<std::string> canonicalize_ipv6_hostname(std::string_view value) {
    std::string out;
    for (char c : value) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex && c != '[' && c != ']' && c != ':') {
            return fail("invalid IPv6 hostname in pattern");
        }
        out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c);
    }
    return out;
}

Result<std::string> canonicalize_port(std::string_view value) {
    return canonicalize_port_for(value, std::nullopt);
}

// A relative value gets the prefix "/-", so the path-start parser sees an absolute path whose
// first segment is not a dot segment. The two added characters are then cut off. For example,
// "foo/bar" parses as "/-foo/bar" and returns "foo/bar".
Result<std::string> canonicalize_pathname(std::string_view value) {
    if (value.empty()) {
        return std::string();
    }
    const bool leading_slash = value.front() == '/';
    const std::string modified = leading_slash ? std::string(value) : "/-" + std::string(value);
    Url dummy = dummy_url();
    if (!parse_url_component(modified, dummy, UrlComponentState::path_start)) {
        return fail("invalid pathname in pattern");
    }
    std::string result(dummy.path());
    if (!leading_slash) {
        result.erase(0, std::min<std::size_t>(2, result.size()));
    }
    return result;
}

Result<std::string> canonicalize_opaque_pathname(std::string_view value) {
    if (value.empty()) {
        return std::string();
    }
    Url dummy = dummy_url();
    if (!parse_url_component(value, dummy, UrlComponentState::opaque_path)) {
        return fail("invalid pathname in pattern");
    }
    return std::string(dummy.path());
}

Result<std::string> canonicalize_search(std::string_view value) {
    if (value.empty()) {
        return std::string();
    }
    Url dummy = dummy_url();
    if (!parse_url_component(value, dummy, UrlComponentState::query)) {
        return fail("invalid search in pattern");
    }
    return std::string(dummy.query().value_or(""));
}

Result<std::string> canonicalize_hash(std::string_view value) {
    if (value.empty()) {
        return std::string();
    }
    Url dummy = dummy_url();
    if (!parse_url_component(value, dummy, UrlComponentState::fragment)) {
        return fail("invalid hash in pattern");
    }
    return std::string(dummy.fragment().value_or(""));
}

// `result` holds the starting values (empty texts for URL inputs, nothing for patterns).
Result<UrlPatternInit> process_init(const UrlPatternInit& init, InitType type,
                                    UrlPatternInit result) {
    // Pattern values are stored as given. URL values go through the canonicalisers and fail on
    // invalid input.
    const bool pattern = type == InitType::pattern;
    std::optional<Url> base;
    if (init.base_url) {
        auto parsed = parse_url(*init.base_url);
        if (!parsed) {
            return fail("invalid base URL");
        }
        base = std::move(*parsed);
        const bool has_protocol = init.protocol.has_value();
        const bool has_hostname = init.hostname.has_value();
        const bool has_port = init.port.has_value();
        const bool has_pathname = init.pathname.has_value();
        const bool has_search = init.search.has_value();
        if (!has_protocol) {
            result.protocol = process_base_url_string(base->scheme(), type);
        }
        if (!pattern && !has_protocol && !has_hostname && !has_port && !init.username) {
            result.username = process_base_url_string(base->username(), type);
        }
        if (!pattern && !has_protocol && !has_hostname && !has_port && !init.username &&
            !init.password) {
            result.password = process_base_url_string(base->password(), type);
        }
        if (!has_protocol && !has_hostname) {
            result.hostname = process_base_url_string(base->host().value_or(""), type);
        }
        if (!has_protocol && !has_hostname && !has_port) {
            result.port = serialized_port(*base);
        }
        if (!has_protocol && !has_hostname && !has_port && !has_pathname) {
            result.pathname = process_base_url_string(base->path(), type);
        }
        if (!has_protocol && !has_hostname && !has_port && !has_pathname && !has_search) {
            result.search = process_base_url_string(base->query().value_or(""), type);
        }
        if (!has_protocol && !has_hostname && !has_port && !has_pathname && !has_search &&
            !init.hash) {
            result.hash = process_base_url_string(base->fragment().value_or(""), type);
        }
    }
    if (init.protocol) {
        std::string value = *init.protocol;
        // One trailing ':' is dropped, so "https:" becomes "https".
        if (!value.empty() && value.back() == ':') {
            value.pop_back();
        }
        if (pattern) {
            result.protocol = value;
        } else {
            result.protocol = VORN_TRY(canonicalize_protocol(value));
        }
    }
    if (init.username) {
        if (pattern) {
            result.username = init.username;
        } else {
            result.username = *canonicalize_userinfo(*init.username);
        }
    }
    if (init.password) {
        if (pattern) {
            result.password = init.password;
        } else {
            result.password = *canonicalize_userinfo(*init.password);
        }
    }
    if (init.hostname) {
        if (pattern) {
            result.hostname = init.hostname;
        } else {
            result.hostname = VORN_TRY(canonicalize_hostname(*init.hostname));
        }
    }
    if (init.port) {
        if (pattern) {
            result.port = init.port;
        } else {
            // Uses whichever protocol is already in result, from the init or the base, so that
            // protocol's default port becomes an empty text.
            std::optional<std::string_view> protocol;
            if (result.protocol) {
                protocol = *result.protocol;
            }
            result.port = VORN_TRY(canonicalize_port_for(*init.port, protocol));
        }
    }
    if (init.pathname) {
        std::string pathname = *init.pathname;
        // A relative pathname is resolved against the base path's directory: base "/a/b" with "c"
        // gives "/a/c". A base path with no '/' leaves the value as is.
        if (base && !base->has_opaque_path() && !is_absolute_pathname(pathname, type)) {
            const std::string base_path = process_base_url_string(base->path(), type);
            const std::size_t slash = base_path.rfind('/');
            if (slash != std::string::npos) {
                pathname = base_path.substr(0, slash + 1) + pathname;
            }
        }
        if (pattern) {
            result.pathname = pathname;
        } else {
            // An empty or special protocol uses hierarchical path rules; any other protocol uses
            // the opaque-path rules.
            const std::string protocol = result.protocol.value_or("");
            result.pathname = VORN_TRY(protocol.empty() || is_special_scheme(protocol)
                                           ? canonicalize_pathname(pathname)
                                           : canonicalize_opaque_pathname(pathname));
        }
    }
    if (init.search) {
        std::string value = *init.search;
        // Only one leading '?' is removed; the same applies to '#' for the hash below.
        if (!value.empty() && value.front() == '?') {
            value.erase(0, 1);
        }
        if (pattern) {
            result.search = value;
        } else {
            result.search = VORN_TRY(canonicalize_search(value));
        }
    }
    if (init.hash) {
        std::string value = *init.hash;
        if (!value.empty() && value.front() == '#') {
            value.erase(0, 1);
        }
        if (pattern) {
            result.hash = value;
        } else {
            result.hash = VORN_TRY(canonicalize_hash(value));
        }
    }
    return result;
}

}  // namespace vorn::url::url_pattern_detail

namespace vorn::url {

using url_pattern_detail::Component;

// The hash case breaks to the final return, so every path through the switch returns a field.
std::optional<std::string>& UrlPatternInit::operator[](UrlPatternComponent component) {
    switch (component) {
        case Component::protocol:
            return protocol;
        case Component::username:
            return username;
        case Component::password:
            return password;
        case Component::hostname:
            return hostname;
        case Component::port:
            return port;
        case Component::pathname:
            return pathname;
        case Component::search:
            return search;
        case Component::hash:
            break;
    }
    return hash;
}

// Reuses the non-const overload; the result is returned as a const reference and nothing is
// modified.
const std::optional<std::string>& UrlPatternInit::operator[](UrlPatternComponent component) const {
    return const_cast<UrlPatternInit&>(*this)[component];
}

}  // namespace vorn::url
