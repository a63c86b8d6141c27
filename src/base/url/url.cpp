/*
 * Turns URL text into a Url's components with one state machine and rebuilds the canonical href
 * from them. parse_url trims the input, strips tabs and newlines, runs UrlParser from scheme_start
 * and then calls Url::serialize. parse_url_component instead starts the machine in one component's
 * state as an override, so only that part of an existing Url is rewritten. Hosts are parsed as
 * IPv6, as opaque text, or as domains converted to ASCII and then checked for IPv4 form. Path
 * segments collect in m_segments and are joined into m_path only by serialize, so serialize must
 * follow every run.
 */
#include "base/url/url.h"

#include <array>
#include <cstddef>

#include "base/url/idna.h"
#include "base/url/unicode.h"

namespace vorn::url {

namespace {

// at() returns this for any index outside the input. It lies above every code point, so character
// tests fail on it, and states treat it as the end of the input.
constexpr char32_t END = 0xFFFFFFFF;  // the parser's "EOF code point"

bool is_ascii_digit(char32_t c) {
    return c >= '0' && c <= '9';
}
bool is_ascii_alpha(char32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_ascii_alphanumeric(char32_t c) {
    return is_ascii_alpha(c) || is_ascii_digit(c);
}
bool is_ascii_hex_digit(char32_t c) {
    return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
char32_t ascii_lower(char32_t c) {
    return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
}

unsigned hex_value(char32_t c) {
    if (is_ascii_digit(c)) {
        return static_cast<unsigned>(c - '0');
    }
    return static_cast<unsigned>(ascii_lower(c) - 'a' + 10);
}

// Bytes outside 0x20 to 0x7E, including DEL and every UTF-8 byte of a non-ASCII character, are in
// every set. The sets nest by recursion: query, then path, then userinfo, then component, then
// form_urlencoded, each adding characters. special_query adds '\'' to query, and fragment is
// separate.
bool in_encode_set(unsigned char c, PercentEncodeSet set) {
    if (c < 0x20 || c > 0x7E) {
        return true;
    }
    switch (set) {
        case PercentEncodeSet::c0_control:
            return false;
        case PercentEncodeSet::fragment:
            return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
        case PercentEncodeSet::query:
            return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
        case PercentEncodeSet::special_query:
            return in_encode_set(c, PercentEncodeSet::query) || c == '\'';
        case PercentEncodeSet::path:
            return in_encode_set(c, PercentEncodeSet::query) || c == '?' || c == '`' || c == '{' ||
                   c == '}';
        case PercentEncodeSet::userinfo:
            return in_encode_set(c, PercentEncodeSet::path) || c == '/' || c == ':' || c == ';' ||
                   c == '=' || c == '@' || (c >= '[' && c <= '^') || c == '|';
        case PercentEncodeSet::component:
            return in_encode_set(c, PercentEncodeSet::userinfo) || (c >= '$' && c <= '&') ||
                   c == '+' || c == ',';
        case PercentEncodeSet::form_urlencoded:
            return in_encode_set(c, PercentEncodeSet::component) || c == '!' ||
                   (c >= '\'' && c <= ')') || c == '~';
    }
    return true;
}

// Writes uppercase hex: byte 0xE9 becomes '%E9'.
void append_percent_byte(std::string& out, unsigned char byte) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    out.push_back('%');
    out.push_back(HEX[byte >> 4]);
    out.push_back(HEX[byte & 0x0F]);
}

// ASCII outside the set is copied as is. Anything else is UTF-8 encoded and every byte is
// percent-encoded, so U+00E9 becomes '%C3%A9'.
void append_encoded(std::string& out, char32_t c, PercentEncodeSet set) {
    if (c < 0x80 && !in_encode_set(static_cast<unsigned char>(c), set)) {
        out.push_back(static_cast<char>(c));
        return;
    }
    std::string bytes;
    append_utf8(bytes, c);
    for (char b : bytes) {
        append_percent_byte(out, static_cast<unsigned char>(b));
    }
}

// Any of these in an opaque host makes parse_host fail.
bool is_forbidden_host_code_point(char32_t c) {
    switch (c) {
        case 0:
        case '\t':
        case '\n':
        case '\r':
        case ' ':
        case '#':
        case '/':
        case ':':
        case '<':
        case '>':
        case '?':
        case '@':
        case '[':
        case '\\':
        case ']':
        case '^':
        case '|':
            return true;
        default:
            return false;
    }
}

// ---- IPv6 -------------------------------------------------------------------------------------

using Ipv6Address = std::array<std::uint16_t, 8>;

// Reads up to eight 16-bit pieces. '::' records in compress the index where the zero run starts,
// and a dotted IPv4 tail fills two pieces. Afterwards the pieces written after compress are moved
// to the end of the array. Example: in '1::2', 1 goes to piece 0, the second ':' skips piece 1 and
// sets compress to 2, 2 goes to piece 2, and the swap moves it to piece 7, giving 1:0:0:0:0:0:0:2.
Result<Ipv6Address> parse_ipv6(std::u32string_view input) {
    Ipv6Address address{};
    std::size_t piece_index = 0;
    std::optional<std::size_t> compress;
    std::size_t pointer = 0;
    auto at = [&](std::size_t i) { return i < input.size() ? input[i] : END; };
    const Failure invalid = fail("invalid IPv6 address");

    // A leading ':' is valid only as '::'. It leaves piece 0 as zero and sets compress to 1.
    if (at(pointer) == ':') {
        if (at(pointer + 1) != ':') {
            return invalid;
        }
        pointer += 2;
        ++piece_index;
        compress = piece_index;
    }
    while (at(pointer) != END) {
        // Another piece after eight have been filled means too many pieces.
        if (piece_index == 8) {
            return invalid;
        }
        // A ':' at the start of a piece follows the ':' that ended the previous piece, so it is
        // the second half of '::'. A second '::' fails.
        if (at(pointer) == ':') {
            if (compress) {
                return invalid;
            }
            ++pointer;
            ++piece_index;
            compress = piece_index;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        // At most four hex digits make one piece. A fifth digit is left unread and then fails the
        // ':' or END check below.
        while (length < 4 && is_ascii_hex_digit(at(pointer))) {
            value = value * 0x10 + hex_value(at(pointer));
            ++pointer;
            ++length;
        }
        // A '.' means this piece was really the start of a dotted IPv4 tail, so it is rewound and
        // reread in decimal. The tail needs two pieces, so piece_index may be at most 6.
        if (at(pointer) == '.') {
            if (length == 0) {
                return invalid;
            }
            pointer -= length;
            if (piece_index > 6) {
                return invalid;
            }
            int numbers_seen = 0;
            while (at(pointer) != END) {
                std::optional<unsigned> ipv4_piece;
                if (numbers_seen > 0) {
                    if (at(pointer) == '.' && numbers_seen < 4) {
                        ++pointer;
                    } else {
                        return invalid;
                    }
                }
                if (!is_ascii_digit(at(pointer))) {
                    return invalid;
                }
                while (is_ascii_digit(at(pointer))) {
                    const unsigned number = static_cast<unsigned>(at(pointer) - '0');
                    if (!ipv4_piece) {
                        ipv4_piece = number;
                    } else if (*ipv4_piece == 0) {
                        return invalid;
                    } else {
                        ipv4_piece = *ipv4_piece * 10 + number;
                    }
                    if (*ipv4_piece > 255) {
                        return invalid;
                    }
                    ++pointer;
                }
                address[piece_index] =
                    static_cast<std::uint16_t>(address[piece_index] * 0x100 + *ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) {
                    ++piece_index;
                }
            }
            if (numbers_seen != 4) {
                return invalid;
            }
            // The IPv4 tail must end the address, so the outer loop is left right away.
            break;
        }
        // A trailing single ':' with nothing after it, as in '1:', is invalid.
        if (at(pointer) == ':') {
            ++pointer;
            if (at(pointer) == END) {
                return invalid;
            }
        } else if (at(pointer) != END) {
            return invalid;
        }
        address[piece_index] = static_cast<std::uint16_t>(value);
        ++piece_index;
    }
    // Pieces after compress are swapped, last first, into the end of the array, which leaves zeros
    // where they were. Without compression, all eight pieces must have been given.
    if (compress) {
        std::size_t swaps = piece_index - *compress;
        piece_index = 7;
        while (piece_index != 0 && swaps > 0) {
            std::swap(address[piece_index], address[*compress + swaps - 1]);
            --piece_index;
            --swaps;
        }
    } else if (piece_index != 8) {
        return invalid;
    }
    return address;
}

// Pieces print in lowercase hex without leading zeros. The compressed run prints as '::' at index
// 0, or as ':' after the previous piece's separator, and its zero pieces are skipped. Example:
// 1,0,0,0,0,0,0,2 prints as '1::2'.
std::string serialize_ipv6(const Ipv6Address& address) {
    // The first longest run of two or more zero pieces is compressed.
    std::optional<std::size_t> compress;
    // best starts at 1, so a single zero piece is never compressed, and the strict > keeps the
    // first of several runs of equal length.
    std::size_t best = 1;
    for (std::size_t i = 0; i < 8;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < 8 && address[end] == 0) {
            ++end;
        }
        if (end - i > best) {
            best = end - i;
            compress = i;
        }
        i = end;
    }
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    bool ignore_zero = false;
    for (std::size_t i = 0; i < 8; ++i) {
        if (ignore_zero && address[i] == 0) {
            continue;
        }
        ignore_zero = false;
        if (compress == i) {
            out += i == 0 ? "::" : ":";
            ignore_zero = true;
            continue;
        }
        const unsigned piece = address[i];
        bool started = false;
        for (int shift = 12; shift >= 0; shift -= 4) {
            const unsigned digit = (piece >> shift) & 0xF;
            // shift == 0 makes a zero piece print as a single '0'.
            if (digit != 0 || started || shift == 0) {
                out.push_back(HEX[digit]);
                started = true;
            }
        }
        if (i != 7) {
            out.push_back(':');
        }
    }
    return out;
}

// ---- IPv4 -------------------------------------------------------------------------------------

// Values beyond 2^32 are all equally invalid; saturating keeps long digit runs from overflowing.
constexpr std::uint64_t IPV4_NUMBER_CAP = std::uint64_t{1} << 40;

// A '0x' or '0X' prefix means hex, and any other leading '0' with more digits after it means
// octal; otherwise the number is decimal. '0x' alone leaves nothing to read and yields 0.
// Examples: '0x7f' is 127 and '010' is 8. Empty input or a digit invalid for the radix gives
// nullopt.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
    if (input.empty()) {
        return std::nullopt;
    }
    unsigned radix = 10;
    if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
        input.remove_prefix(2);
        radix = 16;
    } else if (input.size() >= 2 && input[0] == '0') {
        input.remove_prefix(1);
        radix = 8;
    }
    std::uint64_t value = 0;
    for (char ch : input) {
        const auto c = static_cast<char32_t>(static_cast<unsigned char>(ch));
        unsigned digit = 0;
        if (radix == 16 && is_ascii_hex_digit(c)) {
            digit = hex_value(c);
        } else if (radix == 10 && is_ascii_digit(c)) {
            digit = static_cast<unsigned>(c - '0');
        } else if (radix == 8 && c >= '0' && c <= '7') {
            digit = static_cast<unsigned>(c - '0');
        } else {
            return std::nullopt;
        }
        value = value * radix + digit;
        // Any capped value still exceeds every limit that parse_ipv4 checks, so a capped number is
        // rejected there.
        if (value > IPV4_NUMBER_CAP) {
            value = IPV4_NUMBER_CAP;
        }
    }
    return value;
}

// Always returns at least one part, and empty parts are kept: 'a..b.' gives 'a', '', 'b', ''.
std::vector<std::string_view> split_on_dots(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = text.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, dot - start));
        start = dot + 1;
    }
}

