/*
 * Strict JSON reading built on one recursive descent Parser, which either builds a Value tree
 * (BUILD true, used by parse_json) or only checks the text and moves an offset (BUILD false, used
 * by skip_json_value and read_json_string). Parser::value looks at the first byte and hands off to
 * object, array, string, literal or number. Each of these moves m_pos past what it consumed. On
 * failure it stores a message with a byte offset in m_error and returns false. The public
 * functions set m_pos, and m_unique_keys where needed, before they call in, then read m_pos or
 * m_error. In check mode, an array whose first element starts with a digit goes to scan_byte_array
 * first.
 */
#include "base/json/reader.h"

#include <algorithm>
#include <charconv>
#include <numeric>

#include "base/json/byte_array.h"
#include "base/text/utf8.h"

namespace vorn::json {

namespace {

// Only these four bytes count, so form feed, vertical tab and NUL are content and get refused
// where white space would be allowed.
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Gives -1 for any byte that is not a hex digit; hex4 turns that into an error.
int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Length of the well-formed UTF-8 sequence at `s` (lead byte >= 0x80), or 0 when it is not.
std::size_t utf8_sequence_length(const unsigned char* s, std::size_t available) {
    // Lead bytes 0x80..0xC1 and 0xF5..0xFF give 0: continuation bytes, overlong two-byte leads and
    // anything beyond U+10FFFF. For example, E0 A0 80 (U+0800) passes, while E0 9F BF is refused
    // because 0x9F is below low. ED A0 80 (a surrogate) is refused because 0xA0 is above high.
    const unsigned char lead = s[0];
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) {
            low = 0xA0;  // no overlong forms
        } else if (lead == 0xED) {
            high = 0x9F;  // no surrogates
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) {
            low = 0x90;
        } else if (lead == 0xF4) {
            high = 0x8F;  // nothing above U+10FFFF
        }
    } else {
        return 0;
    }
    // The length check comes first, so no byte past `available` is read; only the second byte has
    // the narrowed range.
    if (available < length || s[1] < low || s[1] > high) {
        return 0;
    }
    for (std::size_t i = 2; i < length; ++i) {
        if (s[i] < 0x80 || s[i] > 0xBF) {
            return 0;
        }
    }
    return length;
}

// For example, ("invalid number", 7) gives "invalid number at byte 7".
std::string at_byte(std::string_view what, std::size_t offset) {
    std::string text(what);
    text.append(" at byte ");
    text.append(std::to_string(offset));
    return text;
}

