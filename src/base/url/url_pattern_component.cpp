// One component of a URL pattern: its pattern string parsed into parts, and the parts written out
// as the component's regular expression and as its normalised pattern string.

#include "base/url/pattern_regex.h"
#include "base/url/unicode.h"
#include "base/url/url_pattern_internal.h"

namespace vorn::url::url_pattern_detail {

// Backslash-escapes pattern syntax characters so the text reads back as fixed text; for example
// "a+b" becomes "a\\+b".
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

namespace {

bool is_ascii_digit(char32_t c) {
    return c >= '0' && c <= '9';
}

// How a part matches: literal text, a custom regexp, one delimiter-free segment, or anything at
// all.
enum class PartType { fixed_text, regexp, segment_wildcard, full_wildcard };
enum class Modifier { none, optional, zero_or_more, one_or_more };

// value holds the literal text for fixed_text and the regexp source for regexp; it is empty for
// both wildcard types. prefix and suffix are literal text inside the same group.
struct Part {
    PartType type = PartType::fixed_text;
    std::u32string value;
    Modifier modifier = Modifier::none;
    std::u32string name;
    std::u32string prefix;
    std::u32string suffix;
};

constexpr std::u32string_view FULL_WILDCARD = U".*";

// Escapes regexp metacharacters, including '/'; for example "a.b/c" becomes "a\\.b\\/c".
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

// A lazy run of one or more characters other than the delimiter; with delimiter "/" this gives
// "[^\\/]+?".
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

// Sends the text through the canonicalisation callback as UTF-8 and decodes the result back. A
// callback failure propagates to the caller.
Result<std::u32string> encode(EncodingCallback callback, std::u32string_view text) {
    return decode_utf8_lossy(VORN_TRY(callback(encode_utf8(text))));
}

// Walks the token list once, front to back. Literal text builds up in m_pending and is flushed as
// a fixed_text part before each group, so the parts keep the order of the pattern.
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
                // A preceding character becomes the group's prefix only when it equals the
                // component's prefix option. With option "/", the pattern "/:id" gets prefix "/",
                // while in "-:id" the "-" joins the pending literal text.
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
            // A character not followed by a name, regexp or wildcard is plain literal text.
            const Token* fixed = character;
            if (fixed == nullptr) {
                fixed = try_consume(TokenType::escaped_character);
            }
            if (fixed != nullptr) {
                m_pending += fixed->value;
                continue;
            }
            // A '{' group holds literal prefix text, an optional name and/or regexp, and literal
            // suffix text; the closing '}' is required.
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
            // Any other token must be the end token. Pending text is flushed first so trailing
            // literals are kept.
            VORN_TRY(flush_pending());
            if (try_consume(TokenType::end) == nullptr) {
                return fail("invalid pattern: unexpected '" + encode_utf8(m_tokens[m_index].value) +
                            "'");
            }
        }
        return std::move(m_parts);
    }

  private:
    // Returns a pointer into m_tokens and advances. The vector is never modified after
    // construction, so these pointers stay valid for the whole run.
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
    // An asterisk counts as a full wildcard only when no name precedes it. In ":id*" the asterisk
    // is left for try_consume_modifier.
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

    // Text that the callback encodes to nothing adds no part.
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
            // Any modifier token other than "?" or "*" is taken as one_or_more.
            modifier = value == U"?"   ? Modifier::optional
                       : value == U"*" ? Modifier::zero_or_more
                                       : Modifier::one_or_more;
        }
        // A brace group with no name, regexp or modifier, such as "{abc}", is just literal text
        // and merges into the pending text.
        if (name_token == nullptr && regexp_or_wildcard == nullptr && modifier == Modifier::none) {
            m_pending += prefix;
            return {};
        }
        VORN_TRY(flush_pending());
        // A group like "{abc}?" becomes a fixed_text part with a modifier. An empty group such as
        // "{}?" produces no part.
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
        // A regexp identical to the segment wildcard or to ".*" is stored as the wildcard type, so
        // "(.*)" and "*" compile to the same part.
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
        // The duplicate check also covers the numeric names, so any clash between group names
        // fails the whole component.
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

    // m_options is a reference, so the options object must outlive the parser. compile_component
    // meets this by running the parser as a temporary.
    std::vector<Token> m_tokens;
    const ComponentOptions& m_options;
    EncodingCallback m_callback;
    std::u32string m_segment_wildcard;
    std::vector<Part> m_parts;
    std::u32string m_pending;
    std::size_t m_index = 0;
    std::size_t m_next_numeric_name = 0;
};