// Decides whether a domain must be parsed as IPv4 by looking at its last label, ignoring one
// trailing empty label. It is true when that label is all decimal digits or is otherwise a valid
// IPv4 number. 'example.1.' is true and 'a.0xg' is false.
bool ends_in_number(std::string_view domain) {
    std::vector<std::string_view> parts = split_on_dots(domain);
    if (parts.back().empty()) {
        // An empty domain has no label at all.
        if (parts.size() == 1) {
            return false;
        }
        parts.pop_back();
    }
    const std::string_view last = parts.back();
    // An empty last label, as in 'a..', falls through to parse_ipv4_number, which rejects the
    // empty string.
    if (!last.empty()) {
        bool all_digits = true;
        for (char c : last) {
            all_digits = all_digits && c >= '0' && c <= '9';
        }
        if (all_digits) {
            return true;
        }
    }
    return parse_ipv4_number(last).has_value();
}

// Takes up to four numbers and allows one trailing dot. Every number but the last must be at most
// 255, and the last fills the remaining bytes, so its limit is 2^(8 * (5 - n)). Example: in
// '1.2.772' the limit is 2^16, and (1 << 24) + (2 << 16) + 772 gives 0x01020304.
Result<std::uint32_t> parse_ipv4(std::string_view input) {
    std::vector<std::string_view> parts = split_on_dots(input);
    // Only one trailing empty part is dropped. An empty part anywhere else fails in
    // parse_ipv4_number.
    if (parts.back().empty() && parts.size() > 1) {
        parts.pop_back();
    }
    if (parts.size() > 4) {
        return fail("invalid IPv4 address");
    }
    std::vector<std::uint64_t> numbers;
    for (std::string_view part : parts) {
        const auto number = parse_ipv4_number(part);
        if (!number) {
            return fail("invalid IPv4 address");
        }
        numbers.push_back(*number);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255) {
            return fail("invalid IPv4 address");
        }
    }
    const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
    if (numbers.back() >= limit) {
        return fail("invalid IPv4 address");
    }
    std::uint64_t ipv4 = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        ipv4 += numbers[i] << (8 * (3 - i));
    }
    return static_cast<std::uint32_t>(ipv4);
}

