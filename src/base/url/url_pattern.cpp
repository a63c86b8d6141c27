#include "base/url/url_pattern.h"

#include <algorithm>

#include "base/url/pattern_regex.h"
#include "base/url/unicode.h"

namespace vorn::url {

namespace {

using Component = UrlPatternComponent;

constexpr std::array<Component, URL_PATTERN_COMPONENT_COUNT> ALL_COMPONENTS = {
    Component::protocol, Component::username, Component::password, Component::hostname,
    Component::port,     Component::pathname, Component::search,   Component::hash,
};

std::size_t index_of(Component component) {
    return static_cast<std::size_t>(component);
}

bool is_ascii_digit(char32_t c) {
    return c >= '0' && c <= '9';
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

bool is_valid_name_code_point(char32_t c, bool first) {
    if (c == '$' || c == '_') {
        return true;
    }
    if (first) {
        return is_id_start(c);
    }
    return c == 0x200C || c == 0x200D || is_id_continue(c);
}

class Tokenizer {
  public:
    Tokenizer(std::u32string_view input, bool strict) : m_input(input), m_strict(strict) {}

    Result<std::vector<Token>> run() {
        while (m_index < m_input.size()) {
            seek_and_get_next(m_index);
            const char32_t c = m_code_point;
            if (c == '*') {
                add_default(TokenType::asterisk);
            } else if (c == '+' || c == '?') {
                add_default(TokenType::other_modifier);
            } else if (c == '\\') {
                if (m_index == m_input.size() - 1) {
                    if (!error(m_next, m_index)) {
                        return fail("invalid pattern: trailing \\");
                    }
                    continue;
                }
                const std::size_t escaped_index = m_next;
                get_next();
                add_with_length(TokenType::escaped_character, m_next, escaped_index);
            } else if (c == '{') {
                add_default(TokenType::open);
            } else if (c == '}') {
                add_default(TokenType::close);
            } else if (c == ':') {
                std::size_t position = m_next;
                const std::size_t start = position;
                while (position < m_input.size()) {
                    seek_and_get_next(position);
                    if (!is_valid_name_code_point(m_code_point, position == start)) {
                        break;
                    }
                    position = m_next;
                }
                if (position <= start) {
                    if (!error(start, m_index)) {
                        return fail("invalid pattern: missing group name");
                    }
                    continue;
                }
                add_with_length(TokenType::name, position, start);
            } else if (c == '(') {
                VORN_TRY(regexp_token());
            } else {
                add_default(TokenType::character);
            }
        }
        add_with_length(TokenType::end, m_index, m_index);
        return std::move(m_tokens);
    }

  private:
    void seek_and_get_next(std::size_t index) {
        m_next = index;
        get_next();
    }
    void get_next() {
        m_code_point = m_input[m_next];
        ++m_next;
    }
    void add(TokenType type, std::size_t next, std::size_t value_position, std::size_t length) {
        m_tokens.push_back({type, m_index, std::u32string(m_input.substr(value_position, length))});
        m_index = next;
    }
    void add_with_length(TokenType type, std::size_t next, std::size_t value_position) {
        add(type, next, value_position, next - value_position);
    }
    void add_default(TokenType type) { add_with_length(type, m_next, m_index); }
    // A strict tokenizer fails; a lenient one keeps the text as an invalid-char token.
    bool error(std::size_t next, std::size_t value_position) {
        if (m_strict) {
            return false;
        }
        add_with_length(TokenType::invalid_character, next, value_position);
        return true;
    }

    Result<void> regexp_token() {
        const Failure invalid = fail("invalid pattern: bad regular expression group");
        std::size_t depth = 1;
        std::size_t position = m_next;
        const std::size_t start = position;
        bool failed = false;
        while (position < m_input.size()) {
            seek_and_get_next(position);
            if (m_code_point >= 0x80 || (position == start && m_code_point == '?')) {
                failed = true;
                break;
            }
            if (m_code_point == '\\') {
                if (position == m_input.size() - 1) {
                    failed = true;
                    break;
                }
                get_next();
                if (m_code_point >= 0x80) {
                    failed = true;
                    break;
                }
                position = m_next;
                continue;
            }
            if (m_code_point == ')') {
                if (--depth == 0) {
                    position = m_next;
                    break;
                }
            } else if (m_code_point == '(') {
                ++depth;
                if (position == m_input.size() - 1) {
                    failed = true;
                    break;
                }
                const std::size_t temporary = m_next;
                get_next();
                if (m_code_point != '?') {
                    failed = true;
                    break;
                }
                m_next = temporary;
            }
            position = m_next;
        }
        if (!failed && (depth != 0 || position - start - 1 == 0)) {
            failed = true;
        }
        if (failed) {
            if (!error(start, m_index)) {
                return invalid;
            }
            return {};
        }
        add(TokenType::regexp, position, start, position - start - 1);
        return {};
    }

    std::u32string_view m_input;
    bool m_strict;
    std::vector<Token> m_tokens;
    std::size_t m_index = 0;
    std::size_t m_next = 0;
    char32_t m_code_point = 0;
};

Result<std::vector<Token>> tokenize(std::u32string_view input, bool strict) {
    return Tokenizer(input, strict).run();
}

// ---- pattern strings --------------------------------------------------------------------------

enum class PartType { fixed_text, regexp, segment_wildcard, full_wildcard };
enum class Modifier { none, optional, zero_or_more, one_or_more };

struct Part {
    PartType type = PartType::fixed_text;
    std::u32string value;
    Modifier modifier = Modifier::none;
    std::u32string name;
    std::u32string prefix;
    std::u32string suffix;
};

struct ComponentOptions {
    std::u32string delimiter;
    std::u32string prefix;
    bool ignore_case = false;
};

const ComponentOptions DEFAULT_OPTIONS{};
const ComponentOptions HOSTNAME_OPTIONS{U".", U"", false};
const ComponentOptions PATHNAME_OPTIONS{U"/", U"/", false};

constexpr std::u32string_view FULL_WILDCARD = U".*";

using EncodingCallback = Result<std::string> (*)(std::string_view);

std::u32string escape_regexp_string(std::u32string_view input) {
    std::u32string out;
    for (char32_t c : input) {
        if (std::u32string_view(U".+*?^${}()[]|/\\").find(c) != std::u32string_view::npos) {
            out.push_back('\\');
        }
        out.push_back(c);
    }
    return out;
}

std::u32string escape_pattern_string(std::u32string_view input) {
    std::u32string out;
    for (char32_t c : input) {
        if (std::u32string_view(U"+*?:{}()\\").find(c) != std::u32string_view::npos) {
            out.push_back('\\');
        }
        out.push_back(c);
    }
    return out;
}

std::u32string segment_wildcard_regexp(const ComponentOptions& options) {
    return U"[^" + escape_regexp_string(options.delimiter) + U"]+?";
}

std::u32string_view modifier_string(Modifier modifier) {
    switch (modifier) {
        case Modifier::optional:
            return U"?";
        case Modifier::zero_or_more:
            return U"*";
        case Modifier::one_or_more:
            return U"+";
        case Modifier::none:
            break;
    }
    return U"";
}

Result<std::u32string> encode(EncodingCallback callback, std::u32string_view text) {
    return decode_utf8_lossy(VORN_TRY(callback(encode_utf8(text))));
}

class PatternParser {
  public:
    PatternParser(std::vector<Token> tokens, const ComponentOptions& options,
                  EncodingCallback callback)
        : m_tokens(std::move(tokens)),
          m_options(options),
          m_callback(callback),
          m_segment_wildcard(segment_wildcard_regexp(options)) {}

    Result<std::vector<Part>> run() {
        while (m_index < m_tokens.size()) {
            const Token* character = try_consume(TokenType::character);
            const Token* name = try_consume(TokenType::name);
            const Token* regexp_or_wildcard = try_consume_regexp_or_wildcard(name);
            if (name != nullptr || regexp_or_wildcard != nullptr) {
                std::u32string prefix = character != nullptr ? character->value : U"";
                if (!prefix.empty() && prefix != m_options.prefix) {
                    m_pending += prefix;
                    prefix.clear();
                }
                VORN_TRY(flush_pending());
                const Token* modifier = try_consume_modifier();
                VORN_TRY(add_part(prefix, name, regexp_or_wildcard, U"", modifier));
                continue;
            }
            const Token* fixed = character;
            if (fixed == nullptr) {
                fixed = try_consume(TokenType::escaped_character);
            }
            if (fixed != nullptr) {
                m_pending += fixed->value;
                continue;
            }
            if (try_consume(TokenType::open) != nullptr) {
                const std::u32string prefix = consume_text();
                const Token* group_name = try_consume(TokenType::name);
                const Token* group_regexp = try_consume_regexp_or_wildcard(group_name);
                const std::u32string suffix = consume_text();
                if (try_consume(TokenType::close) == nullptr) {
                    return fail("invalid pattern: unclosed '{'");
                }
                const Token* modifier = try_consume_modifier();
                VORN_TRY(add_part(prefix, group_name, group_regexp, suffix, modifier));
                continue;
            }
            VORN_TRY(flush_pending());
            if (try_consume(TokenType::end) == nullptr) {
                return fail("invalid pattern: unexpected '" + encode_utf8(m_tokens[m_index].value) +
                            "'");
            }
        }
        return std::move(m_parts);
    }

  private:
    const Token* try_consume(TokenType type) {
        if (m_index >= m_tokens.size() || m_tokens[m_index].type != type) {
            return nullptr;
        }
        return &m_tokens[m_index++];
    }
    const Token* try_consume_modifier() {
        const Token* token = try_consume(TokenType::other_modifier);
        return token != nullptr ? token : try_consume(TokenType::asterisk);
    }
    const Token* try_consume_regexp_or_wildcard(const Token* name) {
        const Token* token = try_consume(TokenType::regexp);
        if (name == nullptr && token == nullptr) {
            token = try_consume(TokenType::asterisk);
        }
        return token;
    }
    std::u32string consume_text() {
        std::u32string text;
        while (true) {
            const Token* token = try_consume(TokenType::character);
            if (token == nullptr) {
                token = try_consume(TokenType::escaped_character);
            }
            if (token == nullptr) {
                return text;
            }
            text += token->value;
        }
    }

    Result<void> flush_pending() {
        if (m_pending.empty()) {
            return {};
        }
        std::u32string encoded = VORN_TRY(encode(m_callback, m_pending));
        m_pending.clear();
        if (encoded.empty()) {
            return {};
        }
        Part part;
        part.type = PartType::fixed_text;
        part.value = std::move(encoded);
        m_parts.push_back(std::move(part));
        return {};
    }

    Result<void> add_part(const std::u32string& prefix, const Token* name_token,
                          const Token* regexp_or_wildcard, const std::u32string& suffix,
                          const Token* modifier_token) {
        Modifier modifier = Modifier::none;
        if (modifier_token != nullptr) {
            const std::u32string& value = modifier_token->value;
            modifier = value == U"?"   ? Modifier::optional
                       : value == U"*" ? Modifier::zero_or_more
                                       : Modifier::one_or_more;
        }
        if (name_token == nullptr && regexp_or_wildcard == nullptr && modifier == Modifier::none) {
            m_pending += prefix;
            return {};
        }
        VORN_TRY(flush_pending());
        if (name_token == nullptr && regexp_or_wildcard == nullptr) {
            if (prefix.empty()) {
                return {};
            }
            Part part;
            part.type = PartType::fixed_text;
            part.value = VORN_TRY(encode(m_callback, prefix));
            part.modifier = modifier;
            m_parts.push_back(std::move(part));
            return {};
        }
        std::u32string regexp_value;
        if (regexp_or_wildcard == nullptr) {
            regexp_value = m_segment_wildcard;
        } else if (regexp_or_wildcard->type == TokenType::asterisk) {
            regexp_value = FULL_WILDCARD;
        } else {
            regexp_value = regexp_or_wildcard->value;
        }
        PartType type = PartType::regexp;
        if (regexp_value == m_segment_wildcard) {
            type = PartType::segment_wildcard;
            regexp_value.clear();
        } else if (regexp_value == FULL_WILDCARD) {
            type = PartType::full_wildcard;
            regexp_value.clear();
        }
        std::u32string name;
        if (name_token != nullptr) {
            name = name_token->value;
        } else {
            name = decode_utf8_lossy(std::to_string(m_next_numeric_name++));
        }
        for (const Part& part : m_parts) {
            if (part.type != PartType::fixed_text && part.name == name) {
                return fail("invalid pattern: duplicate group name");
            }
        }
        Part part;
        part.type = type;
        part.value = std::move(regexp_value);
        part.modifier = modifier;
        part.name = std::move(name);
        part.prefix = VORN_TRY(encode(m_callback, prefix));
        part.suffix = VORN_TRY(encode(m_callback, suffix));
        m_parts.push_back(std::move(part));
        return {};
    }

    std::vector<Token> m_tokens;
    const ComponentOptions& m_options;
    EncodingCallback m_callback;
    std::u32string m_segment_wildcard;
    std::vector<Part> m_parts;
    std::u32string m_pending;
    std::size_t m_index = 0;
    std::size_t m_next_numeric_name = 0;
};

std::pair<std::u32string, std::vector<std::u32string>> generate_regexp(
    const std::vector<Part>& parts, const ComponentOptions& options) {
    std::u32string result = U"^";
    std::vector<std::u32string> names;
    for (const Part& part : parts) {
        const std::u32string_view modifier = modifier_string(part.modifier);
        if (part.type == PartType::fixed_text) {
            if (part.modifier == Modifier::none) {
                result += escape_regexp_string(part.value);
            } else {
                result += U"(?:" + escape_regexp_string(part.value) + U")";
                result += modifier;
            }
            continue;
        }
        names.push_back(part.name);
        std::u32string value = part.value;
        if (part.type == PartType::segment_wildcard) {
            value = segment_wildcard_regexp(options);
        }
        if (part.type == PartType::full_wildcard) {
            value = FULL_WILDCARD;
        }
        const bool repeated =
            part.modifier == Modifier::zero_or_more || part.modifier == Modifier::one_or_more;
        if (part.prefix.empty() && part.suffix.empty()) {
            if (!repeated) {
                result += U"(" + value + U")";
                result += modifier;
            } else {
                result += U"((?:" + value + U")";
                result += modifier;
                result += U")";
            }
            continue;
        }
        const std::u32string prefix = escape_regexp_string(part.prefix);
        const std::u32string suffix = escape_regexp_string(part.suffix);
        if (!repeated) {
            result += U"(?:" + prefix + U"(" + value + U")" + suffix + U")";
            result += modifier;
            continue;
        }
        result += U"(?:" + prefix + U"((?:" + value + U")(?:" + suffix + prefix + U"(?:" + value +
                  U"))*)" + suffix + U")";
        if (part.modifier == Modifier::zero_or_more) {
            result += U"?";
        }
    }
    result += U"$";
    return {std::move(result), std::move(names)};
}

std::u32string generate_pattern_string(const std::vector<Part>& parts,
                                       const ComponentOptions& options) {
    std::u32string result;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const Part& part = parts[i];
        const Part* previous = i > 0 ? &parts[i - 1] : nullptr;
        const Part* next = i + 1 < parts.size() ? &parts[i + 1] : nullptr;
        if (part.type == PartType::fixed_text) {
            if (part.modifier == Modifier::none) {
                result += escape_pattern_string(part.value);
            } else {
                result += U"{" + escape_pattern_string(part.value) + U"}";
                result += modifier_string(part.modifier);
            }
            continue;
        }
        const bool custom_name = !part.name.empty() && !is_ascii_digit(part.name[0]);
        bool needs_grouping =
            !part.suffix.empty() || (!part.prefix.empty() && part.prefix != options.prefix);
        if (!needs_grouping && custom_name && part.type == PartType::segment_wildcard &&
            part.modifier == Modifier::none && next != nullptr && next->prefix.empty() &&
            next->suffix.empty()) {
            if (next->type == PartType::fixed_text) {
                needs_grouping =
                    !next->value.empty() && is_valid_name_code_point(next->value[0], false);
            } else {
                needs_grouping = !next->name.empty() && is_ascii_digit(next->name[0]);
            }
        }
        if (!needs_grouping && part.prefix.empty() && previous != nullptr &&
            previous->type == PartType::fixed_text && !previous->value.empty() &&
            !options.prefix.empty() && previous->value.back() == options.prefix[0]) {
            needs_grouping = true;
        }
        if (needs_grouping) {
            result += U"{";
        }
        result += escape_pattern_string(part.prefix);
        if (custom_name) {
            result += U":" + part.name;
        }
        if (part.type == PartType::regexp) {
            result += U"(" + part.value + U")";
        } else if (part.type == PartType::segment_wildcard && !custom_name) {
            result += U"(" + segment_wildcard_regexp(options) + U")";
        } else if (part.type == PartType::full_wildcard) {
            if (!custom_name &&
                (previous == nullptr || previous->type == PartType::fixed_text ||
                 previous->modifier != Modifier::none || needs_grouping || !part.prefix.empty())) {
                result += U"*";
            } else {
                result += U"(";
                result += FULL_WILDCARD;
                result += U")";
            }
        }
        if (part.type == PartType::segment_wildcard && custom_name && !part.suffix.empty() &&
            is_valid_name_code_point(part.suffix[0], false)) {
            result += U"\\";
        }
        result += escape_pattern_string(part.suffix);
        if (needs_grouping) {
            result += U"}";
        }
        result += modifier_string(part.modifier);
    }
    return result;
}

// ---- compiled components ----------------------------------------------------------------------

struct CompiledComponent {
    std::string pattern_string;
    PatternRegex regex;
    std::vector<std::string> group_names;
};

Result<CompiledComponent> compile_component(std::string_view input, EncodingCallback callback,
                                            const ComponentOptions& options) {
    std::vector<Token> tokens = VORN_TRY(tokenize(decode_utf8_lossy(input), true));
    const std::vector<Part> parts =
        VORN_TRY(PatternParser(std::move(tokens), options, callback).run());
    auto [source, names] = generate_regexp(parts, options);
    CompiledComponent component;
    component.pattern_string = encode_utf8(generate_pattern_string(parts, options));
    component.regex = VORN_TRY(PatternRegex::compile(source, options.ignore_case));
    for (const auto& name : names) {
        component.group_names.push_back(encode_utf8(name));
    }
    return component;
}

bool matches_special_scheme(const CompiledComponent& protocol) {
    for (std::u32string_view scheme : {U"ftp", U"file", U"http", U"https", U"ws", U"wss"}) {
        if (protocol.regex.test(scheme)) {
            return true;
        }
    }
    return false;
}

// ---- canonicalisation -------------------------------------------------------------------------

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

// Components are canonicalised as parts of this special URL, so that a hostname is a domain
// (IDNA applies) and a pathname follows the special path rules.
Url dummy_url() {
    static const Url dummy = *parse_url("https://dummy.invalid/");
    return dummy;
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

Result<std::string> canonicalize_port(std::string_view value) {
    return canonicalize_port_for(value, std::nullopt);
}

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

// ---- URLPatternInit processing ----------------------------------------------------------------

enum class InitType { pattern, url };

std::string escape_pattern_utf8(std::string_view text) {
    return encode_utf8(escape_pattern_string(decode_utf8_lossy(text)));
}

std::string process_base_url_string(std::string_view input, InitType type) {
    if (type != InitType::pattern) {
        return std::string(input);
    }
    return escape_pattern_utf8(input);
}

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

// `result` holds the starting values (empty texts for URL inputs, nothing for patterns).
Result<UrlPatternInit> process_init(const UrlPatternInit& init, InitType type,
                                    UrlPatternInit result) {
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
            std::optional<std::string_view> protocol;
            if (result.protocol) {
                protocol = *result.protocol;
            }
            result.port = VORN_TRY(canonicalize_port_for(*init.port, protocol));
        }
    }
    if (init.pathname) {
        std::string pathname = *init.pathname;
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
            const std::string protocol = result.protocol.value_or("");
            result.pathname = VORN_TRY(protocol.empty() || is_special_scheme(protocol)
                                           ? canonicalize_pathname(pathname)
                                           : canonicalize_opaque_pathname(pathname));
        }
    }
    if (init.search) {
        std::string value = *init.search;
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

// ---- constructor strings ----------------------------------------------------------------------

class ConstructorStringParser {
  public:
    enum class State {
        init,
        protocol,
        authority,
        username,
        password,
        hostname,
        port,
        pathname,
        search,
        hash,
        done,
    };

    explicit ConstructorStringParser(std::u32string_view input) : m_input(input) {}

    Result<UrlPatternInit> run() {
        m_tokens = VORN_TRY(tokenize(m_input, false));
        while (m_token_index < m_tokens.size()) {
            m_token_increment = 1;
            if (m_tokens[m_token_index].type == TokenType::end) {
                if (m_state == State::init) {
                    rewind();
                    if (is_hash_prefix()) {
                        change_state(State::hash, 1);
                    } else if (is_search_prefix()) {
                        change_state(State::search, 1);
                    } else {
                        change_state(State::pathname, 0);
                    }
                    m_token_index += m_token_increment;
                    continue;
                }
                if (m_state == State::authority) {
                    rewind_and_set_state(State::hostname);
                    m_token_index += m_token_increment;
                    continue;
                }
                change_state(State::done, 0);
                break;
            }
            if (is_group_open()) {
                ++m_group_depth;
                m_token_index += m_token_increment;
                continue;
            }
            if (m_group_depth > 0) {
                if (is_group_close()) {
                    --m_group_depth;
                } else {
                    m_token_index += m_token_increment;
                    continue;
                }
            }
            VORN_TRY(step());
            m_token_index += m_token_increment;
        }
        if (m_result.hostname && !m_result.port) {
            m_result.port = "";
        }
        return m_result;
    }

  private:
    Result<void> step() {
        switch (m_state) {
            case State::init:
                if (is_protocol_suffix()) {
                    rewind_and_set_state(State::protocol);
                }
                break;
            case State::protocol:
                if (is_protocol_suffix()) {
                    VORN_TRY(compute_protocol_matches_special_scheme());
                    State next = State::pathname;
                    std::size_t skip = 1;
                    if (next_is_authority_slashes()) {
                        next = State::authority;
                        skip = 3;
                    } else if (m_protocol_is_special) {
                        next = State::authority;
                    }
                    change_state(next, skip);
                }
                break;
            case State::authority:
                if (is_identity_terminator()) {
                    rewind_and_set_state(State::username);
                } else if (is_pathname_start() || is_search_prefix() || is_hash_prefix()) {
                    rewind_and_set_state(State::hostname);
                }
                break;
            case State::username:
                if (is_password_prefix()) {
                    change_state(State::password, 1);
                } else if (is_identity_terminator()) {
                    change_state(State::hostname, 1);
                }
                break;
            case State::password:
                if (is_identity_terminator()) {
                    change_state(State::hostname, 1);
                }
                break;
            case State::hostname:
                if (is_ipv6_open()) {
                    ++m_ipv6_depth;
                } else if (is_ipv6_close()) {
                    if (m_ipv6_depth > 0) {
                        --m_ipv6_depth;
                    }
                } else if (is_port_prefix() && m_ipv6_depth == 0) {
                    change_state(State::port, 1);
                } else if (is_pathname_start()) {
                    change_state(State::pathname, 0);
                } else if (is_search_prefix()) {
                    change_state(State::search, 1);
                } else if (is_hash_prefix()) {
                    change_state(State::hash, 1);
                }
                break;
            case State::port:
                if (is_pathname_start()) {
                    change_state(State::pathname, 0);
                } else if (is_search_prefix()) {
                    change_state(State::search, 1);
                } else if (is_hash_prefix()) {
                    change_state(State::hash, 1);
                }
                break;
            case State::pathname:
                if (is_search_prefix()) {
                    change_state(State::search, 1);
                } else if (is_hash_prefix()) {
                    change_state(State::hash, 1);
                }
                break;
            case State::search:
                if (is_hash_prefix()) {
                    change_state(State::hash, 1);
                }
                break;
            case State::hash:
            case State::done:
                break;
        }
        return {};
    }

    std::optional<std::string>* field(State state) {
        switch (state) {
            case State::protocol:
                return &m_result.protocol;
            case State::username:
                return &m_result.username;
            case State::password:
                return &m_result.password;
            case State::hostname:
                return &m_result.hostname;
            case State::port:
                return &m_result.port;
            case State::pathname:
                return &m_result.pathname;
            case State::search:
                return &m_result.search;
            case State::hash:
                return &m_result.hash;
            default:
                return nullptr;
        }
    }

    static bool in(State state, std::initializer_list<State> states) {
        return std::find(states.begin(), states.end(), state) != states.end();
    }

    void change_state(State new_state, std::size_t skip) {
        if (auto* target = field(m_state)) {
            *target = make_component_string();
        }
        if (m_state != State::init && new_state != State::done) {
            using S = State;
            if (in(m_state, {S::protocol, S::authority, S::username, S::password}) &&
                in(new_state, {S::port, S::pathname, S::search, S::hash}) && !m_result.hostname) {
                m_result.hostname = "";
            }
            if (in(m_state,
                   {S::protocol, S::authority, S::username, S::password, S::hostname, S::port}) &&
                in(new_state, {S::search, S::hash}) && !m_result.pathname) {
                m_result.pathname = m_protocol_is_special ? "/" : "";
            }
            if (in(m_state, {S::protocol, S::authority, S::username, S::password, S::hostname,
                             S::port, S::pathname}) &&
                new_state == S::hash && !m_result.search) {
                m_result.search = "";
            }
        }
        m_state = new_state;
        m_token_index += skip;
        m_component_start = m_token_index;
        m_token_increment = 0;
    }

    void rewind() {
        m_token_index = m_component_start;
        m_token_increment = 0;
    }
    void rewind_and_set_state(State state) {
        rewind();
        m_state = state;
    }

    const Token& safe_token(std::size_t index) const {
        return index < m_tokens.size() ? m_tokens[index] : m_tokens.back();
    }
    bool is_non_special_pattern_char(std::size_t index, char32_t value) const {
        const Token& token = safe_token(index);
        if (token.value.size() != 1 || token.value[0] != value) {
            return false;
        }
        return token.type == TokenType::character || token.type == TokenType::escaped_character ||
               token.type == TokenType::invalid_character;
    }
    bool is_protocol_suffix() const { return is_non_special_pattern_char(m_token_index, ':'); }
    bool next_is_authority_slashes() const {
        return is_non_special_pattern_char(m_token_index + 1, '/') &&
               is_non_special_pattern_char(m_token_index + 2, '/');
    }
    bool is_identity_terminator() const { return is_non_special_pattern_char(m_token_index, '@'); }
    bool is_password_prefix() const { return is_non_special_pattern_char(m_token_index, ':'); }
    bool is_port_prefix() const { return is_non_special_pattern_char(m_token_index, ':'); }
    bool is_pathname_start() const { return is_non_special_pattern_char(m_token_index, '/'); }
    bool is_search_prefix() const {
        if (is_non_special_pattern_char(m_token_index, '?')) {
            return true;
        }
        const Token& token = m_tokens[m_token_index];
        if (token.value != U"?") {
            return false;
        }
        if (m_token_index == 0) {
            return true;
        }
        const TokenType previous = safe_token(m_token_index - 1).type;
        return !(previous == TokenType::name || previous == TokenType::regexp ||
                 previous == TokenType::close || previous == TokenType::asterisk);
    }
    bool is_hash_prefix() const { return is_non_special_pattern_char(m_token_index, '#'); }
    bool is_group_open() const { return m_tokens[m_token_index].type == TokenType::open; }
    bool is_group_close() const { return m_tokens[m_token_index].type == TokenType::close; }
    bool is_ipv6_open() const { return is_non_special_pattern_char(m_token_index, '['); }
    bool is_ipv6_close() const { return is_non_special_pattern_char(m_token_index, ']'); }

    std::string make_component_string() const {
        const std::size_t start = safe_token(m_component_start).index;
        const std::size_t end = m_tokens[m_token_index].index;
        return encode_utf8(m_input.substr(start, end - start));
    }

    Result<void> compute_protocol_matches_special_scheme() {
        const CompiledComponent protocol = VORN_TRY(
            compile_component(make_component_string(), canonicalize_protocol, DEFAULT_OPTIONS));
        m_protocol_is_special = matches_special_scheme(protocol);
        return {};
    }

    std::u32string_view m_input;
    std::vector<Token> m_tokens;
    UrlPatternInit m_result;
    std::size_t m_component_start = 0;
    std::size_t m_token_index = 0;
    std::size_t m_token_increment = 1;
    std::size_t m_group_depth = 0;
    std::size_t m_ipv6_depth = 0;
    bool m_protocol_is_special = false;
    State m_state = State::init;
};

bool hostname_pattern_is_ipv6(std::string_view input) {
    if (input.size() < 2) {
        return false;
    }
    return input[0] == '[' || ((input[0] == '{' || input[0] == '\\') && input[1] == '[');
}

std::string normalized_utf8(std::string_view text) {
    return encode_utf8(decode_utf8_lossy(text));
}

}  // namespace

// ---- UrlPatternInit ---------------------------------------------------------------------------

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

const std::optional<std::string>& UrlPatternInit::operator[](UrlPatternComponent component) const {
    return const_cast<UrlPatternInit&>(*this)[component];
}

// ---- UrlPattern -------------------------------------------------------------------------------

struct UrlPattern::Impl {
    std::string text;
    std::array<CompiledComponent, URL_PATTERN_COMPONENT_COUNT> components;