// Index of a later member whose key equals an earlier one, or npos.
std::size_t find_duplicate_key(const std::vector<std::string_view>& keys) {
    // With 16 keys or fewer it compares every pair (at most 120 comparisons). Both branches return
    // the smallest index whose key also appears earlier. For example, keys a, b, a, b give 2.
    if (keys.size() <= 16) {
        for (std::size_t i = 1; i < keys.size(); ++i) {
            for (std::size_t j = 0; j < i; ++j) {
                if (keys[i] == keys[j]) {
                    return i;
                }
            }
        }
        return std::string_view::npos;
    }
    // The stable sort keeps equal keys in ascending original order, so each order[i] that matches
    // its predecessor is a later occurrence, and the minimum matches the pairwise branch. For
    // example, b, a, b, a sorts to 1, 3, 0, 2; the matches are at 3 and 2, giving 2.
    std::vector<std::size_t> order(keys.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    std::size_t first = std::string_view::npos;
    for (std::size_t i = 1; i < order.size(); ++i) {
        if (keys[order[i]] == keys[order[i - 1]]) {
            first = std::min(first, order[i]);
        }
    }
    return first;
}

// Recursive descent over `text`; with BUILD it makes the tree, without it only checks.
template <bool BUILD>
class Parser {
  public:
    // Only a view is held, so the text must outlive the parser.
    explicit Parser(std::string_view text) : m_text(text) {}

    // Parses one value at m_pos into *out (ignored without BUILD).
    bool value(Value* out, std::size_t depth) {
        if (m_pos >= m_text.size()) {
            return error("unexpected end of text, expected a value", m_pos);
        }
        // Containers get depth + 1. finish and skip_json_value start at 0, so the outermost
        // container has depth 1 and at most MAX_DEPTH levels of nesting pass.
        switch (m_text[m_pos]) {
            case '{':
                return object(out, depth + 1);
            case '[':
                return array(out, depth + 1);
            case '"': {
                std::string decoded;
                // In check mode no string is passed in, so a skipped string allocates nothing.
                if (!string(BUILD ? &decoded : nullptr)) {
                    return false;
                }
                if constexpr (BUILD) {
                    *out = Value(std::move(decoded));
                }
                return true;
            }
            case 't':
                // Only the word itself is compared. In "trux", the stray 'x' is refused later by
                // whatever expects ',', ']', '}' or the end.
                return literal("true", out, Value(true));
            case 'f':
                return literal("false", out, Value(false));
            case 'n':
                return literal("null", out, Value());
            default:
                if (m_text[m_pos] == '-' || is_digit(m_text[m_pos])) {
                    return number(out);
                }
                return error("unexpected character, expected a value", m_pos);
        }
    }

    // Decodes the string whose quote is at m_pos; appends to *decoded when it is not null.
    bool string(std::string* decoded) {
        // Unescaped bytes are copied in runs: run_start marks the first byte not yet appended.
        // Each escape first flushes the run, then appends its own decoded text.
        const std::size_t open = m_pos;
        std::size_t i = m_pos + 1;
        std::size_t run_start = i;
        const auto* bytes = reinterpret_cast<const unsigned char*>(m_text.data());
        while (true) {
            if (i >= m_text.size()) {
                return error("unterminated string starting", open);
            }
            const unsigned char c = bytes[i];
            if (c == '"') {
                if (decoded) {
                    decoded->append(m_text.data() + run_start, i - run_start);
                }
                m_pos = i + 1;
                return true;
            }
            if (c < 0x20) {
                return error("unescaped control character in string", i);
            }
            // Plain ASCII bytes only advance; they are copied later as part of the run.
            if (c < 0x80 && c != '\\') {
                ++i;
                continue;
            }
            if (c >= 0x80) {
                // A valid multi-byte sequence stays in the run byte for byte.
                const std::size_t length = utf8_sequence_length(bytes + i, m_text.size() - i);
                if (length == 0) {
                    return error("invalid UTF-8 in string", i);
                }
                i += length;
                continue;
            }
            if (decoded) {
                decoded->append(m_text.data() + run_start, i - run_start);
            }
            if (!escape(i, decoded)) {
                return false;
            }
            // escape has moved i past the escape, so the next run starts there.
            run_start = i;
        }
    }

    // Used only by parse_json: the whole text must be one value with nothing but white space
    // around it.
    bool finish(Value* out) {
        skip_space();
        if (!value(out, 0)) {
            return false;
        }
        skip_space();
        if (m_pos != m_text.size()) {
            return error("unexpected text after the value", m_pos);
        }
        return true;
    }

    void skip_space() {
        while (m_pos < m_text.size() && is_space(m_text[m_pos])) {
            ++m_pos;
        }
    }

    // These members are public: the free functions below set m_pos and m_unique_keys before
    // calling in, and read m_error after a false return.
    std::size_t m_pos = 0;
    std::string m_error;
    // Only object reads it, and only in check mode; building always checks keys.
    bool m_unique_keys = true;  // only a check without BUILD may let keys repeat

  private:
    // Always returns false, so every failure can be written as `return error(...)`.
    bool error(std::string_view what, std::size_t offset) {
        m_error = at_byte(what, offset);
        return false;
    }

    // The escape whose backslash is at `i`; moves `i` past it.
    bool escape(std::size_t& i, std::string* decoded) {
        // Needs at least one byte after the backslash.
        if (i + 1 >= m_text.size()) {
            return error("unterminated string escape", i);
        }
        char simple = 0;
        switch (m_text[i + 1]) {
            case '"':
                simple = '"';
                break;
            case '\\':
                simple = '\\';
                break;
            case '/':
                simple = '/';
                break;
            case 'b':
                simple = '\b';
                break;
            case 'f':
                simple = '\f';
                break;
            case 'n':
                simple = '\n';
                break;
            case 'r':
                simple = '\r';
                break;
            case 't':
                simple = '\t';
                break;
            case 'u':
                break;
            default:
                return error("invalid escape in string", i);
        }
        if (simple != 0) {
            if (decoded) {
                decoded->push_back(simple);
            }
            i += 2;
            return true;
        }
        // hex4 does not move i; the i += 6 below steps over the backslash, the 'u' and the four
        // digits.
        std::uint32_t unit = 0;
        if (!hex4(i, unit)) {
            return false;
        }
        const std::size_t start = i;
        i += 6;
        // A low surrogate is refused unless it directly follows a high one.
        if (unit >= 0xDC00 && unit <= 0xDFFF) {
            return error("lone low surrogate escape in string", start);
        }
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            std::uint32_t low = 0;
            if (i + 1 >= m_text.size() || m_text[i] != '\\' || m_text[i + 1] != 'u' ||
                !hex4(i, low) || low < 0xDC00 || low > 0xDFFF) {
                return error("lone high surrogate escape in string", start);
            }
            i += 6;
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        }
        if (decoded) {
            text::append_utf8(*decoded, static_cast<char32_t>(unit));
        }
        return true;
    }

    // The four hex digits of the \u escape at `i`.
    bool hex4(std::size_t i, std::uint32_t& unit) {
        // Six bytes are needed: the backslash, the 'u' and four hex digits.
        if (i + 6 > m_text.size()) {
            return error("incomplete \\u escape in string", i);
        }
        unit = 0;
        for (std::size_t k = i + 2; k < i + 6; ++k) {
            const int digit = hex_value(m_text[k]);
            if (digit < 0) {
                return error("invalid \\u escape in string", i);
            }
            unit = unit * 16 + static_cast<std::uint32_t>(digit);
        }
        return true;
    }

    bool literal(std::string_view word, Value* out, Value made) {
        // substr stops at the end of the text, so a truncated word simply fails to match.
        if (m_text.substr(m_pos, word.size()) != word) {
            return error("invalid literal", m_pos);
        }
        m_pos += word.size();
        if constexpr (BUILD) {
            *out = std::move(made);
        }
        return true;
    }

    // Accepts -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?, so "-0" passes while "01", "1.", "1e"
    // and "+1" are refused ('+' never reaches here).
    bool number(Value* out) {
        const std::size_t start = m_pos;
        std::size_t i = m_pos;
        const bool negative = m_text[i] == '-';
        if (negative) {
            ++i;
        }
        if (i >= m_text.size() || !is_digit(m_text[i])) {
            return error("invalid number", start);
        }
        if (m_text[i] == '0') {
            ++i;
            if (i < m_text.size() && is_digit(m_text[i])) {
                return error("number with a leading zero", start);
            }
        } else {
            while (i < m_text.size() && is_digit(m_text[i])) {
                ++i;
            }
        }
        bool integer = true;
        if (i < m_text.size() && m_text[i] == '.') {
            integer = false;
            ++i;
            if (i >= m_text.size() || !is_digit(m_text[i])) {
                return error("invalid number, expected a digit after '.'", i);
            }
            while (i < m_text.size() && is_digit(m_text[i])) {
                ++i;
            }
        }
        if (i < m_text.size() && (m_text[i] == 'e' || m_text[i] == 'E')) {
            integer = false;
            ++i;
            if (i < m_text.size() && (m_text[i] == '+' || m_text[i] == '-')) {
                ++i;
            }
            if (i >= m_text.size() || !is_digit(m_text[i])) {
                return error("invalid number, expected a digit in the exponent", i);
            }
            while (i < m_text.size() && is_digit(m_text[i])) {
                ++i;
            }
        }
        m_pos = i;
        if constexpr (BUILD) {
            Number number;
            number.text.assign(m_text.substr(start, i - start));
            const char* first = m_text.data() + start;
            const char* last = m_text.data() + i;
            // u64 is set only for unsigned integers with no fraction or exponent. "1.0", "1e2" and
            // "-0" get none. 18446744073709551616 overflows from_chars and also gets none; its
            // text is still kept.
            if (integer && !negative) {
                std::uint64_t whole = 0;
                const auto parsed = std::from_chars(first, last, whole);
                if (parsed.ec == std::errc() && parsed.ptr == last) {
                    number.u64 = whole;
                }
            }
            *out = Value(std::move(number));
        }
        return true;
    }

    bool array(Value* out, std::size_t depth) {
        // Checked before '[' is consumed, so the error points at the bracket.
        if (depth > MAX_DEPTH) {
            return error("nesting too deep", m_pos);
        }
        if constexpr (!BUILD) {
            // Long arrays of small integers are the common large payload: a fast scanner
            // checks those; anything it refuses gets the general rules below.
            if (m_pos + 1 < m_text.size() && is_digit(m_text[m_pos + 1])) {
                if (auto end = scan_byte_array(m_text, m_pos, nullptr)) {
                    m_pos = *end;
                    return true;
                }
            }
        }
        ++m_pos;
        Array items;
        skip_space();
        // Handles "[]" and "[ ]". A trailing comma as in "[1,]" fails in value, because ']' is not
        // a value.
        if (m_pos < m_text.size() && m_text[m_pos] == ']') {
            ++m_pos;
            if constexpr (BUILD) {
                *out = Value(std::move(items));
            }
            return true;
        }
        while (true) {
            skip_space();
            Value item;
            // Passes the same depth: value itself adds one for a nested container.
            if (!value(&item, depth)) {
                return false;
            }
            if constexpr (BUILD) {
                items.push_back(std::move(item));
            }
            skip_space();
            if (m_pos >= m_text.size()) {
                return error("unterminated array, expected ',' or ']'", m_pos);
            }
            if (m_text[m_pos] == ',') {
                ++m_pos;
                continue;
            }
            if (m_text[m_pos] == ']') {
                ++m_pos;
                break;
            }
            return error("expected ',' or ']' in array", m_pos);
        }
        if constexpr (BUILD) {
            *out = Value(std::move(items));
        }
        return true;
    }

    bool object(Value* out, std::size_t depth) {
        if (depth > MAX_DEPTH) {
            return error("nesting too deep", m_pos);
        }
        ++m_pos;
        Object members;
        std::vector<std::string> keys;  // without BUILD: the decoded keys, for the duplicate check
        // Offsets of each key's opening quote, index-aligned with members (or keys), so a
        // duplicate's index gives its position.
        std::vector<std::size_t> key_offsets;
        skip_space();
        if (m_pos < m_text.size() && m_text[m_pos] == '}') {
            ++m_pos;
            if constexpr (BUILD) {
                *out = Value(std::move(members));
            }
            return true;
        }
        while (true) {
            skip_space();
            if (m_pos >= m_text.size() || m_text[m_pos] != '"') {
                return error("expected a string key in object", m_pos);
            }
            // Without BUILD and with repeats allowed, the key is only checked, and keys and
            // key_offsets stay empty, so the duplicate check below finds nothing.
            const bool keep_key = BUILD || m_unique_keys;
            if (keep_key) {
                key_offsets.push_back(m_pos);
            }
            std::string key;
            if (!string(keep_key ? &key : nullptr)) {
                return false;
            }
            skip_space();
            if (m_pos >= m_text.size() || m_text[m_pos] != ':') {
                return error("expected ':' after object key", m_pos);
            }
            ++m_pos;
            skip_space();
            Value item;
            if (!value(&item, depth)) {
                return false;
            }
            if constexpr (BUILD) {
                members.push_back(Member{std::move(key), std::move(item)});
            } else if (m_unique_keys) {
                keys.push_back(std::move(key));
            }
            skip_space();
            if (m_pos >= m_text.size()) {
                return error("unterminated object, expected ',' or '}'", m_pos);
            }
            if (m_text[m_pos] == ',') {
                ++m_pos;
                continue;
            }
            if (m_text[m_pos] == '}') {
                ++m_pos;
                break;
            }
            return error("expected ',' or '}' in object", m_pos);
        }
        std::vector<std::string_view> views;
        views.reserve(key_offsets.size());
        if constexpr (BUILD) {
            for (const Member& member : members) {
                views.emplace_back(member.key);
            }
        } else {
            views.assign(keys.begin(), keys.end());
        }
        // The error points at the later key's quote. For example, {"a":1,"a":2} fails "at byte 7".
        const std::size_t duplicate = find_duplicate_key(views);
        if (duplicate != std::string_view::npos) {
            return error("duplicate object key", key_offsets[duplicate]);
        }
        if constexpr (BUILD) {
            *out = Value(std::move(members));
        }
        return true;
    }

    std::string_view m_text;
};

}  // namespace