std::string serialize_ipv4(std::uint32_t address) {
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += std::to_string((address >> shift) & 0xFF);
        if (shift != 0) {
            out.push_back('.');
        }
    }
    return out;
}

// ---- hosts ------------------------------------------------------------------------------------

Result<std::string> parse_host(std::u32string_view input, bool is_opaque) {
    // Handles three host forms. Text in brackets is IPv6 and is reserialized in brackets. Opaque
    // hosts, used for non-special schemes, are only checked and percent-encoded. Anything else is
    // percent-decoded, passed through domain_to_ascii, and replaced by its dotted IPv4 form when
    // its last label is numeric.
    if (!input.empty() && input.front() == '[') {
        if (input.size() < 2 || input.back() != ']') {
            return fail("invalid IPv6 address");
        }
        // '[]' passes the size check and reaches parse_ipv6 as empty input, which fails there.
        const auto address = VORN_TRY(parse_ipv6(input.substr(1, input.size() - 2)));
        return "[" + serialize_ipv6(address) + "]";
    }
    if (is_opaque) {
        std::string out;
        for (char32_t c : input) {
            if (is_forbidden_host_code_point(c)) {
                return fail("forbidden code point in host");
            }
            append_encoded(out, c, PercentEncodeSet::c0_control);
        }
        return out;
    }
    // Decoding works on bytes, so percent-escapes may form UTF-8 sequences. Bytes that are not
    // valid UTF-8 are handled by decode_utf8_lossy rather than failing here.
    const std::string domain = encode_utf8(decode_utf8_lossy(percent_decode(encode_utf8(input))));
    std::string ascii = VORN_TRY(domain_to_ascii(domain));
    // Once the last label is numeric, the whole host must be a valid IPv4 address or parsing
    // fails; 'a.1' fails rather than staying a domain.
    if (ends_in_number(ascii)) {
        return serialize_ipv4(VORN_TRY(parse_ipv4(ascii)));
    }
    return ascii;
}

// ---- path helpers -----------------------------------------------------------------------------