    std::optional<UrlPatternResult> match(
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

    std::optional<UrlPatternResult> match(const Url& url) const {
        return match({std::string(url.scheme()), std::string(url.username()),
                      std::string(url.password()), std::string(url.host().value_or("")),
                      url.port() ? std::to_string(*url.port()) : std::string(),
                      std::string(url.path()), std::string(url.query().value_or("")),
                      std::string(url.fragment().value_or(""))});
    }
};

UrlPattern::UrlPattern() = default;
UrlPattern::~UrlPattern() = default;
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

const std::string& UrlPattern::text() const {
    static const std::string empty;
    return m_impl ? m_impl->text : empty;
}

const std::string& UrlPattern::component(UrlPatternComponent which) const {
    static const std::string empty;
    return m_impl ? m_impl->components[index_of(which)].pattern_string : empty;
}

bool UrlPattern::test(std::string_view input) const {
    return exec(input).has_value();
}

bool UrlPattern::test(const Url& input) const {
    return m_impl != nullptr && m_impl->match(input).has_value();
}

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

Result<UrlPatternInit> parse_pattern_constructor_string(std::string_view text) {
    return ConstructorStringParser(decode_utf8_lossy(text)).run();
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

    UrlPatternInit values =
        VORN_TRY(process_init(normalized_init, InitType::pattern, UrlPatternInit{}));
    for (Component component : ALL_COMPONENTS) {
        if (!values[component]) {
            values[component] = "*";
        }
    }
    if (is_special_scheme(*values.protocol)) {
        const auto port = default_port(*values.protocol);
        if (port && *values.port == std::to_string(*port)) {
            values.port = "";
        }
    }

    auto impl = std::make_unique<UrlPattern::Impl>();
    auto& slots = impl->components;
    const auto compile_into = [&](Component component, EncodingCallback callback,
                                  const ComponentOptions& component_options) -> Result<void> {
        slots[index_of(component)] =
            VORN_TRY(compile_component(*values[component], callback, component_options));
        return {};
    };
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
    if (!base_url && !init.protocol) {
        return fail("a relative URL pattern needs a base URL");
    }
    if (base_url) {
        init.base_url = std::string(*base_url);
    }
    UrlPattern pattern = VORN_TRY(make_url_pattern(init, options));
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
