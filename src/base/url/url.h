#pragma once
// WHATWG URL parsing and application/x-www-form-urlencoded decoding.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace vorn::url {

// The parser states from which a component can be parsed on its own (as URL setters do).
enum class UrlComponentState { hostname, port, path_start, opaque_path, query, fragment };

// A parsed, normalised URL. Accessors give the standard's components.
class Url {
  public:
    Url() = default;
    const std::string& href() const { return m_href; }  // the serialisation
    std::string_view scheme() const;                    // without ':'
    std::string_view username() const;
    std::string_view password() const;
    std::optional<std::string_view> host() const;      // serialised host; nothing when null
    std::optional<std::uint16_t> port() const;         // nothing when default or absent
    std::string_view path() const;                     // serialised path
    std::optional<std::string_view> query() const;     // without '?'
    std::optional<std::string_view> fragment() const;  // without '#'
    std::string origin() const;  // "scheme://host[:port]" for special schemes, "null" otherwise
    bool has_opaque_path() const { return m_opaque_path; }
    bool is_special() const;

    friend Result<Url> parse_url(std::string_view input, const Url* base);
    friend Result<void> parse_url_component(std::string_view input, Url& url,
                                            UrlComponentState state);
    friend class UrlParser;

  private:
    void serialize();

    // Component fields; the parser fills them and the serialisation.
    std::string m_href;
    std::string m_scheme;
    std::string m_username;
    std::string m_password;
    std::optional<std::string> m_host;
    std::optional<std::uint16_t> m_port;
    std::string m_path;                   // serialised; the opaque path itself when opaque
    std::vector<std::string> m_segments;  // the path's segments unless opaque
    bool m_opaque_path = false;
    std::optional<std::string> m_query;
    std::optional<std::string> m_fragment;
};

// WHATWG "basic URL parser" with an optional base; the error names what failed.
Result<Url> parse_url(std::string_view input, const Url* base = nullptr);

// The basic URL parser run on `url` from `state` with that state as the override, as the URL
// setters do. `path_start` and `opaque_path` start from an empty path, `query` and `fragment`
// from an empty one when there is none. On failure `url` may be partly changed.
Result<void> parse_url_component(std::string_view input, Url& url, UrlComponentState state);

// The application/x-www-form-urlencoded parser: name-value pairs in order.
std::vector<std::pair<std::string, std::string>> parse_form_pairs(std::string_view input);

bool is_special_scheme(std::string_view scheme);
std::optional<std::uint16_t> default_port(std::string_view scheme);

enum class PercentEncodeSet {
    c0_control,
    fragment,
    query,
    special_query,
    path,
    userinfo,
    component,
    form_urlencoded,
};

// UTF-8 percent-encodes every byte of `text` (UTF-8) that lies in `set`.
std::string percent_encode(std::string_view text, PercentEncodeSet set);
// Percent-decodes bytes; a '%' not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text);

}  // namespace vorn::url