bool is_windows_drive_letter(std::u32string_view s) {
    // Accepts ':' or '|' after the letter; the normalized form accepts only ':'.
    return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool is_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) &&
           (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) {
    return is_windows_drive_letter(s) && s[1] == ':';
}
// A drive letter at the start counts only when it ends the input or is followed by '/', '\\', '?'
// or '#': 'c:/x' counts and 'c:x' does not.
bool starts_with_windows_drive_letter(std::u32string_view s) {
    if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) {
        return false;
    }
    if (s.size() == 2) {
        return true;
    }
    const char32_t c = s[2];
    return c == '/' || c == '\\' || c == '?' || c == '#';
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(static_cast<unsigned char>(a[i])) !=
            ascii_lower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}
// Percent-encoded dots count as dots, compared without regard to case, so '%2E' is a single-dot
// segment and '.%2e' a double-dot one.
bool is_single_dot_segment(std::string_view s) {
    return s == "." || equals_ignoring_ascii_case(s, "%2e");
}
bool is_double_dot_segment(std::string_view s) {
    return s == ".." || equals_ignoring_ascii_case(s, ".%2e") ||
           equals_ignoring_ascii_case(s, "%2e.") || equals_ignoring_ascii_case(s, "%2e%2e");
}

// Covers every C0 control and the space; used to trim both ends of the whole input.
bool is_c0_control_or_space(char32_t c) {
    return c <= 0x20;
}
bool is_tab_or_newline(char32_t c) {
    return c == '\t' || c == '\n' || c == '\r';
}

// Removes tab, LF and CR everywhere in the text, not only at its ends.
std::u32string without_tabs_and_newlines(std::u32string text) {
    std::erase_if(text, is_tab_or_newline);
    return text;
}

}  // namespace

// ---- the state machine ------------------------------------------------------------------------

class UrlParser {
  public:
    // run() switches on the current state for each code point. A state moves on by setting
    // m_state, and often steps p back so that the next state sees the same code point.
    enum class State {
        scheme_start,
        scheme,
        no_scheme,
        special_relative_or_authority,
        path_or_authority,
        relative,
        relative_slash,
        special_authority_slashes,
        special_authority_ignore_slashes,
        authority,
        host,
        hostname,
        port,
        file,
        file_slash,
        file_host,
        path_start,
        path,
        opaque_path,
        query,
        fragment,
    };

    // With an override, the machine starts in that state, and several states stop early or refuse
    // to move on, so only that component changes. Without one it starts at scheme_start. The
    // parser holds references to the input, base and url, which must all outlive it.
    UrlParser(std::u32string_view input, const Url* base, Url& url,
              std::optional<State> state_override)
        : m_input(input),
          m_base(base),
          m_url(url),
          m_override(state_override),
          m_state(state_override.value_or(State::scheme_start)) {}

    Result<void> run();

  private:
    // Negative or past-the-end indices yield END; p reaches -1 when a would-be scheme is
    // abandoned.
    char32_t at(std::ptrdiff_t i) const {
        return i >= 0 && static_cast<std::size_t>(i) < m_input.size()
                   ? m_input[static_cast<std::size_t>(i)]
                   : END;
    }
    // Returns an empty view when i is at or past the end.
    std::u32string_view rest_from(std::ptrdiff_t i) const {
        return static_cast<std::size_t>(i) < m_input.size()
                   ? m_input.substr(static_cast<std::size_t>(i))
                   : std::u32string_view{};
    }
    bool special() const { return is_special_scheme(m_url.m_scheme); }
    // Drops the last segment, except that a file URL whose only segment is a normalized drive
    // letter such as 'c:' keeps it, so '..' cannot climb above the drive.
    void shorten_path() {
        auto& path = m_url.m_segments;
        if (m_url.m_scheme == "file" && path.size() == 1 &&
            is_normalized_windows_drive_letter(path[0])) {
            return;
        }
        if (!path.empty()) {
            path.pop_back();
        }
    }
    // Dereferences m_base; it is called only from states that are reached with a base present.
    void copy_authority_from_base() {
        m_url.m_username = m_base->m_username;
        m_url.m_password = m_base->m_password;
        m_url.m_host = m_base->m_host;
        m_url.m_port = m_base->m_port;
    }

    std::u32string_view m_input;
    const Url* m_base;
    Url& m_url;
    std::optional<State> m_override;
    State m_state;
};

