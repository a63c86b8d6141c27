#pragma once
// WHATWG URL parsing and application/x-www-form-urlencoded decoding.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/result.h"

namespace vorn::url {

// A parsed, normalised URL. Accessors give the standard's components.
class Url {
public:
    Url() = default;
    const std::string& href() const { return m_href; }  // the serialisation
    std::string_view scheme() const;                     // without ':'
    std::string_view username() const;
    std::string_view password() const;
    std::optional<std::string_view> host() const;  // serialised host; nothing when null
    std::optional<std::uint16_t> port() const;     // nothing when default or absent
    std::string_view path() const;                  // serialised path
    std::optional<std::string_view> query() const;     // without '?'
    std::optional<std::string_view> fragment() const;  // without '#'
    std::string origin() const;  // "scheme://host[:port]" for special schemes, "null" otherwise

    friend Result<Url> parse_url(std::string_view input, const Url* base);

private:
    // Component fields; the parser fills them and the serialisation.
    std::string m_href;
    std::string m_scheme;
    std::string m_username;
    std::string m_password;
    std::optional<std::string> m_host;
    std::optional<std::uint16_t> m_port;
    std::string m_path;
    std::optional<std::string> m_query;
    std::optional<std::string> m_fragment;
};

// WHATWG "basic URL parser" with an optional base; the error names what failed.
Result<Url> parse_url(std::string_view input, const Url* base = nullptr);

// The application/x-www-form-urlencoded parser: name-value pairs in order.
std::vector<std::pair<std::string, std::string>> parse_form_pairs(std::string_view input);

}  // namespace vorn::url
