// Matching inputs against a UrlPattern: every component against its regular expression.

#include "base/url/unicode.h"
#include "base/url/url_pattern_internal.h"

namespace vorn::url {

using url_pattern_detail::ALL_COMPONENTS;
using url_pattern_detail::CompiledComponent;
using url_pattern_detail::Component;
using url_pattern_detail::index_of;
using url_pattern_detail::InitType;
using url_pattern_detail::process_init;

// Runs each component's regex on its value in component order and stops with nothing at the first
// component that does not match.
std::optional<UrlPatternResult> UrlPattern::Impl::match(
    const std::array<std::string, URL_PATTERN_COMPONENT_COUNT>& values) const {
    UrlPatternResult result;
    for (std::size_t i = 0; i < URL_PATTERN_COMPONENT_COUNT; ++i) {
        const CompiledComponent& component = components[i];
        auto groups = component.regex.exec(decode_utf8_lossy(values[i]));
        if (!groups) {
            return std::nullopt;
        }
        UrlPatternComponentResult& out = result.components[i];
        out.input = values[i];
        // Groups are paired with names by position. Groups beyond the last name are dropped, and a
        // group that did not participate gets an empty value.
        for (std::size_t g = 0; g < groups->size() && g < component.group_names.size(); ++g) {
            std::optional<std::string> value;
            if ((*groups)[g]) {
                value = encode_utf8(*(*groups)[g]);
            }
            out.groups.emplace_back(component.group_names[g], std::move(value));
        }
    }
    return result;
}

std::optional<UrlPatternResult> UrlPattern::Impl::match(const Url& url) const {
    // Builds the values in component order, protocol through hash. A missing host, port, query or
    // fragment becomes an empty text.
    return match({std::string(url.scheme()), std::string(url.username()),
                  std::string(url.password()), std::string(url.host().value_or("")),
                  url.port() ? std::to_string(*url.port()) : std::string(), std::string(url.path()),
                  std::string(url.query().value_or("")), std::string(url.fragment().value_or(""))});
}

bool UrlPattern::test(std::string_view input) const {
    return exec(input).has_value();
}

bool UrlPattern::test(const Url& input) const {
    // A pattern without an Impl matches nothing.
    return m_impl != nullptr && m_impl->match(input).has_value();
}

// An unparsable base or input gives no result, not an error.
std::optional<UrlPatternResult> UrlPattern::exec(std::string_view input,
                                                 std::optional<std::string_view> base_url) const {
    if (!m_impl) {
        return std::nullopt;
    }
    std::optional<Url> base;
    if (base_url) {
        auto parsed = parse_url(*base_url);
        if (!parsed) {
            return std::nullopt;
        }
        base = std::move(*parsed);
    }
    auto url = parse_url(input, base ? &*base : nullptr);
    if (!url) {
        return std::nullopt;
    }
    return m_impl->match(*url);
}

std::optional<UrlPatternResult> UrlPattern::exec(const UrlPatternInit& input) const {
    if (!m_impl) {
        return std::nullopt;
    }
    // Every component starts as an empty text, so components the input omits are matched as "".
    // The init is processed as a URL, so values are canonicalised before matching.
    UrlPatternInit start;
    for (Component component : ALL_COMPONENTS) {
        start[component] = "";
    }
    auto processed = process_init(input, InitType::url, std::move(start));
    if (!processed) {
        return std::nullopt;
    }
    std::array<std::string, URL_PATTERN_COMPONENT_COUNT> values;
    for (Component component : ALL_COMPONENTS) {
        values[index_of(component)] = (*processed)[component].value_or("");
    }
    return m_impl->match(values);
}

}  // namespace vorn::url