// Moves p over the input one code point at a time, plus at least one step at p == size with c ==
// END, so every state can finish. A state rereads the current code point by stepping p back, and
// consumes a lookahead code point by stepping it forward. buffer holds scheme, authority, host,
// port or query text; path_buffer holds one path segment already encoded.
Result<void> UrlParser::run() {
    std::u32string buffer;
    std::string path_buffer;  // the path state's buffer, already percent-encoded
    // These flags persist across steps of the authority and host states.
    bool at_sign_seen = false;
    bool inside_brackets = false;
    bool password_token_seen = false;
    const auto size = static_cast<std::ptrdiff_t>(m_input.size());

    for (std::ptrdiff_t p = 0;; ++p) {
        const char32_t c = at(p);
        switch (m_state) {
            case State::scheme_start:
                if (is_ascii_alpha(c)) {
                    buffer.push_back(ascii_lower(c));
                    m_state = State::scheme;
                } else if (!m_override) {
                    m_state = State::no_scheme;
                    // The loop's ++p brings back the same code point for no_scheme.
                    --p;
                } else {
                    return fail("invalid scheme");
                }
                break;

            case State::scheme:
                if (is_ascii_alphanumeric(c) || c == '+' || c == '-' || c == '.') {
                    buffer.push_back(ascii_lower(c));
                } else if (c == ':') {
                    m_url.m_scheme = encode_utf8(buffer);
                    buffer.clear();
                    if (m_url.m_scheme == "file") {
                        m_state = State::file;
                    } else if (special() && m_base != nullptr &&
                               m_base->m_scheme == m_url.m_scheme) {
                        m_state = State::special_relative_or_authority;
                    } else if (special()) {
                        m_state = State::special_authority_slashes;
                    } else if (at(p + 1) == '/') {
                        m_state = State::path_or_authority;
                        ++p;
                    } else {
                        // Anything else after a non-special scheme is an opaque path, as in
                        // 'mailto:x'.
                        m_url.m_opaque_path = true;
                        m_url.m_path.clear();
                        m_state = State::opaque_path;
                    }
                } else if (!m_override) {
                    buffer.clear();
                    m_state = State::no_scheme;
                    // Not a scheme after all: with p at -1, parsing restarts from the first code
                    // point in no_scheme.
                    p = -1;
                } else {
                    return fail("invalid scheme");
                }
                break;

            case State::no_scheme:
                // Without a base, or with a base whose path is opaque, only a bare fragment such
                // as '#x' can be resolved.
                if (m_base == nullptr || (m_base->m_opaque_path && c != '#')) {
                    return fail("relative URL without a base");
                } else if (m_base->m_opaque_path && c == '#') {
                    m_url.m_scheme = m_base->m_scheme;
                    m_url.m_path = m_base->m_path;
                    m_url.m_opaque_path = true;
                    m_url.m_query = m_base->m_query;
                    m_url.m_fragment = "";
                    m_state = State::fragment;
                } else if (m_base->m_scheme != "file") {
                    m_state = State::relative;
                    --p;
                } else {
                    m_state = State::file;
                    --p;
                }
                break;

            case State::special_relative_or_authority:
                if (c == '/' && at(p + 1) == '/') {
                    m_state = State::special_authority_ignore_slashes;
                    ++p;
                } else {
                    m_state = State::relative;
                    --p;
                }
                break;

            case State::path_or_authority:
                if (c == '/') {
                    m_state = State::authority;
                } else {
                    m_state = State::path;
                    --p;
                }
                break;

            case State::relative:
                m_url.m_scheme = m_base->m_scheme;
                // A reference starting with '/' (or '\\' for special schemes) goes on to replace
                // the authority or path. Anything else inherits the base's authority, path and
                // query, then overrides the parts it supplies.
                if (c == '/' || (special() && c == '\\')) {
                    m_state = State::relative_slash;
                } else {
                    copy_authority_from_base();
                    m_url.m_segments = m_base->m_segments;
                    m_url.m_query = m_base->m_query;
                    if (c == '?') {
                        m_url.m_query = "";
                        m_state = State::query;
                    } else if (c == '#') {
                        m_url.m_fragment = "";
                        m_state = State::fragment;
                    } else if (c != END) {
                        // A path-relative reference drops the base's query and last segment: base
                        // '/a/b' with 'c' gives '/a/c'.
                        m_url.m_query.reset();
                        shorten_path();
                        m_state = State::path;
                        --p;
                    }
                }
                break;

            case State::relative_slash:
                if (special() && (c == '/' || c == '\\')) {
                    m_state = State::special_authority_ignore_slashes;
                } else if (c == '/') {
                    m_state = State::authority;
                } else {
                    copy_authority_from_base();
                    m_state = State::path;
                    --p;
                }
                break;

            case State::special_authority_slashes:
                // Slashes are optional for special schemes. This step only skips a '//' that is
                // present, and the next state ignores any further slashes or backslashes.
                m_state = State::special_authority_ignore_slashes;
                if (c == '/' && at(p + 1) == '/') {
                    ++p;
                } else {
                    --p;
                }
                break;

            case State::special_authority_ignore_slashes:
                if (c != '/' && c != '\\') {
                    m_state = State::authority;
                    --p;
                }
                break;

            case State::authority:
                // Each '@' flushes buffer into the userinfo. An earlier '@' is kept as '%40' at
                // the front of the buffer, so 'a@b@host' gives username 'a%40b'. The first ':'
                // across all flushes splits the username from the password.
                if (c == '@') {
                    if (at_sign_seen) {
                        buffer.insert(0, U"%40");
                    }
                    at_sign_seen = true;
                    for (char32_t code_point : buffer) {
                        if (code_point == ':' && !password_token_seen) {
                            password_token_seen = true;
                            continue;
                        }
                        append_encoded(password_token_seen ? m_url.m_password : m_url.m_username,
                                       code_point, PercentEncodeSet::userinfo);
                    }
                    buffer.clear();
                } else if (c == END || c == '/' || c == '?' || c == '#' ||
                           (special() && c == '\\')) {
                    // 'user@' with no host after it is rejected.
                    if (at_sign_seen && buffer.empty()) {
                        return fail("missing host");
                    }
                    // Steps p back to the first buffered code point, and one further back for the
                    // loop's increment, so that the host state rereads the whole host text.
                    p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
                    buffer.clear();
                    m_state = State::host;
                } else {
                    buffer.push_back(c);
                }
                break;

            case State::host:
            case State::hostname:
                // Under an override, host changes for file URLs go through file_host instead.
                if (m_override && m_url.m_scheme == "file") {
                    --p;
                    m_state = State::file_host;
                } else if (c == ':' && !inside_brackets) {
                    if (buffer.empty()) {
                        return fail("missing host");
                    }
                    // An override that sets only the hostname may not also set a port.
                    if (m_override == State::hostname) {
                        return fail("unexpected port");
                    }
                    m_url.m_host = VORN_TRY(parse_host(buffer, !special()));
                    buffer.clear();
                    m_state = State::port;
                } else if (c == END || c == '/' || c == '?' || c == '#' ||
                           (special() && c == '\\')) {
                    --p;
                    if (special() && buffer.empty()) {
                        return fail("missing host");
                    }
                    // An override cannot empty the host while credentials or a port are present.
                    if (m_override && buffer.empty() &&
                        (!m_url.m_username.empty() || !m_url.m_password.empty() || m_url.m_port)) {
                        return fail("missing host");
                    }
                    m_url.m_host = VORN_TRY(parse_host(buffer, !special()));
                    buffer.clear();
                    m_state = State::path_start;
                    // Under an override, parsing stops once the host is set.
                    if (m_override) {
                        return {};
                    }
                } else {
                    if (c == '[') {
                        inside_brackets = true;
                    }
                    if (c == ']') {
                        inside_brackets = false;
                    }
                    buffer.push_back(c);
                }
                break;

            case State::port:
                if (is_ascii_digit(c)) {
                    buffer.push_back(c);
                } else if (c == END || c == '/' || c == '?' || c == '#' ||
                           (special() && c == '\\') || m_override) {
                    if (!buffer.empty()) {
                        std::uint32_t port = 0;
                        for (char32_t digit : buffer) {
                            port = port * 10 + static_cast<std::uint32_t>(digit - '0');
                            // Checked after each digit, so a long run of digits fails before it
                            // can overflow.
                            if (port > 65535) {
                                return fail("port out of range");
                            }
                        }
                        const auto default_value = default_port(m_url.m_scheme);
                        if (default_value && *default_value == port) {
                            m_url.m_port.reset();
                        } else {
                            m_url.m_port = static_cast<std::uint16_t>(port);
                        }
                        buffer.clear();
                        if (m_override) {
                            return {};
                        }
                    } else if (m_override) {
                        return fail("invalid port");
                    }
                    m_state = State::path_start;
                    --p;
                } else {
                    return fail("invalid port");
                }
                break;

            case State::file:
                m_url.m_scheme = "file";
                // A file URL always has a host, which is empty by default.
                m_url.m_host = "";
                if (c == '/' || c == '\\') {
                    m_state = State::file_slash;
                } else if (m_base != nullptr && m_base->m_scheme == "file") {
                    m_url.m_host = m_base->m_host;
                    m_url.m_segments = m_base->m_segments;
                    m_url.m_query = m_base->m_query;
                    if (c == '?') {
                        m_url.m_query = "";
                        m_state = State::query;
                    } else if (c == '#') {
                        m_url.m_fragment = "";
                        m_state = State::fragment;
                    } else if (c != END) {
                        m_url.m_query.reset();
                        // A drive letter at the start begins a new path instead of resolving
                        // against the base path.
                        if (!starts_with_windows_drive_letter(rest_from(p))) {
                            shorten_path();
                        } else {
                            m_url.m_segments.clear();
                        }
                        m_state = State::path;
                        --p;
                    }
                } else {
                    m_state = State::path;
                    --p;
                }
                break;

            case State::file_slash:
                if (c == '/' || c == '\\') {
                    m_state = State::file_host;
                } else {
                    if (m_base != nullptr && m_base->m_scheme == "file") {
                        m_url.m_host = m_base->m_host;
                        // When the new path has no drive letter but the base's first segment is
                        // one, that drive is carried over.
                        if (!starts_with_windows_drive_letter(rest_from(p)) &&
                            !m_base->m_segments.empty() &&
                            is_normalized_windows_drive_letter(m_base->m_segments[0])) {
                            m_url.m_segments.push_back(m_base->m_segments[0]);
                        }
                    }
                    m_state = State::path;
                    --p;
                }
                break;

            case State::file_host:
                if (c == END || c == '/' || c == '\\' || c == '?' || c == '#') {
                    --p;
                    // The drive-letter check is skipped under an override, so there the buffer
                    // goes on to host parsing.
                    if (!m_override && is_windows_drive_letter(buffer)) {
                        // The drive letter becomes the path's first segment, not a host.
                        path_buffer = encode_utf8(buffer);
                        buffer.clear();
                        m_state = State::path;
                    } else if (buffer.empty()) {
                        m_url.m_host = "";
                        if (m_override) {
                            return {};
                        }
                        m_state = State::path_start;
                    } else {
                        std::string host = VORN_TRY(parse_host(buffer, false));
                        // 'localhost' is stored as the empty host.
                        if (host == "localhost") {
                            host.clear();
                        }
                        m_url.m_host = std::move(host);
                        if (m_override) {
                            return {};
                        }
                        buffer.clear();
                        m_state = State::path_start;
                    }
                } else {
                    buffer.push_back(c);
                }
                break;

            case State::path_start:
                // Special schemes always enter path, consuming one leading slash or backslash.
                if (special()) {
                    m_state = State::path;
                    if (c != '/' && c != '\\') {
                        --p;
                    }
                } else if (!m_override && c == '?') {
                    m_url.m_query = "";
                    m_state = State::query;
                } else if (!m_override && c == '#') {
                    m_url.m_fragment = "";
                    m_state = State::fragment;
                } else if (c != END) {
                    m_state = State::path;
                    if (c != '/') {
                        --p;
                    }
                } else if (m_override && !m_url.m_host) {
                    m_url.m_segments.emplace_back();
                }
                break;

            case State::path: {
                // Each separator, or the end, closes path_buffer as one segment. '..' forms drop
                // the last segment and '.' forms are skipped. At the end, or before '?' or '#',
                // both leave an empty final segment so the path keeps a trailing slash.
                // '/a/b/../c' gives segments a, c.
                const bool slash = c == '/' || (special() && c == '\\');
                if (c == END || slash || (!m_override && (c == '?' || c == '#'))) {
                    if (is_double_dot_segment(path_buffer)) {
                        shorten_path();
                        if (!slash) {
                            m_url.m_segments.emplace_back();
                        }
                    } else if (is_single_dot_segment(path_buffer) && !slash) {
                        m_url.m_segments.emplace_back();
                    } else if (!is_single_dot_segment(path_buffer)) {
                        if (m_url.m_scheme == "file" && m_url.m_segments.empty() &&
                            is_windows_drive_letter(path_buffer)) {
                            // A file path's leading 'c|' is normalized to 'c:'.
                            path_buffer[1] = ':';
                        }
                        m_url.m_segments.push_back(path_buffer);
                    }
                    path_buffer.clear();
                    if (c == '?') {
                        m_url.m_query = "";
                        m_state = State::query;
                    } else if (c == '#') {
                        m_url.m_fragment = "";
                        m_state = State::fragment;
                    }
                } else {
                    // Under an override, '?' and '#' are ordinary path characters and are encoded
                    // here.
                    append_encoded(path_buffer, c, PercentEncodeSet::path);
                }
                break;
            }

            case State::opaque_path:
                if (c == '?') {
                    m_url.m_query = "";
                    m_state = State::query;
                } else if (c == '#') {
                    m_url.m_fragment = "";
                    m_state = State::fragment;
                } else if (c == ' ') {
                    const char32_t next = at(p + 1);
                    // A space is encoded as '%20' only when '?' or '#' follows it; other spaces
                    // stay literal.
                    m_url.m_path += (next == '?' || next == '#') ? "%20" : " ";
                } else if (c != END) {
                    append_encoded(m_url.m_path, c, PercentEncodeSet::c0_control);
                }
                break;

            case State::query:
                // The query is encoded all at once when it ends, and special schemes also encode
                // '\''. Under an override, '#' stays part of the query.
                if ((!m_override && c == '#') || c == END) {
                    const PercentEncodeSet set =
                        special() ? PercentEncodeSet::special_query : PercentEncodeSet::query;
                    if (!m_url.m_query) {
                        m_url.m_query = "";
                    }
                    for (char32_t code_point : buffer) {
                        append_encoded(*m_url.m_query, code_point, set);
                    }
                    buffer.clear();
                    if (c == '#') {
                        m_url.m_fragment = "";
                        m_state = State::fragment;
                    }
                } else {
                    buffer.push_back(c);
                }
                break;

            case State::fragment:
                if (c != END) {
                    if (!m_url.m_fragment) {
                        m_url.m_fragment = "";
                    }
                    append_encoded(*m_url.m_fragment, c, PercentEncodeSet::fragment);
                }
                break;
        }
        // The loop breaks only after the switch, so a state that steps back at END lets the next
        // state run its own END step.
        if (p >= size) {
            break;
        }
    }
    return {};
}

