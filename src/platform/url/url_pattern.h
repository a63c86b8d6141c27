#pragma once
// URL patterns (URL Pattern standard), as used by the command grants.

#include <memory>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "platform/url/url.h"

namespace vorn::url {

class UrlPattern {
public:
    // Matches every component of `input` (an absolute URL text) against the pattern.
    bool test(std::string_view input) const;
    bool test(const Url& input) const;
    const std::string& text() const;

    UrlPattern();
    ~UrlPattern();
    UrlPattern(const UrlPattern&);
    UrlPattern& operator=(const UrlPattern&);
    UrlPattern(UrlPattern&&) noexcept;
    UrlPattern& operator=(UrlPattern&&) noexcept;

    struct Impl;

private:
    friend Result<UrlPattern> parse_url_pattern(std::string_view text);
    std::unique_ptr<Impl> m_impl;
};

// Parses a constructor string such as "https://example.com/*". An empty or missing pathname,
// search or hash is widened to "*", and so is the pathname "/".
Result<UrlPattern> parse_url_pattern(std::string_view text);

}  // namespace vorn::url
