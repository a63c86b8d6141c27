// UrlPattern built from its compiled components, and its value semantics.

#include "base/url/unicode.h"
#include "base/url/url_pattern_internal.h"

namespace vorn::url {

using url_pattern_detail::ALL_COMPONENTS;
using url_pattern_detail::canonicalize_hash;
using url_pattern_detail::canonicalize_hostname;
using url_pattern_detail::canonicalize_ipv6_hostname;
using url_pattern_detail::canonicalize_opaque_pathname;
using url_pattern_detail::canonicalize_pathname;
using url_pattern_detail::canonicalize_port;
using url_pattern_detail::canonicalize_protocol;
using url_pattern_detail::canonicalize_search;
using url_pattern_detail::canonicalize_userinfo;
using url_pattern_detail::compile_component;
using url_pattern_detail::Component;
using url_pattern_detail::ComponentOptions;
using url_pattern_detail::DEFAULT_OPTIONS;
using url_pattern_detail::EncodingCallback;
using url_pattern_detail::HOSTNAME_OPTIONS;
using url_pattern_detail::index_of;
using url_pattern_detail::InitType;
using url_pattern_detail::matches_special_scheme;
using url_pattern_detail::PATHNAME_OPTIONS;
using url_pattern_detail::process_init;

namespace {

// Returns true when the hostname pattern opens an IPv6 literal: a leading '[', or '{' or '\\'
// followed by '['. For example "[::1]" and "{[" both qualify, while a one-character input such as
// "[" never does, because of the length check.
bool hostname_pattern_is_ipv6(std::string_view input) {
    if (input.size() < 2) {
        return false;
    }
    return input[0] == '[' || ((input[0] == '{' || input[0] == '\\') && input[1] == '[');
}

// Decodes lossily and re-encodes, so every init string reaches the pattern parser as the output of
// encode_utf8, whatever byte sequences the caller passed in.
std::string normalized_utf8(std::string_view text) {
    return encode_utf8(decode_utf8_lossy(text));
}

}  // namespace

UrlPattern::UrlPattern() = default;
UrlPattern::~UrlPattern() = default;
// Copies deep-copy the Impl, so a copy never shares compiled components with its source; copying a
// default-constructed pattern gives another empty one.
UrlPattern::UrlPattern(const UrlPattern& other)
    : m_impl(other.m_impl ? std::make_unique<Impl>(*other.m_impl) : nullptr) {}
UrlPattern& UrlPattern::operator=(const UrlPattern& other) {
    if (this != &other) {
        m_impl = other.m_impl ? std::make_unique<Impl>(*other.m_impl) : nullptr;
    }
    return *this;
}
UrlPattern::UrlPattern(UrlPattern&&) noexcept = default;
UrlPattern& UrlPattern::operator=(UrlPattern&&) noexcept = default;

// A default-constructed pattern has no Impl, so the accessors return a static empty string instead
// of dereferencing null.
const std::string& UrlPattern::text() const {
    static const std::string empty;
    return m_impl ? m_impl->text : empty;
}

const std::string& UrlPattern::component(UrlPatternComponent which) const {
    static const std::string empty;
    return m_impl ? m_impl->components[index_of(which)].pattern_string : empty;
}

Result<UrlPattern> make_url_pattern(const UrlPatternInit& init, UrlPatternOptions options) {
    UrlPatternInit normalized_init;
    for (Component component : ALL_COMPONENTS) {
        if (init[component]) {
            normalized_init[component] = normalized_utf8(*init[component]);
        }
    }
    if (init.base_url) {
        normalized_init.base_url = normalized_utf8(*init.base_url);
    }

    // Resolves the init against an empty base. Every component still left out afterwards becomes
    // "*", so the dereferences of values below cannot hit an empty optional.
    UrlPatternInit values =
        VORN_TRY(process_init(normalized_init, InitType::pattern, UrlPatternInit{}));
    for (Component component : ALL_COMPONENTS) {
        if (!values[component]) {
            values[component] = "*";
        }
    }
    // Drops a port pattern equal to the scheme's default. For example, protocol "https" with port
    // "443" becomes port "". The protocol text is compared literally, so "http{s}?" is not taken
    // as special here.
    if (is_special_scheme(*values.protocol)) {
        const auto port = default_port(*values.protocol);
        if (port && *values.port == std::to_string(*port)) {
            values.port = "";
        }
    }

    auto impl = std::make_unique<UrlPattern::Impl>();
    auto& slots = impl->components;
    // Compiles one component into its fixed slot. On failure VORN_TRY returns at once and the
    // partly filled Impl is discarded.
    const auto compile_into = [&](Component component, EncodingCallback callback,
                                  const ComponentOptions& component_options) -> Result<void> {
        slots[index_of(component)] =
            VORN_TRY(compile_component(*values[component], callback, component_options));
        return {};
    };
    // ignore_case reaches only pathname, search and hash. Protocol, username, password, hostname
    // and port always compile with their fixed options.
    ComponentOptions pathname_options = PATHNAME_OPTIONS;
    pathname_options.ignore_case = options.ignore_case;
    ComponentOptions other_options = DEFAULT_OPTIONS;
    other_options.ignore_case = options.ignore_case;

    VORN_TRY(compile_into(Component::protocol, canonicalize_protocol, DEFAULT_OPTIONS));
    VORN_TRY(compile_into(Component::username, canonicalize_userinfo, DEFAULT_OPTIONS));
    VORN_TRY(compile_into(Component::password, canonicalize_userinfo, DEFAULT_OPTIONS));
    VORN_TRY(compile_into(Component::hostname,
                          hostname_pattern_is_ipv6(*values.hostname) ? canonicalize_ipv6_hostname
                                                                     : canonicalize_hostname,
                          HOSTNAME_OPTIONS));
    VORN_TRY(compile_into(Component::port, canonicalize_port, DEFAULT_OPTIONS));
    // The pathname encoding depends on the compiled protocol, so protocol must be compiled first.
    // A protocol "*" matches "http", which selects the hierarchical pathname canonicaliser.
    if (matches_special_scheme(slots[index_of(Component::protocol)])) {
        VORN_TRY(compile_into(Component::pathname, canonicalize_pathname, pathname_options));
    } else {
        VORN_TRY(compile_into(Component::pathname, canonicalize_opaque_pathname, other_options));
    }
    VORN_TRY(compile_into(Component::search, canonicalize_search, other_options));
    VORN_TRY(compile_into(Component::hash, canonicalize_hash, other_options));

    UrlPattern pattern;
    pattern.m_impl = std::move(impl);
    return pattern;
}

Result<UrlPattern> make_url_pattern(std::string_view text, std::optional<std::string_view> base_url,
                                    UrlPatternOptions options) {
    UrlPatternInit init = VORN_TRY(parse_pattern_constructor_string(text));
    // Without a base, the constructor string must itself name a protocol, or nothing can resolve
    // the relative parts.
    if (!base_url && !init.protocol) {
        return fail("a relative URL pattern needs a base URL");
    }
    if (base_url) {
        init.base_url = std::string(*base_url);
    }
    UrlPattern pattern = VORN_TRY(make_url_pattern(init, options));
    // m_impl is non-null here because make_url_pattern succeeded; only the string constructors
    // record the original text.
    pattern.m_impl->text = std::string(text);
    return pattern;
}

Result<UrlPattern> parse_url_pattern(std::string_view text) {
    UrlPatternInit init = VORN_TRY(parse_pattern_constructor_string(text));
    if (!init.protocol) {
        return fail("a URL pattern needs a scheme");
    }
    if (!init.search || init.search->empty()) {
        init.search = "*";
    }
    if (!init.hash || init.hash->empty()) {
        init.hash = "*";
    }
    if (!init.pathname || init.pathname->empty() || *init.pathname == "/") {
        init.pathname = "*";
    }
    UrlPattern pattern = VORN_TRY(make_url_pattern(init, UrlPatternOptions{}));
    pattern.m_impl->text = std::string(text);
    return pattern;
}

}  // namespace vorn::url