// ---- Url --------------------------------------------------------------------------------------

std::string_view Url::scheme() const {
    return m_scheme;
}
std::string_view Url::username() const {
    return m_username;
}
std::string_view Url::password() const {
    return m_password;
}
std::optional<std::string_view> Url::host() const {
    if (!m_host) {
        return std::nullopt;
    }
    return std::string_view(*m_host);
}
std::optional<std::uint16_t> Url::port() const {
    return m_port;
}
std::string_view Url::path() const {
    return m_path;
}
std::optional<std::string_view> Url::query() const {
    if (!m_query) {
        return std::nullopt;
    }
    return std::string_view(*m_query);
}
std::optional<std::string_view> Url::fragment() const {
    if (!m_fragment) {
        return std::nullopt;
    }
    return std::string_view(*m_fragment);
}
bool Url::is_special() const {
    return is_special_scheme(m_scheme);
}

std::string Url::origin() const {
    if (m_scheme == "blob") {
        auto inner = parse_url(m_path);
        if (inner && (inner->m_scheme == "http" || inner->m_scheme == "https")) {
            return inner->origin();
        }
        return "null";
    }
    if (m_scheme == "ftp" || m_scheme == "http" || m_scheme == "https" || m_scheme == "ws" ||
        m_scheme == "wss") {
        std::string out = m_scheme + "://" + m_host.value_or("");
        if (m_port) {
            out += ":" + std::to_string(*m_port);
        }
        return out;
    }
    return "null";
}

