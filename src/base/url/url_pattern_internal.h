#pragma once
// Inside UrlPattern: what its files share.
//   url_pattern_tokenizer.cpp           pattern strings and constructor strings to tokens
//   url_pattern_component.cpp           a component's pattern string to its regular expression
//   url_pattern_constructor_string.cpp  a constructor string to the components it names
//   url_pattern_init.cpp                component values canonicalised, URLPatternInit processed
//   url_pattern.cpp                     a UrlPattern built from its compiled components
//   url_pattern_match.cpp               inputs matched against those components

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/url/pattern_regex.h"
#include "base/url/url.h"
#include "base/url/url_pattern.h"

namespace vorn::url {

namespace url_pattern_detail {

using Component = UrlPatternComponent;

inline constexpr std::array<Component, URL_PATTERN_COMPONENT_COUNT> ALL_COMPONENTS = {
    Component::protocol, Component::username, Component::password, Component::hostname,
    Component::port,     Component::pathname, Component::search,   Component::hash,
};

inline std::size_t index_of(Component component) {
    return static_cast<std::size_t>(component);
}

// ---- tokenizer --------------------------------------------------------------------------------

enum class TokenType {
    open,
    close,
    regexp,
    name,
    character,
    escaped_character,
    other_modifier,
    asterisk,
    end,
    invalid_character,
};

struct Token {
    TokenType type = TokenType::end;
    std::size_t index = 0;
    std::u32string value;
};

bool is_valid_name_code_point(char32_t c, bool first);

// A strict tokenizer fails on what it cannot read; a lenient one keeps it as an
// invalid_character token. The last token is always an end token.
Result<std::vector<Token>> tokenize(std::u32string_view input, bool strict);

// ---- components -------------------------------------------------------------------------------

struct ComponentOptions {
    std::u32string delimiter;
    std::u32string prefix;
    bool ignore_case = false;
};

inline const ComponentOptions DEFAULT_OPTIONS{};
inline const ComponentOptions HOSTNAME_OPTIONS{U".", U"", false};
inline const ComponentOptions PATHNAME_OPTIONS{U"/", U"/", false};

// Canonicalises the fixed text of a component's pattern.
using EncodingCallback = Result<std::string> (*)(std::string_view);

struct CompiledComponent {
    std::string pattern_string;
    PatternRegex regex;
    std::vector<std::string> group_names;
};

// A component's pattern string to its regular expression, group names and normalised pattern
// string.
Result<CompiledComponent> compile_component(std::string_view input, EncodingCallback callback,
                                            const ComponentOptions& options);
// Whether the protocol component matches one of the special schemes.
bool matches_special_scheme(const CompiledComponent& protocol);

std::u32string escape_pattern_string(std::u32string_view input);

// ---- component values -------------------------------------------------------------------------

Result<std::string> canonicalize_protocol(std::string_view value);
Result<std::string> canonicalize_userinfo(std::string_view value);
Result<std::string> canonicalize_hostname(std::string_view value);
Result<std::string> canonicalize_ipv6_hostname(std::string_view value);
Result<std::string> canonicalize_port(std::string_view value);
Result<std::string> canonicalize_pathname(std::string_view value);
Result<std::string> canonicalize_opaque_pathname(std::string_view value);
Result<std::string> canonicalize_search(std::string_view value);
Result<std::string> canonicalize_hash(std::string_view value);

enum class InitType { pattern, url };

// `result` holds the starting values (empty texts for URL inputs, nothing for patterns).
Result<UrlPatternInit> process_init(const UrlPatternInit& init, InitType type,
                                    UrlPatternInit result);

}  // namespace url_pattern_detail

struct UrlPattern::Impl {
    std::string text;
    std::array<url_pattern_detail::CompiledComponent, URL_PATTERN_COMPONENT_COUNT> components;

    // Nothing when a component does not match.
    std::optional<UrlPatternResult> match(
        const std::array<std::string, URL_PATTERN_COMPONENT_COUNT>& values) const;
    std::optional<UrlPatternResult> match(const Url& url) const;
};

}  // namespace vorn::url
