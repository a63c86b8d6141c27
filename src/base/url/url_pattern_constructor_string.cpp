// The constructor-string parser of URL patterns: a text such as "https://*.example.com/:path" to
// the components it names.

#include <algorithm>
#include <initializer_list>

#include "base/url/unicode.h"
#include "base/url/url_pattern_internal.h"

namespace vorn::url {

using url_pattern_detail::canonicalize_protocol;
using url_pattern_detail::compile_component;
using url_pattern_detail::CompiledComponent;
using url_pattern_detail::DEFAULT_OPTIONS;
using url_pattern_detail::matches_special_scheme;
using url_pattern_detail::Token;
using url_pattern_detail::tokenize;
using url_pattern_detail::TokenType;

namespace {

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

    // Tokenizes leniently, so unreadable characters become invalid_character tokens instead of an
    // error, and the token list ends with an end token. Each pass sets the step to one token.
    // change_state() and rewind() set it to zero because they have already placed m_token_index,
    // and advancing again would skip a token.
    Result<UrlPatternInit> run() {
        m_tokens = VORN_TRY(tokenize(m_input, false));
        while (m_token_index < m_tokens.size()) {
            m_token_increment = 1;
            if (m_tokens[m_token_index].type == TokenType::end) {
                // Reaching the end while still in init means no ':' ever made a protocol, so the
                // whole input is relative. It rewinds to the first token and chooses by that
                // token. For example, "/foo?x" starts a pathname with skip 0, which keeps the '/',
                // and "?q" starts a search, skipping the '?'.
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
                // Moving to done stores the current component's text up to the end token. Moving
                // to done fills no defaults.
                change_state(State::done, 0);
                break;
            }
            // Inside a "{...}" group, separators do not change state; the depth counts nesting.
            // The close token at the outermost level is decremented and then still passed to
            // step(), like an ordinary token.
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
        // When the input named a hostname but no port, port becomes an empty text instead of
        // staying unset.
        if (m_result.hostname && !m_result.port) {
            m_result.port = "";
        }
        return m_result;
    }

  private:
    // Looks only at the current token for the current state. Any token that causes no transition
    // stays part of the current component's text.
    Result<void> step() {
        switch (m_state) {
            case State::init:
                // A ':' here means the text so far is a protocol. The parser rewinds so the
                // protocol state scans from the start, meets the same ':' again, and stores the
                // text before it.
                if (is_protocol_suffix()) {
                    rewind_and_set_state(State::protocol);
                }
                break;
            case State::protocol:
                if (is_protocol_suffix()) {
                    // Compiles the protocol text as a pattern, so a protocol pattern counts as
                    // special when matches_special_scheme() says so.
                    VORN_TRY(compute_protocol_matches_special_scheme());
                    State next = State::pathname;
                    std::size_t skip = 1;
                    // For "://", skip 3 passes the ':' and both slashes. A special protocol
                    // without slashes still goes to authority, as in "https:example.com".
                    // Otherwise the parser goes to pathname, skipping only the ':'.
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
                // A '@' means the authority began with userinfo, so the same tokens are re-scanned
                // as a username. A '/', '?' or '#' ends an authority that has no userinfo.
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
                // The bracket depth keeps the ':' characters inside an IPv6 literal such as
                // "[::1]" from being taken as the port prefix. A ']' with no matching '[' leaves
                // the depth at zero.
                if (is_ipv6_open()) {
                    ++m_ipv6_depth;
                } else if (is_ipv6_close()) {
                    if (m_ipv6_depth > 0) {
                        --m_ipv6_depth;
                    }
                } else if (is_port_prefix() && m_ipv6_depth == 0) {
                    change_state(State::port, 1);
                } else if (is_pathname_start()) {
                    // Skip 0 keeps the '/' as the first character of the pathname text.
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

    // Returns nullptr for init, authority and done, so leaving those states stores no text.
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
        // Leaving init fills nothing, because the input was relative, and neither does reaching
        // done.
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
        // The new component starts after the skipped separator, so ':', '?', '#' and the authority
        // slashes are left out of both neighbouring texts.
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

    // An index past the end yields the last token, which tokenize() always makes an end token.
    // Look-ahead past the input therefore compares against end and fails.
    const Token& safe_token(std::size_t index) const {
        return index < m_tokens.size() ? m_tokens[index] : m_tokens.back();
    }
    // Only plain, escaped or invalid characters whose text is exactly that one code point count. A
    // name, regexp, asterisk or modifier token with the same text never counts.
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
    // A '?' that is not a plain character token can still start the search. This applies at the
    // very start, or when the preceding token is not a name, regexp, group close or asterisk.
    // After such a token, the '?' is read as that token's modifier: "/:id?" keeps going as a
    // pathname. The index-zero check comes first so index - 1 cannot wrap.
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

    // Token::index is a code-point offset into m_input. The text runs from the component's first
    // token up to, but not including, the current token, re-encoded as UTF-8.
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

}  // namespace

// Invalid UTF-8 in the text is decoded lossily instead of being rejected.
Result<UrlPatternInit> parse_pattern_constructor_string(std::string_view text) {
    return ConstructorStringParser(decode_utf8_lossy(text)).run();
}

}  // namespace vorn::url