// Must run after every parse. It rebuilds m_path from m_segments unless the path is opaque, then
// builds m_href. Without a host, a path whose first segment is empty gets '/.' in front, so a path
// like '//x' is not read back as an authority.
void Url::serialize() {
    if (!m_opaque_path) {
        m_path.clear();
        for (const std::string& segment : m_segments) {
            m_path.push_back('/');
            m_path += segment;
        }
    }
    m_href = m_scheme + ":";
    if (m_host) {
        m_href += "//";
        // Credentials appear only when at least one is non-empty, and ':password' only when the
        // password is non-empty.
        if (!m_username.empty() || !m_password.empty()) {
            m_href += m_username;
            if (!m_password.empty()) {
                m_href += ":" + m_password;
            }
            m_href.push_back('@');
        }
        m_href += *m_host;
        if (m_port) {
            m_href += ":" + std::to_string(*m_port);
        }
    } else if (!m_opaque_path && m_segments.size() > 1 && m_segments[0].empty()) {
        m_href += "/.";
    }
    m_href += m_path;
    if (m_query) {
        m_href += "?" + *m_query;
    }
    if (m_fragment) {
        m_href += "#" + *m_fragment;
    }
}

// Trims C0 controls and spaces from both ends, removes tabs and newlines inside, then runs the
// machine from scheme_start against the optional base.
Result<Url> parse_url(std::string_view input, const Url* base) {
    std::u32string text = decode_utf8_lossy(input);
    std::size_t first = 0;
    while (first < text.size() && is_c0_control_or_space(text[first])) {
        ++first;
    }
    std::size_t last = text.size();
    while (last > first && is_c0_control_or_space(text[last - 1])) {
        --last;
    }
    text = without_tabs_and_newlines(text.substr(first, last - first));

    Url url;
    UrlParser parser(text, base, url, std::nullopt);
    VORN_TRY(parser.run());
    url.serialize();
    return url;
}