// Builds an anchored "^...$" source. names lists one entry per capturing group, in the same order
// as the capture groups in the source.
std::pair<std::u32string, std::vector<std::u32string>> generate_regexp(
    const std::vector<Part>& parts, const ComponentOptions& options) {
    std::u32string result = U"^";
    std::vector<std::u32string> names;
    for (const Part& part : parts) {
        const std::u32string_view modifier = modifier_string(part.modifier);
        if (part.type == PartType::fixed_text) {
            // A modified literal is wrapped in a non-capturing group so that the modifier applies
            // to all of it.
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
        // With no prefix or suffix, a repeated part keeps every repetition in one capture; for
        // example "+" on a "/" segment wildcard gives "((?:[^\\/]+?)+)".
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
        // A single optional group with a prefix captures only the value: "/:id?" gives
        // "(?:\\/([^\\/]+?))?".
        if (!repeated) {
            result += U"(?:" + prefix + U"(" + value + U")" + suffix + U")";
            result += modifier;
            continue;
        }
        // A repeated group with a prefix captures the first value plus each further suffix, prefix
        // and value in a single capture. For example, "/:p+" gives
        // "(?:\\/((?:[^\\/]+?)(?:\\/(?:[^\\/]+?))*))", and zero_or_more appends "?".
        result += U"(?:" + prefix + U"((?:" + value + U")(?:" + suffix + prefix + U"(?:" + value +
                  U"))*)" + suffix + U")";
        if (part.modifier == Modifier::zero_or_more) {
            result += U"?";
        }
    }
    result += U"$";
    return {std::move(result), std::move(names)};
}

// Writes the parts back as a pattern string that would parse to the same parts, adding braces and
// escapes only where re-reading would otherwise change the structure.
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
        // Names starting with a digit are the automatic numeric names and are left out of the
        // output. An empty name also counts as not custom.
        const bool custom_name = !part.name.empty() && !is_ascii_digit(part.name[0]);
        bool needs_grouping =
            !part.suffix.empty() || (!part.prefix.empty() && part.prefix != options.prefix);
        // A bare ":id" followed by literal text starting with a name character, or by a
        // numeric-named group, would be read back differently. In those cases braces are added,
        // for example "{:id}abc" or "{:id}(\\d+)".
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
        // With an empty prefix, literal text ending in the prefix character would be read back as
        // this group's prefix, so the group is braced.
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
            // Writes the short "*" only where it cannot be read as the previous part's modifier.
            // After an unmodified, unbraced group, "(.*)" is written instead.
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
        // A custom-named segment wildcard followed by a name character in its suffix gets a
        // backslash, so the suffix is not read as part of the name.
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

}  // namespace

// The regexp source and the normalised pattern string both come from the same parts. group_names
// follows the order of the regexp's capture groups.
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

// True when the protocol pattern matches any of the six special schemes; for example "*" and
// "http{s}?" qualify, while "foo" does not.
bool matches_special_scheme(const CompiledComponent& protocol) {
    for (std::u32string_view scheme : {U"ftp", U"file", U"http", U"https", U"ws", U"wss"}) {
        if (protocol.regex.test(scheme)) {
            return true;
        }
    }
    return false;
}

}  // namespace vorn::url::url_pattern_detail
