// The tokenizer of URL patterns: a pattern string, or a whole constructor string, to tokens.

#include "base/url/unicode.h"
#include "base/url/url_pattern_internal.h"

namespace vorn::url::url_pattern_detail {

// '$' and '_' are allowed anywhere; otherwise a first code point must be ID_Start and a later one
// ID_Continue, U+200C or U+200D.
bool is_valid_name_code_point(char32_t c, bool first) {
    if (c == '$' || c == '_') {
        return true;
    }
    if (first) {
        return is_id_start(c);
    }
    return c == 0x200C || c == 0x200D || is_id_continue(c);
}

namespace {

// m_index is where the current token starts, m_next is one past the last code point read, and
// m_code_point holds that code point; each added token takes m_index and moves it to the token's
// end.
class Tokenizer {
  public:
    Tokenizer(std::u32string_view input, bool strict) : m_input(input), m_strict(strict) {}

    // Each pass emits one token or fails. For ":id*" it yields a name "id" at 0, an asterisk at 3
    // and the end token at 4 with an empty value.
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
                // The token starts at the backslash, but its value is only the escaped code point;
                // scanning resumes after that code point.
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
                // No name follows the colon; a lenient run emits just the colon as an invalid
                // character.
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
    // The index must be below the input size; each caller checks this first.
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

    // Reads from just after '(' to the ')' that brings the depth to zero. It rejects code points
    // at or above 0x80, a '?' first, a trailing or non-ASCII escape, a nested '(' without '?', an
    // unclosed group and an empty one.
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
                // Peeks past the nested '(' and then rewinds, so the '?' is read again on the next
                // pass.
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
        // For "(a)" at 0, start is 1 and the ')' leaves position at 3, so the body length is 3 - 1
        // - 1 = 1; "()" gives 0 and fails.
        if (!failed && (depth != 0 || position - start - 1 == 0)) {
            failed = true;
        }
        if (failed) {
            // A lenient run marks only the '(' as invalid and resumes right after it.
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

}  // namespace

Result<std::vector<Token>> tokenize(std::u32string_view input, bool strict) {
    return Tokenizer(input, strict).run();
}

}  // namespace vorn::url::url_pattern_detail