// Resets what the chosen state expects, then runs with that state as the override and no base.
// Only tabs and newlines are removed; the ends are not trimmed. serialize runs even when the run
// fails, so href matches whatever was written before the failure.
Result<void> parse_url_component(std::string_view input, Url& url, UrlComponentState state) {
    const std::u32string text = without_tabs_and_newlines(decode_utf8_lossy(input));
    UrlParser::State start = UrlParser::State::hostname;
    switch (state) {
        case UrlComponentState::hostname:
            start = UrlParser::State::hostname;
            break;
        case UrlComponentState::port:
            start = UrlParser::State::port;
            break;
        case UrlComponentState::path_start:
            start = UrlParser::State::path_start;
            // Path changes clear the segments first, so the new path replaces the old one rather
            // than extending it.
            url.m_opaque_path = false;
            url.m_segments.clear();
            break;
        case UrlComponentState::opaque_path:
            start = UrlParser::State::opaque_path;
            url.m_opaque_path = true;
            url.m_segments.clear();
            url.m_path.clear();
            break;
        case UrlComponentState::query:
            start = UrlParser::State::query;
            // An existing query or fragment is kept, and the query or fragment state appends the
            // new encoded text after it.
            if (!url.m_query) {
                url.m_query = "";
            }
            break;
        case UrlComponentState::fragment:
            start = UrlParser::State::fragment;
            if (!url.m_fragment) {
                url.m_fragment = "";
            }
            break;
    }
    UrlParser parser(text, nullptr, url, start);
    auto status = parser.run();
    url.serialize();
    return status;
}

// ---- helpers ----------------------------------------------------------------------------------

bool is_special_scheme(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
           scheme == "ftp" || scheme == "file";
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") {
        return 80;
    }
    if (scheme == "https" || scheme == "wss") {
        return 443;
    }
    if (scheme == "ftp") {
        return 21;
    }
    return std::nullopt;
}

// Works on bytes, so each byte of a multi-byte UTF-8 sequence becomes its own %XX.
std::string percent_encode(std::string_view text, PercentEncodeSet set) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        const auto byte = static_cast<unsigned char>(ch);
        if (in_encode_set(byte, set)) {
            append_percent_byte(out, byte);
        } else {
            out.push_back(ch);
        }
    }
    return out;
}

// A '%' not followed by two hex digits is copied as is: '%4' and '%zz' stay literal, while '%41'
// becomes 'A'.
std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto hex = [&](std::size_t j) {
            return j < text.size() && is_ascii_hex_digit(static_cast<unsigned char>(text[j]));
        };
        if (text[i] == '%' && hex(i + 1) && hex(i + 2)) {
            out.push_back(
                static_cast<char>(hex_value(static_cast<unsigned char>(text[i + 1])) * 16 +
                                  hex_value(static_cast<unsigned char>(text[i + 2]))));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// Splits on '&', skipping empty pieces, and splits each piece on its first '='. '+' becomes a
// space before percent-decoding, so an encoded '%2B' still yields '+'. Example: 'a=1+2&&b' gives
// (a, '1 2') and (b, '').
std::vector<std::pair<std::string, std::string>> parse_form_pairs(std::string_view input) {
    std::vector<std::pair<std::string, std::string>> pairs;
    const auto decode = [](std::string_view raw) {
        std::string text(raw);
        for (char& c : text) {
            if (c == '+') {
                c = ' ';
            }
        }
        return encode_utf8(decode_utf8_lossy(percent_decode(text)));
    };
    std::size_t start = 0;
    // start <= size lets a final empty piece be visited, and start = end + 1 past the last piece
    // ends the loop.
    while (start <= input.size()) {
        std::size_t end = input.find('&', start);
        if (end == std::string_view::npos) {
            end = input.size();
        }
        const std::string_view piece = input.substr(start, end - start);
        if (!piece.empty()) {
            const std::size_t equals = piece.find('=');
            if (equals == std::string_view::npos) {
                pairs.emplace_back(decode(piece), std::string());
            } else {
                pairs.emplace_back(decode(piece.substr(0, equals)),
                                   decode(piece.substr(equals + 1)));
            }
        }
        start = end + 1;
    }
    return pairs;
}

}  // namespace vorn::url
