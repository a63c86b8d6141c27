// The syntax of PatternRegex: an expression's text to its tree, with every class resolved to a set
// of code point ranges.

#include <unicode/uchar.h>
#include <unicode/uset.h>

#include <algorithm>
#include <optional>

#include "base/url/pattern_regex_internal.h"
#include "base/url/unicode.h"

namespace vorn::url::regex_syntax {

namespace {

constexpr char32_t MAX_CODE_POINT = 0x10FFFF;
// Repeat counts above this are rejected as unsupported. The check covers min, and max unless max
// is UNBOUNDED, which marks a quantifier with no upper limit.
constexpr std::uint32_t MAX_REPEAT_COUNT = 10000;

// ---- code point sets --------------------------------------------------------------------------

CodeRanges normalized(CodeRanges ranges) {
    // Sorting by start, then end, lets one pass merge ranges. A range that overlaps or directly
    // touches the previous one (first <= previous second + 1) extends it. For example
    // {5,9},{1,3},{4,4} sorts to {1,3},{4,4},{5,9} and merges to {1,9}.
    std::sort(ranges.begin(), ranges.end());
    CodeRanges out;
    for (const auto& range : ranges) {
        if (!out.empty() && range.first <= out.back().second + 1) {
            out.back().second = std::max(out.back().second, range.second);
        } else {
            out.push_back(range);
        }
    }
    return out;
}

// Takes the union by appending b and renormalizing, so the result is sorted and disjoint even when
// the inputs overlap each other.
CodeRanges united(CodeRanges a, const CodeRanges& b) {
    a.insert(a.end(), b.begin(), b.end());
    return normalized(std::move(a));
}

// Expects both inputs normalized. Because a is sorted, j only moves forward, so b is scanned once
// over the whole of a. Each b range that overlaps the current a range cuts it: the gap below it is
// emitted and low moves past it. A b range that reaches high leaves nothing. Example: a={0,10} and
// b={3,4},{8,20} emit {0,2}, then {5,7}, and then stop because 20 >= 10.
CodeRanges subtracted(const CodeRanges& a, const CodeRanges& b) {
    CodeRanges out;
    std::size_t j = 0;
    for (auto [low, high] : a) {
        // A b range ending below low cannot touch this a range or any later one, since a is
        // sorted.
        while (j < b.size() && b[j].second < low) {
            ++j;
        }
        // k scans from j without moving it, so a b range that spans into the next a range is seen
        // again for that range.
        std::size_t k = j;
        bool empty = false;
        while (k < b.size() && b[k].first <= high) {
            if (b[k].first > low) {
                out.emplace_back(low, b[k].first - 1);
            }
            if (b[k].second >= high) {
                empty = true;
                break;
            }
            low = b[k].second + 1;
            ++k;
        }
        if (!empty) {
            out.emplace_back(low, high);
        }
    }
    return out;
}

const CodeRanges& all_code_points() {
    static const CodeRanges all{{0, MAX_CODE_POINT}};
    return all;
}

// Computes a minus (everything minus b). Like subtracted, it needs normalized inputs.
CodeRanges intersected(const CodeRanges& a, const CodeRanges& b) {
    return subtracted(a, subtracted(all_code_points(), b));
}

// The code points that simple case folding changes.
const CodeRanges& folding_changes() {
    // Built once, on first use. ICU's Changes_When_Casefolded property supplies the candidates. A
    // candidate is kept only when simple_case_fold maps it to a different code point, so the set
    // matches exactly what folded() and character_node() do. If applying the property fails, count
    // is 0 and the set stays empty.
    static const CodeRanges changes = [] {
        CodeRanges out;
        UErrorCode status = U_ZERO_ERROR;
        USet* candidates = uset_openEmpty();
        uset_applyIntPropertyValue(candidates, UCHAR_CHANGES_WHEN_CASEFOLDED, 1, &status);
        const int32_t count = U_SUCCESS(status) ? uset_getItemCount(candidates) : 0;
        for (int32_t i = 0; i < count; ++i) {
            UChar32 start = 0;
            UChar32 end = 0;
            // uset_getItem returns 0 for a code point range and a nonzero length for a string
            // item, so only ranges are expanded here.
            if (uset_getItem(candidates, i, &start, &end, nullptr, 0, &status) != 0) {
                continue;
            }
            for (UChar32 c = start; c <= end; ++c) {
                const auto code_point = static_cast<char32_t>(c);
                if (simple_case_fold(code_point) != code_point) {
                    out.emplace_back(code_point, code_point);
                }
            }
        }
        uset_close(candidates);
        // The single code points collected above are merged back into ranges.
        return normalized(std::move(out));
    }();
    return changes;
}

// Under the 'i' flag sets hold folded code points only, and input is folded before lookup.
CodeRanges folded(const CodeRanges& set) {
    // Code points that folding leaves alone are kept as they are. Each one that folding changes is
    // replaced by its fold, so a set {'A','C'} ends up as {'a','c'}. A folded set therefore never
    // holds a code point that folding changes, which complement() relies on.
    CodeRanges out = subtracted(set, folding_changes());
    for (auto [low, high] : intersected(set, folding_changes())) {
        // The loop runs once per code point, so its cost grows with how much of the set overlaps
        // folding_changes().
        for (char32_t c = low; c <= high; ++c) {
            const char32_t f = simple_case_fold(c);
            out.emplace_back(f, f);
        }
    }
    return normalized(std::move(out));
}

CodeRanges digit_set() {
    return {{'0', '9'}};
}
CodeRanges word_set() {
    return {{'0', '9'}, {'A', 'Z'}, {'_', '_'}, {'a', 'z'}};
}
CodeRanges space_set() {
    return normalized({{'\t', '\r'},
                       {' ', ' '},
                       {0xA0, 0xA0},
                       {0x1680, 0x1680},
                       {0x2000, 0x200A},
                       {0x2028, 0x2029},
                       {0x202F, 0x202F},
                       {0x205F, 0x205F},
                       {0x3000, 0x3000},
                       {0xFEFF, 0xFEFF}});
}

// Characters that an escape may name as themselves both inside and outside a class;
// parse_character_escape also accepts '/' in the same way.
bool is_syntax_character(char32_t c) {
    switch (c) {
        case '^':
        case '$':
        case '\\':
        case '.':
        case '*':
        case '+':
        case '?':
        case '(':
        case ')':
        case '[':
        case ']':
        case '{':
        case '}':
        case '|':
            return true;
        default:
            return false;
    }
}

// A class operand must not be one of these unescaped. '[' and '\\' are handled before this check,
// and ']' ends the class before an operand is read, so in practice the error covers the rest.
bool is_class_set_syntax_character(char32_t c) {
    switch (c) {
        case '(':
        case ')':
        case '[':
        case ']':
        case '{':
        case '}':
        case '/':
        case '-':
        case '\\':
        case '|':
            return true;
        default:
            return false;
    }
}

// Two equal characters from this list in a row are reserved inside a class and rejected by
// parse_class_operand, while a single one is a literal.
bool is_class_set_reserved_double_punctuator_char(char32_t c) {
    return std::u32string_view(U"&!#$%*+,.:;<=>?@^`~").find(c) != std::u32string_view::npos;
}

// Inside a class, a backslash before one of these yields the character itself.
bool is_class_set_reserved_punctuator(char32_t c) {
    return std::u32string_view(U"&-!#%,:;<=>@`~").find(c) != std::u32string_view::npos;
}

bool is_hex(char32_t c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// Only called after is_hex. OR-ing with 0x20 lowercases 'A' to 'F': 'C' is 0x43, 0x43 | 0x20 gives
// 'c', and 'c' - 'a' + 10 gives 12.
std::uint32_t hex_digit(char32_t c) {
    if (c <= '9') {
        return c - '0';
    }
    return (c | 0x20) - 'a' + 10;
}

// ---- parser -----------------------------------------------------------------------------------

Node make_node(Node::Kind kind) {
    Node node;
    node.kind = kind;
    return node;
}

// A recursive-descent parser with a single cursor, m_pos, into the source. It descends through
// disjunction, alternative, term, then atom and quantifier, and turns character classes into
// CodeRanges on the spot. Under ignore_case every literal and set is stored already folded.
class RegexParser {
  public:
    RegexParser(std::u32string_view source, bool ignore_case)
        : m_source(source), m_ignore_case(ignore_case) {}

    // parse_disjunction stops only at ')' or at the end, so stopping short of the end means a ')'
    // had no opening '('.
    Result<Node> parse() {
        Node node = VORN_TRY(parse_disjunction());
        if (m_pos != m_source.size()) {
            return fail("invalid regular expression: unmatched ')'");
        }
        return node;
    }
    // Number of capturing groups, numbered from 1 in the order their '(' appears; meaningful after
    // parse().
    std::size_t group_count() const { return m_group_count; }

  private:
    char32_t peek(std::size_t ahead = 0) const {
        // Past the end it returns 0xFFFFFFFF, which is above every code point, so eat() and every
        // character test fail there.
        return m_pos + ahead < m_source.size() ? m_source[m_pos + ahead] : 0xFFFFFFFF;
    }
    bool at_end() const { return m_pos >= m_source.size(); }
    bool eat(char32_t c) {
        if (peek() != c) {
            return false;
        }
        ++m_pos;
        return true;
    }
    static Failure invalid(std::string_view what) {
        return fail("invalid regular expression: " + std::string(what));
    }
    static Failure unsupported(std::string_view what) {
        return fail("unsupported regular expression feature: " + std::string(what));
    }

    // Sets built directly from pattern text pass through here, so under ignore_case they are
    // folded exactly once. Sets derived from already-folded sets, such as complements and
    // set-operator results, are not folded again.
    CodeRanges leaf(CodeRanges set) const {
        set = normalized(std::move(set));
        return m_ignore_case ? folded(set) : set;
    }
    // Under ignore_case the universe leaves out code points that folding changes, because folded
    // sets never contain them. Complementing over the full range would add those unfolded code
    // points back. With 'i', \\D is every folded code point except '0' to '9'.
    CodeRanges complement(const CodeRanges& set) const {
        const CodeRanges universe =
            m_ignore_case ? subtracted(all_code_points(), folding_changes()) : all_code_points();
        return subtracted(universe, set);
    }

    Result<Node> parse_disjunction() {
        // There is always at least one alternative, which may be an empty sequence, so 'a|' gives
        // two alternatives, the second one empty.
        std::vector<Node> alternatives;
        while (true) {
            alternatives.push_back(VORN_TRY(parse_alternative()));
            if (!eat('|')) {
                break;
            }
        }
        // A single alternative is returned as it is, without an alternation wrapper.
        if (alternatives.size() == 1) {
            return std::move(alternatives.front());
        }
        Node node = make_node(Node::Kind::alternation);
        node.children = std::move(alternatives);
        return node;
    }

    Result<Node> parse_alternative() {
        Node node = make_node(Node::Kind::sequence);
        // Stops without consuming '|' or ')'; the caller decides what they mean.
        while (!at_end() && peek() != '|' && peek() != ')') {
            node.children.push_back(VORN_TRY(parse_term()));
        }
        return node;
    }

    Result<Node> parse_term() {
        // Anchors, word boundaries and lookarounds are marked non-quantifiable, so
        // parse_quantifier rejects a quantifier that follows them.
        bool quantifiable = true;
        Node atom;
        const char32_t c = peek();
        if (c == '^' || c == '$') {
            ++m_pos;
            atom = make_node(c == '^' ? Node::Kind::line_begin : Node::Kind::line_end);
            quantifiable = false;
        } else if (c == '\\' && (peek(1) == 'b' || peek(1) == 'B')) {
            atom = make_node(peek(1) == 'b' ? Node::Kind::word_boundary
                                            : Node::Kind::not_word_boundary);
            m_pos += 2;
            quantifiable = false;
        } else if (c == '(') {
            ++m_pos;
            // After '(?' only ':' (non-capturing), '=' or '!' (lookahead) and '<=' or '<!'
            // (lookbehind) are accepted. Named groups and every other form are reported as
            // unsupported.
            if (eat('?')) {
                if (eat(':')) {
                    atom = make_node(Node::Kind::group);
                } else if (peek() == '=' || peek() == '!') {
                    atom = make_node(Node::Kind::look);
                    atom.negative = peek() == '!';
                    ++m_pos;
                    quantifiable = false;
                } else if (peek() == '<' && (peek(1) == '=' || peek(1) == '!')) {
                    atom = make_node(Node::Kind::look);
                    atom.behind = true;
                    atom.negative = peek(1) == '!';
                    m_pos += 2;
                    quantifiable = false;
                } else if (peek() == '<') {
                    return unsupported("named groups");
                } else {
                    return unsupported("group modifiers");
                }
            } else {
                atom = make_node(Node::Kind::group);
                // The number is assigned when '(' is read, before the body is parsed, so an outer
                // group gets a lower number than the groups inside it.
                atom.capture = static_cast<int>(++m_group_count);
            }
            // The body is a full disjunction and stops at the ')' that is checked next.
            Node body = VORN_TRY(parse_disjunction());
            if (!eat(')')) {
                return invalid("unterminated group");
            }
            atom.children.push_back(std::move(body));
        } else if (c == '.') {
            ++m_pos;
            atom = make_node(Node::Kind::any);
        } else if (c == '[') {
            ++m_pos;
            CodeRanges set = VORN_TRY(parse_class());
            atom = make_node(Node::Kind::char_class);
            atom.ranges = std::move(set);
        } else if (c == '\\') {
            ++m_pos;
            atom = VORN_TRY(parse_atom_escape());
        } else if (c == '*' || c == '+' || c == '?' || c == '{') {
            return invalid("nothing to repeat");
        } else if (c == '}' || c == ']') {
            return invalid("lone bracket");
        } else {
            // Everything else is a literal; ')' and '|' never reach this point because
            // parse_alternative stops at them.
            ++m_pos;
            atom = character_node(c);
        }
        return parse_quantifier(std::move(atom), quantifiable);
    }

    Node character_node(char32_t c) const {
        Node node = make_node(Node::Kind::character);
        // Under ignore_case the literal is stored folded, the same way sets are.
        node.c = m_ignore_case ? simple_case_fold(c) : c;
        return node;
    }

    // Returns the atom unchanged when no quantifier follows. Otherwise it wraps the atom in a
    // repeat node holding min and max, and a trailing '?' makes the repeat lazy. Example: 'a{2,}?'
    // gives min 2, max UNBOUNDED, greedy false.
    Result<Node> parse_quantifier(Node atom, bool quantifiable) {
        std::uint32_t min = 0;
        std::uint32_t max = 0;
        const char32_t c = peek();
        if (c == '*') {
            min = 0;
            max = UNBOUNDED;
            ++m_pos;
        } else if (c == '+') {
            min = 1;
            max = UNBOUNDED;
            ++m_pos;
        } else if (c == '?') {
            min = 0;
            max = 1;
            ++m_pos;
        } else if (c == '{') {
            ++m_pos;
            // A '{' must be followed by digits. '{,5}' or a lone '{' is an error here, not a
            // literal.
            auto low = parse_count();
            if (!low) {
                return invalid("incomplete quantifier");
            }
            min = *low;
            max = min;
            // '{n}' means exactly n, '{n,}' means n or more, and in '{n,m}' m must be at least n.
            if (eat(',')) {
                max = UNBOUNDED;
                if (peek() != '}') {
                    auto high = parse_count();
                    if (!high) {
                        return invalid("incomplete quantifier");
                    }
                    max = *high;
                }
            }
            if (!eat('}')) {
                return invalid("incomplete quantifier");
            }
            if (max < min) {
                return invalid("numbers out of order in quantifier");
            }
        } else {
            return atom;
        }
        // The quantifier has been fully consumed by now, so a quantified anchor such as '^*' fails
        // here.
        if (!quantifiable) {
            return invalid("nothing to repeat");
        }
        // parse_count saturates, so a huge count arrives as a large value and is rejected here
        // rather than wrapping around.
        if ((max != UNBOUNDED && max > MAX_REPEAT_COUNT) || min > MAX_REPEAT_COUNT) {
            return unsupported("repeat counts above 10000");
        }
        Node node = make_node(Node::Kind::repeat);
        node.min = min;
        node.max = max;
        node.greedy = !eat('?');
        node.children.push_back(std::move(atom));
        return node;
    }

    // Saturates at UNBOUNDED - 1, so a long run of digits is never read as UNBOUNDED. Returns
    // nullopt, consuming nothing, when no digit follows.
    std::optional<std::uint32_t> parse_count() {
        if (!(peek() >= '0' && peek() <= '9')) {
            return std::nullopt;
        }
        std::uint64_t value = 0;
        while (peek() >= '0' && peek() <= '9') {
            value = std::min<std::uint64_t>(value * 10 + (peek() - '0'), UNBOUNDED - 1);
            ++m_pos;
        }
        return static_cast<std::uint32_t>(value);
    }

    // Used both outside and inside classes. The negated forms complement the leaf set, so under
    // ignore_case they stay within folded code points. Any other letter yields nullopt so the
    // caller can try other escapes.
    std::optional<CodeRanges> class_escape(char32_t letter) const {
        switch (letter) {
            case 'd':
                return leaf(digit_set());
            case 'D':
                return complement(leaf(digit_set()));
            case 'w':
                return leaf(word_set());
            case 'W':
                return complement(leaf(word_set()));
            case 's':
                return leaf(space_set());
            case 'S':
                return complement(leaf(space_set()));
            default:
                return std::nullopt;
        }
    }

    // After the backslash, outside a class.
    Result<Node> parse_atom_escape() {
        // Tried in order: class escapes, then the rejected features, then plain character escapes.
        // \\b and \\B never arrive here because parse_term handles them first, and \\0 is left to
        // parse_character_escape.
        const char32_t c = peek();
        if (auto set = class_escape(c)) {
            ++m_pos;
            Node node = make_node(Node::Kind::char_class);
            node.ranges = std::move(*set);
            return node;
        }
        if (c == 'p' || c == 'P') {
            return unsupported("Unicode property escapes");
        }
        if (c == 'k') {
            return unsupported("named back references");
        }
        if (c >= '1' && c <= '9') {
            return unsupported("back references");
        }
        return character_node(VORN_TRY(parse_character_escape(false)));
    }

    // After the backslash: a CharacterEscape (and, inside a class, the class-only escapes).
    Result<char32_t> parse_character_escape(bool in_class) {
        if (at_end()) {
            return invalid("\\ at end of pattern");
        }
        const char32_t c = peek();
        ++m_pos;
        switch (c) {
            case 'f':
                return char32_t{0x0C};
            case 'n':
                return char32_t{0x0A};
            case 'r':
                return char32_t{0x0D};
            case 't':
                return char32_t{0x09};
            case 'v':
                return char32_t{0x0B};
            case 'c': {
                const char32_t letter = peek();
                if ((letter >= 'a' && letter <= 'z') || (letter >= 'A' && letter <= 'Z')) {
                    ++m_pos;
                    // A control escape keeps the letter's low five bits: 'J' is 74, and 74 % 32
                    // gives 10; 'j' is 106, and 106 % 32 also gives 10.
                    return static_cast<char32_t>(letter % 32);
                }
                return invalid("invalid control escape");
            }
            case '0':
                // A \\0 followed by another digit would be a decimal escape and is rejected, so
                // '\\01' fails while '\\0' alone yields 0.
                if (peek() >= '0' && peek() <= '9') {
                    return invalid("invalid decimal escape");
                }
                return char32_t{0};
            case 'x':
                // Exactly two hex digits are required, so '\\x4' fails and '\\x41' gives 0x41.
                if (is_hex(peek()) && is_hex(peek(1))) {
                    const char32_t value = hex_digit(peek()) * 16 + hex_digit(peek(1));
                    m_pos += 2;
                    return value;
                }
                return invalid("invalid hexadecimal escape");
            case 'u':
                return parse_unicode_escape();
            default:
                break;
        }
        if (is_syntax_character(c) || c == '/') {
            return c;
        }
        if (in_class && (c == 'b')) {
            return char32_t{0x08};
        }
        if (in_class && is_class_set_reserved_punctuator(c)) {
            return c;
        }
        return invalid("invalid escape");
    }

    Result<char32_t> parse_unicode_escape() {
        if (eat('{')) {
            std::uint32_t value = 0;
            std::size_t digits = 0;
            while (is_hex(peek())) {
                value = value * 16 + hex_digit(peek());
                if (value > MAX_CODE_POINT) {
                    return invalid("invalid Unicode escape");
                }
                ++m_pos;
                ++digits;
            }
            if (digits == 0 || !eat('}')) {
                return invalid("invalid Unicode escape");
            }
            return static_cast<char32_t>(value);
        }
        // Reads exactly four hex digits and advances only when all four are present.
        auto four = [&]() -> std::optional<char32_t> {
            for (std::size_t i = 0; i < 4; ++i) {
                if (!is_hex(peek(i))) {
                    return std::nullopt;
                }
            }
            char32_t value = 0;
            for (std::size_t i = 0; i < 4; ++i) {
                value = value * 16 + hex_digit(peek(i));
            }
            m_pos += 4;
            return value;
        };
        auto lead = four();
        if (!lead) {
            return invalid("invalid Unicode escape");
        }
        if (*lead >= 0xD800 && *lead <= 0xDBFF && peek() == '\\' && peek(1) == 'u') {
            const std::size_t saved = m_pos;
            m_pos += 2;
            auto trail = four();
            if (trail && *trail >= 0xDC00 && *trail <= 0xDFFF) {
                return static_cast<char32_t>(0x10000 + ((*lead - 0xD800) << 10) +
                                             (*trail - 0xDC00));
            }
            m_pos = saved;
        }
        return *lead;
    }

    // After '['; consumes the closing ']'.
    Result<CodeRanges> parse_class() {
        // A leading '^' negates through complement(), which respects ignore_case. '[]' is the
        // empty set and '[^]' is the whole universe.
        const bool negated = eat('^');
        CodeRanges contents = VORN_TRY(parse_class_contents());
        if (!eat(']')) {
            return invalid("unterminated character class");
        }
        return negated ? complement(contents) : std::move(contents);
    }

    // Reads the first operand, then picks a mode from what follows. '&&' starts an intersection
    // chain and '--' a subtraction chain, each applied left to right. Otherwise the class is a
    // union, in which a plain character followed by a single '-' starts a range. Example:
    // '[\\w--_]' is the word set minus '_'.
    Result<CodeRanges> parse_class_contents() {
        if (peek() == ']') {
            return CodeRanges{};
        }
        std::optional<char32_t> single;
        CodeRanges result = VORN_TRY(parse_class_operand(single));

        const bool intersection = peek() == '&' && peek(1) == '&';
        const bool subtraction = peek() == '-' && peek(1) == '-';
        if (intersection || subtraction) {
            while (peek() != ']') {
                // Every operator in a chain must be the same as the first one. A different
                // operator or a bare operand fails, for example '[\\w&&\\d--x]' or '[\\w&&\\dx]'.
                if (intersection ? !(peek() == '&' && peek(1) == '&')
                                 : !(peek() == '-' && peek(1) == '-')) {
                    return invalid("mixed class set operators");
                }
                m_pos += 2;
                std::optional<char32_t> ignored;
                const CodeRanges operand = VORN_TRY(parse_class_operand(ignored));
                // Operands here are folded leaves or nested classes already in the same
                // representation, so the result needs no further folding.
                result = intersection ? intersected(result, operand) : subtracted(result, operand);
            }
            return result;
        }

        // A union of operands and ranges.
        while (true) {
            // A range needs a plain character on both ends, and '-' followed by another '-' is not
            // a range start. After \\d, single is empty, so in '\\d-x' the '-' is read as an
            // operand and rejected as a syntax character.
            if (single && peek() == '-' && peek(1) != '-') {
                ++m_pos;
                std::optional<char32_t> high;
                VORN_TRY(parse_class_operand(high));
                // high is empty when the operand after '-' is a set. A reversed range such as
                // 'z-a' fails. The comparison uses the code points as written, before folding.
                if (!high || *high < *single) {
                    return invalid("invalid class range");
                }
                // The range's own members are replaced: `single` was already added as a leaf.
                result = united(std::move(result), leaf({{*single, *high}}));
            }
            if (peek() == ']') {
                return result;
            }
            if ((peek() == '&' && peek(1) == '&') || (peek() == '-' && peek(1) == '-')) {
                return invalid("mixed class set operators");
            }
            // Cleared before each operand so that only the operand just read can start a range.
            single.reset();
            const CodeRanges operand = VORN_TRY(parse_class_operand(single));
            result = united(std::move(result), operand);
        }
    }

    // One ClassSetOperand; `single` receives its code point when it is one plain character.
    Result<CodeRanges> parse_class_operand(std::optional<char32_t>& single) {
        // An operand is a nested class, an escape or one literal. single is set only for a literal
        // or a character escape, which is what allows the caller to build a range. Nested classes
        // recurse through parse_class, so '[[a-c]&&[b-d]]' yields b to c.
        single.reset();
        if (at_end()) {
            return invalid("unterminated character class");
        }
        const char32_t c = peek();
        if (c == '[') {
            ++m_pos;
            return parse_class();
        }
        if (c == '\\') {
            ++m_pos;
            if (auto set = class_escape(peek())) {
                ++m_pos;
                return std::move(*set);
            }
            if (peek() == 'p' || peek() == 'P') {
                return unsupported("Unicode property escapes");
            }
            if (peek() == 'q') {
                return unsupported("class string disjunctions");
            }
            const char32_t code_point = VORN_TRY(parse_character_escape(true));
            single = code_point;
            return leaf({{code_point, code_point}});
        }
        if (is_class_set_syntax_character(c)) {
            return invalid("unescaped syntax character in class");
        }
        // A doubled reserved punctuator such as '!!' fails, while a single '!' is a literal.
        if (is_class_set_reserved_double_punctuator_char(c) && peek(1) == c) {
            return invalid("reserved double punctuator in class");
        }
        ++m_pos;
        single = c;
        return leaf({{c, c}});
    }

    // A view only: the caller's text must outlive the parser.
    std::u32string_view m_source;
    std::size_t m_pos = 0;
    bool m_ignore_case;
    std::size_t m_group_count = 0;
};

}  // namespace

// The group count is read after parsing, so it covers every capturing group in the expression.
Result<Tree> parse(std::u32string_view source, bool ignore_case) {
    RegexParser parser(source, ignore_case);
    Node root = VORN_TRY(parser.parse());
    return Tree{std::move(root), parser.group_count()};
}

}  // namespace vorn::url::regex_syntax
