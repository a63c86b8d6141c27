#pragma once
// URL patterns (URL Pattern standard), as used by the command grants.

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "base/url/url.h"

namespace vorn::url {

enum class UrlPatternComponent : std::size_t {
    protocol,
    username,
    password,
    hostname,
    port,
    pathname,
    search,
    hash,
};
inline constexpr std::size_t URL_PATTERN_COMPONENT_COUNT = 8;

// The URLPatternInit dictionary: a component that is left out is nothing.
struct UrlPatternInit {
    std::optional<std::string> protocol;
    std::optional<std::string> username;
    std::optional<std::string> password;
    std::optional<std::string> hostname;
    std::optional<std::string> port;
    std::optional<std::string> pathname;
    std::optional<std::string> search;
    std::optional<std::string> hash;
    std::optional<std::string> base_url;

    std::optional<std::string>& operator[](UrlPatternComponent component);
    const std::optional<std::string>& operator[](UrlPatternComponent component) const;
};

struct UrlPatternOptions {
    bool ignore_case = false;
};

struct UrlPatternComponentResult {
    std::string input;
    // Group names in pattern order; nothing for a group that took no part in the match.
    std::vector<std::pair<std::string, std::optional<std::string>>> groups;
};

struct UrlPatternResult {
    std::array<UrlPatternComponentResult, URL_PATTERN_COMPONENT_COUNT> components;
    const UrlPatternComponentResult& operator[](UrlPatternComponent component) const {
        return components[static_cast<std::size_t>(component)];
    }
};

// A default-constructed pattern matches nothing.
class UrlPattern {
  public:
    // Matches every component of `input` (an absolute URL text) against the pattern.
    bool test(std::string_view input) const;
    bool test(const Url& input) const;
    const std::string& text() const;

    // The normalised pattern string of one component ("*" for a wildcard).
    const std::string& component(UrlPatternComponent which) const;

    // The standard's exec(): nothing when an input does not parse or does not match.
    std::optional<UrlPatternResult> exec(std::string_view input,
                                         std::optional<std::string_view> base_url = {}) const;
    std::optional<UrlPatternResult> exec(const UrlPatternInit& input) const;

    UrlPattern();
    ~UrlPattern();
    UrlPattern(const UrlPattern&);
    UrlPattern& operator=(const UrlPattern&);
    UrlPattern(UrlPattern&&) noexcept;
    UrlPattern& operator=(UrlPattern&&) noexcept;

    struct Impl;

  private:
    friend Result<UrlPattern> parse_url_pattern(std::string_view text);
    friend Result<UrlPattern> make_url_pattern(const UrlPatternInit& init,
                                               UrlPatternOptions options);
    friend Result<UrlPattern> make_url_pattern(std::string_view text,
                                               std::optional<std::string_view> base_url,
                                               UrlPatternOptions options);
    std::unique_ptr<Impl> m_impl;
};

// Parses a constructor string such as "https://example.com/*". An empty or missing pathname,
// search or hash is widened to "*", and so is the pathname "/".
Result<UrlPattern> parse_url_pattern(std::string_view text);

// The standard's constructor, without the widening above: components left out are "*".
Result<UrlPattern> make_url_pattern(const UrlPatternInit& init, UrlPatternOptions options = {});
// `new URLPattern(text, base_url, options)`: a text without a scheme needs a base URL.
Result<UrlPattern> make_url_pattern(std::string_view text,
                                    std::optional<std::string_view> base_url = {},
                                    UrlPatternOptions options = {});

// The constructor-string parser alone: the components that `text` names, as written.
Result<UrlPatternInit> parse_pattern_constructor_string(std::string_view text);

}  // namespace vorn::url