// Linear scan that returns the first member in document order with that key.
const Value* Value::find(std::string_view key) const {
    if (const Object* object = as_object()) {
        for (const Member& member : *object) {
            if (member.key == key) {
                return &member.value;
            }
        }
    }
    return nullptr;
}

Result<Value> parse_json(std::string_view text) {
    Parser<true> parser(text);
    Value value;
    if (!parser.finish(&value)) {
        return fail(std::move(parser.m_error));
    }
    return value;
}

// The value must start exactly at pos: no white space is skipped before or after it, and depth
// starts at 0 as in parse_json.
Result<std::size_t> skip_json_value(std::string_view text, std::size_t pos, RepeatedKeys repeated) {
    Parser<false> parser(text);
    parser.m_pos = pos;
    parser.m_unique_keys = repeated == RepeatedKeys::refused;
    if (!parser.value(nullptr, 0)) {
        return fail(std::move(parser.m_error));
    }
    return parser.m_pos;
}

// The quote is checked here because string assumes it is at m_pos. `decoded` is appended to, not
// cleared. On failure it may already hold the runs and escapes decoded before the error.
Result<std::size_t> read_json_string(std::string_view text, std::size_t pos, std::string& decoded) {
    Parser<false> parser(text);
    parser.m_pos = pos;
    if (pos >= text.size() || text[pos] != '"') {
        return fail(at_byte("expected a string", pos));
    }
    if (!parser.string(&decoded)) {
        return fail(std::move(parser.m_error));
    }
    return parser.m_pos;
}

std::size_t skip_json_whitespace(std::string_view text, std::size_t pos) {
    while (pos < text.size() && is_space(text[pos])) {
        ++pos;
    }
    return pos;
}

// Only the first byte is looked at, so "tx" is still named "a boolean".
std::string_view json_kind_name(char first) {
    switch (first) {
        case '"':
            return "a string";
        case '[':
            return "an array";
        case '{':
            return "an object";
        case 'n':
            return "null";
        case 't':
        case 'f':
            return "a boolean";
        default:
            return first == '-' || is_digit(first) ? "a number" : "an invalid value";
    }
}

}  // namespace vorn::json
