/*
 * Compiles a subset of ECMAScript regular expressions into backtracking programs and runs them
 * with a step budget. RegexParser turns the source code points into a Node tree. Under
 * ignore_case, every literal character and set is folded while it is parsed. PatternRegexCompiler
 * then writes the tree into the regex's m_programs, with program 0 as the main program and one
 * more program per look-around, into m_classes, and into its register count. exec tries each start
 * position with run(), which interprets one program using an explicit undo stack. One step counter
 * is shared across all start positions and nested look-arounds. Features outside the subset fail
 * with an "unsupported" error instead of being misread.
 */
#include "base/url/pattern_regex.h"

#include <unicode/uchar.h>
#include <unicode/uset.h>

#include <algorithm>
#include <iterator>
#include <limits>

#include "base/url/unicode.h"

namespace vorn::url {

namespace {

using CodeRanges = PatternRegex::CodeRanges;

constexpr char32_t MAX_CODE_POINT = 0x10FFFF;
// The sentinel for a missing upper repeat bound. parse_count clamps written counts to one below
// it, so a written number never reads as unbounded.
constexpr std::uint32_t UNBOUNDED = std::numeric_limits<std::uint32_t>::max();
// The per-program instruction limit, enforced in push(). Repeats unroll their body, so
// "(?:abc){10000}" already needs 30000 instructions.
constexpr std::size_t MAX_PROGRAM_SIZE = 100000;
constexpr std::uint32_t MAX_REPEAT_COUNT = 10000;
// The steps one exec() may take; an instruction, a backtrack and a character of a run are one
// step each. URL patterns' expressions take 1 (a wildcard) to 10 (repeated segments) steps per
// code point of input.
constexpr std::size_t BASE_STEPS = 100'000;
// The budget for a 1000-code-point input is 100000 + 100 * 1000 = 200000 steps, for all start
// positions together.
constexpr std::size_t STEPS_PER_CODE_POINT = 100;

// ---- code point sets --------------------------------------------------------------------------

CodeRanges normalized(CodeRanges ranges) {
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

CodeRanges united(CodeRanges a, const CodeRanges& b) {
    a.insert(a.end(), b.begin(), b.end());
    return normalized(std::move(a));
}

// Both inputs must be normalized. Because a is sorted, j never moves back. Example: a = {0,10} and
// b = {3,4},{8,20}. This emits {0,2}, moves low to 5, emits {5,7}, and then ends because b's
// second range covers 10. The result is {0,2},{5,7}.
CodeRanges subtracted(const CodeRanges& a, const CodeRanges& b) {
    CodeRanges out;
    std::size_t j = 0;
    for (auto [low, high] : a) {
        while (j < b.size() && b[j].second < low) {
            ++j;
        }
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

// The intersection is a minus the complement of b.
CodeRanges intersected(const CodeRanges& a, const CodeRanges& b) {
    return subtracted(a, subtracted(all_code_points(), b));
}

// Finds the last range whose start is at or below c, then checks that its end reaches c.
bool contains(const CodeRanges& ranges, char32_t c) {
    auto it =
        std::upper_bound(ranges.begin(), ranges.end(), c,
                         [](char32_t value, const auto& range) { return value < range.first; });
    return it != ranges.begin() && std::prev(it)->second >= c;
}

// The code points that simple case folding changes.
const CodeRanges& folding_changes() {
    // Built once. ICU's Changes_When_Casefolded set supplies the candidates, and each one is kept
    // only when simple_case_fold actually changes it. uset_getItem returns nonzero for string
    // items, which are skipped.
    static const CodeRanges changes = [] {
        CodeRanges out;
        UErrorCode status = U_ZERO_ERROR;
        USet* candidates = uset_openEmpty();
        uset_applyIntPropertyValue(candidates, UCHAR_CHANGES_WHEN_CASEFOLDED, 1, &status);
        const int32_t count = U_SUCCESS(status) ? uset_getItemCount(candidates) : 0;
        for (int32_t i = 0; i < count; ++i) {
            UChar32 start = 0;
            UChar32 end = 0;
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
        return normalized(std::move(out));
    }();
    return changes;
}

// Under the 'i' flag sets hold folded code points only, and input is folded before lookup.
CodeRanges folded(const CodeRanges& set) {
    // Members that folding leaves alone stay as they are, and every other member is replaced by
    // its fold. Under the 'i' flag, {'A','C'} becomes {'a','c'}, while {'a','c'} stays unchanged.
    CodeRanges out = subtracted(set, folding_changes());
    for (auto [low, high] : intersected(set, folding_changes())) {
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

// Only '.' consults this: it excludes LF, CR, LS and PS.
bool is_line_terminator(char32_t c) {
    return c == '\n' || c == '\r' || c == 0x2028 || c == 0x2029;
}

// These, with '/', are the only characters an identity escape such as "\." may name.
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

// Inside a class these must be escaped, or parse_class_operand rejects them.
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

// Doubling one of these in a class, as in "[a!!]", is rejected. A single one is a plain character.
bool is_class_set_reserved_double_punctuator_char(char32_t c) {
    return std::u32string_view(U"&!#$%*+,.:;<=>?@^`~").find(c) != std::u32string_view::npos;
}

// Inside a class these may also be escaped, so "[\-]" is accepted while "\-" outside a class is
// not.
bool is_class_set_reserved_punctuator(char32_t c) {
    return std::u32string_view(U"&-!#%,:;<=>@`~").find(c) != std::u32string_view::npos;
}

bool is_hex(char32_t c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// The caller must have checked is_hex. OR-ing with 0x20 lower-cases a letter, so 'F' gives 'f' and
// then 15.
std::uint32_t hex_digit(char32_t c) {
    if (c <= '9') {
        return c - '0';
    }
    return (c | 0x20) - 'a' + 10;
}

// ---- syntax tree ------------------------------------------------------------------------------

struct Node {
    enum class Kind {
        empty,
        character,
        char_class,
        any,
        sequence,
        alternation,
        group,
        repeat,
        line_begin,
        line_end,
        word_boundary,
        not_word_boundary,
        look,
    };
    // The fields that matter depend on kind. character uses c and char_class uses ranges. sequence
    // and alternation use children, while group, repeat and look each use exactly one child.
    // repeat adds min, max and greedy, and look adds negative and behind.
    Kind kind = Kind::empty;
    char32_t c = 0;
    CodeRanges ranges;
    std::vector<Node> children;
    int capture = -1;  // group: capture index, or -1 for (?:...)
    std::uint32_t min = 0;
    std::uint32_t max = 0;  // UNBOUNDED for no limit
    bool greedy = true;
    bool negative = false;
    bool behind = false;
};

Node make_node(Node::Kind kind) {
    Node node;
    node.kind = kind;
    return node;
}

// A recursive-descent parser over code points with one cursor, m_pos. Each capturing group is
// numbered when its '(' is read, so in "((a)b)" the outer group is 1 and the inner group is 2.
class RegexParser {
  public:
    RegexParser(std::u32string_view source, bool ignore_case)
        : m_source(source), m_ignore_case(ignore_case) {}

    Result<Node> parse() {
        Node node = VORN_TRY(parse_disjunction());
        // parse_disjunction stops at a ')' it cannot close, so leftover input can only begin with
        // one.
        if (m_pos != m_source.size()) {
            return fail("invalid regular expression: unmatched ')'");
        }
        return node;
    }
    std::size_t group_count() const { return m_group_count; }

  private:
    char32_t peek(std::size_t ahead = 0) const {
        // Past the end this returns a value above every code point, so any comparison with a real
        // character fails there.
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

    // Every set built from the pattern's own characters passes through here, so it is normalized
    // and, under 'i', holds folded code points only.
    CodeRanges leaf(CodeRanges set) const {
        set = normalized(std::move(set));
        return m_ignore_case ? folded(set) : set;
    }
    CodeRanges complement(const CodeRanges& set) const {
        // Under 'i' the universe leaves out the code points that folding changes, because folded
        // input never contains them. For example, "[^a]" then excludes both 'a' and 'A'.
        const CodeRanges universe =
            m_ignore_case ? subtracted(all_code_points(), folding_changes()) : all_code_points();
        return subtracted(universe, set);
    }

    Result<Node> parse_disjunction() {
        std::vector<Node> alternatives;
        while (true) {
            alternatives.push_back(VORN_TRY(parse_alternative()));
            if (!eat('|')) {
                break;
            }
        }
        // A lone alternative is returned without an alternation wrapper. "a|" yields a sequence
        // holding 'a' and an empty sequence.
        if (alternatives.size() == 1) {
            return std::move(alternatives.front());
        }
        Node node = make_node(Node::Kind::alternation);
        node.children = std::move(alternatives);
        return node;
    }

    Result<Node> parse_alternative() {
        Node node = make_node(Node::Kind::sequence);
        // Stopping at '|' and ')' leaves them for parse_disjunction and parse_term to consume.
        while (!at_end() && peek() != '|' && peek() != ')') {
            node.children.push_back(VORN_TRY(parse_term()));
        }
        return node;
    }

    Result<Node> parse_term() {
        bool quantifiable = true;
        Node atom;
        const char32_t c = peek();
        // Anchors, word boundaries and look-arounds are marked not quantifiable, so "^*" or
        // "(?=a)+" fails in parse_quantifier with "nothing to repeat".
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
            // After "(?" only ":", "=", "!", "<=" and "<!" are accepted. Named groups and
            // modifiers are rejected as unsupported.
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
                // The number is taken before the body is parsed, so outer groups get lower numbers
                // than the groups inside them.
                atom.capture = static_cast<int>(++m_group_count);
            }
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
            ++m_pos;
            atom = character_node(c);
        }
        return parse_quantifier(std::move(atom), quantifiable);
    }

    Node character_node(char32_t c) const {
        Node node = make_node(Node::Kind::character);
        // The literal is folded under 'i' so it compares equal to folded input.
        node.c = m_ignore_case ? simple_case_fold(c) : c;
        return node;
    }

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
            // The braces take "{n}", "{n,}" or "{n,m}". "a{,5}" fails because the minimum is
            // missing, and "a{2,}" means min 2 with no limit.
            ++m_pos;
            auto low = parse_count();
            if (!low) {
                return invalid("incomplete quantifier");
            }
            min = *low;
            max = min;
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
        if (!quantifiable) {
            return invalid("nothing to repeat");
        }
        // "a{10001}" and "a{1,10001}" are rejected, while "a{5,}" is accepted.
        if ((max != UNBOUNDED && max > MAX_REPEAT_COUNT) || min > MAX_REPEAT_COUNT) {
            return unsupported("repeat counts above 10000");
        }
        Node node = make_node(Node::Kind::repeat);
        node.min = min;
        node.max = max;
        // A '?' directly after the quantifier makes it lazy.
        node.greedy = !eat('?');
        node.children.push_back(std::move(atom));
        return node;
    }

    std::optional<std::uint32_t> parse_count() {
        if (!(peek() >= '0' && peek() <= '9')) {
            return std::nullopt;
        }
        std::uint64_t value = 0;
        while (peek() >= '0' && peek() <= '9') {
            // Clamped to one below UNBOUNDED, so "99999999999" gives 4294967294, which fails the
            // repeat limit instead of overflowing.
            value = std::min<std::uint64_t>(value * 10 + (peek() - '0'), UNBOUNDED - 1);
            ++m_pos;
        }
        return static_cast<std::uint32_t>(value);
    }

    // \d, \w and \s, plus their negations. The negations use complement, so under 'i' they also
    // leave out the code points that folding changes.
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
        // Decimal escapes 1 to 9 are back references, which are rejected. "\0" is handled in
        // parse_character_escape.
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
                    // A control letter maps to its value mod 32, so both 'J' (74) and 'j' (106)
                    // give 10.
                    return static_cast<char32_t>(letter % 32);
                }
                return invalid("invalid control escape");
            }
            case '0':
                // "\0" followed by a digit is rejected instead of being read as an octal escape.
                if (peek() >= '0' && peek() <= '9') {
                    return invalid("invalid decimal escape");
                }
                return char32_t{0};
            case 'x':
                if (is_hex(peek()) && is_hex(peek(1))) {
                    // For example, "\x41" gives 4 * 16 + 1 = 65.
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
        // Identity escapes cover only syntax characters and '/'. Class mode adds "\b" as backspace
        // (0x08) and the reserved punctuators.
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
        const bool negated = eat('^');
        CodeRanges contents = VORN_TRY(parse_class_contents());
        if (!eat(']')) {
            return invalid("unterminated character class");
        }
        // Negation is applied to the whole contents after they are parsed, so "[^]" matches any
        // code point and "[]" matches nothing.
        return negated ? complement(contents) : std::move(contents);
    }

    Result<CodeRanges> parse_class_contents() {
        if (peek() == ']') {
            return CodeRanges{};
        }
        std::optional<char32_t> single;
        CodeRanges result = VORN_TRY(parse_class_operand(single));

        // The first operand fixes the mode: "&&" is intersection, "--" is subtraction, and
        // anything else is a union. Any later change of operator is rejected.
        const bool intersection = peek() == '&' && peek(1) == '&';
        const bool subtraction = peek() == '-' && peek(1) == '-';
        if (intersection || subtraction) {
            while (peek() != ']') {
                if (intersection ? !(peek() == '&' && peek(1) == '&')
                                 : !(peek() == '-' && peek(1) == '-')) {
                    return invalid("mixed class set operators");
                }
                m_pos += 2;
                std::optional<char32_t> ignored;
                const CodeRanges operand = VORN_TRY(parse_class_operand(ignored));
                result = intersection ? intersected(result, operand) : subtracted(result, operand);
            }
            return result;
        }

        // A union of operands and ranges.
        while (true) {
            // A range needs plain characters at both ends. "[\d-z]" fails because the '-' then
            // reaches parse_class_operand as an unescaped syntax character, and "a--b" is kept out
            // by the peek(1) test.
            if (single && peek() == '-' && peek(1) != '-') {
                ++m_pos;
                std::optional<char32_t> high;
                VORN_TRY(parse_class_operand(high));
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
            single.reset();
            const CodeRanges operand = VORN_TRY(parse_class_operand(single));
            result = united(std::move(result), operand);
        }
    }

    // One ClassSetOperand; `single` receives its code point when it is one plain character.
    Result<CodeRanges> parse_class_operand(std::optional<char32_t>& single) {
        // single stays empty for nested classes and class escapes, so they can never be a range
        // endpoint.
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
        if (is_class_set_reserved_double_punctuator_char(c) && peek(1) == c) {
            return invalid("reserved double punctuator in class");
        }
        ++m_pos;
        single = c;
        return leaf({{c, c}});
    }

    std::u32string_view m_source;
    std::size_t m_pos = 0;
    bool m_ignore_case;
    std::size_t m_group_count = 0;
};

}  // namespace

// ---- compiler ---------------------------------------------------------------------------------

class PatternRegexCompiler {
  public:
    // Writes into the regex being built: instructions go into m_programs, sets into m_classes, and
    // registers are counted in m_register_count. The regex must be fresh, because compile()
    // assumes the main program gets index 0.
    explicit PatternRegexCompiler(PatternRegex& regex) : m_regex(regex) {}

    Result<void> compile(const Node& root) {
        m_regex.m_programs.emplace_back();
        VORN_TRY(emit(root, 0));
        m_regex.m_programs[0].push_back({});  // match
        return {};
    }

  private:
    using Op = PatternRegex::Op;
    using Instruction = PatternRegex::Instruction;

    std::uint32_t here(std::size_t program) const {
        return static_cast<std::uint32_t>(m_regex.m_programs[program].size());
    }
    // Returns the new instruction's index so that split and jump targets can be patched once they
    // are known.
    Result<std::uint32_t> push(std::size_t program, Instruction instruction) {
        auto& code = m_regex.m_programs[program];
        if (code.size() >= MAX_PROGRAM_SIZE) {
            return fail("unsupported regular expression feature: program too large");
        }
        code.push_back(instruction);
        return static_cast<std::uint32_t>(code.size() - 1);
    }
    Instruction& at(std::size_t program, std::uint32_t index) {
        return m_regex.m_programs[program][index];
    }

    // One optional iteration: an empty iteration fails, as in ECMAScript.
    Result<void> emit_guarded(const Node& body, std::size_t program) {
        // mark stores the position in a fresh register, and check_progress fails if the body left
        // the position unchanged. With "(?:a?)*" on "b", an iteration that matches nothing fails
        // and the loop is left, instead of repeating forever.
        const auto reg = static_cast<std::uint32_t>(m_regex.m_register_count++);
        VORN_TRY(push(program, {Op::mark, false, false, reg, 0, 0}));
        VORN_TRY(emit(body, program));
        VORN_TRY(push(program, {Op::check_progress, false, false, reg, 0, 0}));
        return {};
    }

    // The program argument says which program to append to: 0 for the main program, or the index
    // of a look-around body.
    Result<void> emit(const Node& node, std::size_t program) {
        switch (node.kind) {
            case Node::Kind::empty:
                return {};
            case Node::Kind::character: {
                VORN_TRY(push(program, {Op::character, false, false, 0, 0, node.c}));
                return {};
            }
            case Node::Kind::char_class: {
                m_regex.m_classes.push_back(node.ranges);
                const auto index = static_cast<std::uint32_t>(m_regex.m_classes.size() - 1);
                VORN_TRY(push(program, {Op::char_class, false, false, index, 0, 0}));
                return {};
            }
            case Node::Kind::any:
            case Node::Kind::line_begin:
            case Node::Kind::line_end:
            case Node::Kind::word_boundary:
            case Node::Kind::not_word_boundary: {
                const Op op = node.kind == Node::Kind::any             ? Op::any
                              : node.kind == Node::Kind::line_begin    ? Op::line_begin
                              : node.kind == Node::Kind::line_end      ? Op::line_end
                              : node.kind == Node::Kind::word_boundary ? Op::word_boundary
                                                                       : Op::not_word_boundary;
                VORN_TRY(push(program, {op, false, false, 0, 0, 0}));
                return {};
            }
            case Node::Kind::sequence:
                for (const Node& child : node.children) {
                    VORN_TRY(emit(child, program));
                }
                return {};
            case Node::Kind::alternation: {
                // For "a|b|c" this emits: split(a, L2), a, jump end, L2: split(b, L3), b, jump
                // end, L3: c, end. Because split tries a first, earlier alternatives take
                // priority.
                std::vector<std::uint32_t> exits;
                for (std::size_t i = 0; i < node.children.size(); ++i) {
                    std::optional<std::uint32_t> split;
                    if (i + 1 < node.children.size()) {
                        split = VORN_TRY(push(program, {Op::split, false, false, 0, 0, 0}));
                        at(program, *split).a = here(program);
                    }
                    VORN_TRY(emit(node.children[i], program));
                    if (split) {
                        exits.push_back(VORN_TRY(push(program, {Op::jump, false, false, 0, 0, 0})));
                        at(program, *split).b = here(program);
                    }
                }
                for (std::uint32_t exit : exits) {
                    at(program, exit).a = here(program);
                }
                return {};
            }
            case Node::Kind::group: {
                if (node.capture >= 0) {
                    // Group n saves its start in slot 2n and its end in slot 2n + 1, which exec
                    // reads back.
                    const auto slot = static_cast<std::uint32_t>(node.capture * 2);
                    VORN_TRY(push(program, {Op::save, false, false, slot, 0, 0}));
                    VORN_TRY(emit(node.children[0], program));
                    VORN_TRY(push(program, {Op::save, false, false, slot + 1, 0, 0}));
                    return {};
                }
                return emit(node.children[0], program);
            }
            case Node::Kind::repeat:
                return emit_repeat(node, program);
            case Node::Kind::look: {
                // A look-around body gets its own program ending in match. run() executes it
                // against scratch slots, so captures made inside it are not reported.
                const std::size_t body = m_regex.m_programs.size();
                m_regex.m_programs.emplace_back();
                VORN_TRY(emit(node.children[0], body));
                m_regex.m_programs[body].push_back({});  // match
                VORN_TRY(push(program, {Op::look, node.negative, node.behind,
                                        static_cast<std::uint32_t>(body), 0, 0}));
                return {};
            }
        }
        return {};
    }

    // The node when it matches exactly one character, seen through (?:...) and one-item sequences.
    static const Node* single_character(const Node& node) {
        switch (node.kind) {
            case Node::Kind::character:
            case Node::Kind::char_class:
            case Node::Kind::any:
                return &node;
            case Node::Kind::group:
                // A capturing group is excluded because each iteration would need its save
                // instructions.
                return node.capture < 0 ? single_character(node.children[0]) : nullptr;
            case Node::Kind::sequence:
                return node.children.size() == 1 ? single_character(node.children[0]) : nullptr;
            default:
                return nullptr;
        }
    }

    Result<void> emit_repeat(const Node& node, std::size_t program) {
        const Node& body = node.children[0];
        // The required iterations are unrolled, so "x{2,3}" starts as x x.
        for (std::uint32_t i = 0; i < node.min; ++i) {
            VORN_TRY(emit(body, program));
        }
        if (node.max == UNBOUNDED) {
            if (const Node* one = single_character(body)) {
                // A run of single characters backtracks one character at a time from a single
                // stack entry, so `.*` over a long input needs no stack per character.
                VORN_TRY(push(program, {Op::star, !node.greedy, false, 0, 0, 0}));
                return emit(*one, program);
            }
            // The loop is: split to the body or past it, the guarded body, then a jump back to the
            // split. A lazy repeat swaps the two split targets.
            const std::uint32_t loop = VORN_TRY(push(program, {Op::split, false, false, 0, 0, 0}));
            const std::uint32_t body_start = here(program);
            VORN_TRY(emit_guarded(body, program));
            VORN_TRY(push(program, {Op::jump, false, false, loop, 0, 0}));
            const std::uint32_t after = here(program);
            at(program, loop).a = node.greedy ? body_start : after;
            at(program, loop).b = node.greedy ? after : body_start;
            return {};
        }
        // Optional iterations nest: once one is skipped, so are the rest.
        std::vector<std::uint32_t> splits;
        for (std::uint32_t i = node.min; i < node.max; ++i) {
            const std::uint32_t split = VORN_TRY(push(program, {Op::split, false, false, 0, 0, 0}));
            splits.push_back(split);
            // The exit target is unknown until every optional iteration has been emitted, so the
            // targets are fixed in the loop below. For "x{2,3}" the whole result is x x split
            // [mark x check] after.
            at(program, split).a = here(program);  // provisional: the body
            VORN_TRY(emit_guarded(body, program));
        }
        const std::uint32_t after = here(program);
        for (std::uint32_t split : splits) {
            Instruction& instruction = at(program, split);
            const std::uint32_t body_start = instruction.a;
            instruction.a = node.greedy ? body_start : after;
            // Every split exits to the same after, which is why skipping one optional iteration
            // skips the rest.
            instruction.b = node.greedy ? after : body_start;
        }
        return {};
    }

    PatternRegex& m_regex;
};

Result<PatternRegex> PatternRegex::compile(std::u32string_view source, bool ignore_case) {
    RegexParser parser(source, ignore_case);
    const Node root = VORN_TRY(parser.parse());
    PatternRegex regex;
    regex.m_ignore_case = ignore_case;
    // The group count sizes the capture slots in exec.
    regex.m_group_count = parser.group_count();
    PatternRegexCompiler compiler(regex);
    VORN_TRY(compiler.compile(root));
    return regex;
}

// ---- matcher ----------------------------------------------------------------------------------

char32_t PatternRegex::canonical(char32_t c) const {
    // Input is folded under 'i' so it meets the already-folded characters and sets.
    return m_ignore_case ? simple_case_fold(c) : c;
}

bool PatternRegex::is_word(std::u32string_view input, std::size_t index) const {
    const char32_t c = canonical(input[index]);
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// Only the single-character ops reach here. '.' tests the raw character without folding.
bool PatternRegex::matches_one(const Instruction& matcher, char32_t c) const {
    switch (matcher.op) {
        case Op::character:
            return canonical(c) == matcher.c;
        case Op::char_class:
            return contains(m_classes[matcher.a], canonical(c));
        case Op::any:
            return !is_line_terminator(c);
        default:
            return false;
    }
}

// Interprets one program from start. A stack of undo entries drives backtracking: slot and
// register entries restore old values and keep unwinding, branch entries resume another path, and
// run entries give up or take one more character. steps is shared by reference with every caller
// and nested look-around. When required_end is set, only a match ending there counts.
bool PatternRegex::run(const Program& program, std::u32string_view input, std::size_t start,
                       std::optional<std::size_t> required_end, std::vector<std::ptrdiff_t>& slots,
                       std::size_t& steps) const {
    struct Entry {
        enum class Kind : std::uint8_t { branch, slot, reg, greedy_run, lazy_run } kind;
        std::uint32_t index;       // branch: target; slot/reg: which; runs: the star instruction
        std::ptrdiff_t value;      // branch: position; slot/reg: previous value; runs: run end
        std::ptrdiff_t start = 0;  // runs: where the run began
    };
    std::vector<Entry> stack;
    // The registers start at -1, which never equals a position, and are fresh for each run.
    std::vector<std::ptrdiff_t> registers(m_register_count, -1);
    std::uint32_t pc = 0;
    std::size_t pos = start;

    while (true) {
        if (steps == 0) {
            return false;  // also after a look-around that ran out: what it found is no answer
        }
        --steps;
        const Instruction& in = program[pc];
        bool ok = true;
        switch (in.op) {
            case Op::character:
            case Op::char_class:
            case Op::any:
                ok = pos < input.size() && matches_one(in, input[pos]);
                if (ok) {
                    ++pos;
                    ++pc;
                }
                break;
            case Op::split:
                // The other target is saved together with the current position, to be resumed if
                // this path fails.
                stack.push_back({Entry::Kind::branch, in.b, static_cast<std::ptrdiff_t>(pos)});
                pc = in.a;
                break;
            case Op::jump:
                pc = in.a;
                break;
            case Op::save:
                // The previous value goes on the stack, so backtracking past this point undoes the
                // capture.
                stack.push_back({Entry::Kind::slot, in.a, slots[in.a]});
                slots[in.a] = static_cast<std::ptrdiff_t>(pos);
                ++pc;
                break;
            case Op::mark:
                stack.push_back({Entry::Kind::reg, in.a, registers[in.a]});
                registers[in.a] = static_cast<std::ptrdiff_t>(pos);
                ++pc;
                break;
            case Op::check_progress:
                ok = registers[in.a] != static_cast<std::ptrdiff_t>(pos);
                if (ok) {
                    ++pc;
                }
                break;
            case Op::line_begin:
                // With no multiline mode, '^' and '$' test only the input's start and end.
                ok = pos == 0;
                if (ok) {
                    ++pc;
                }
                break;
            case Op::line_end:
                ok = pos == input.size();
                if (ok) {
                    ++pc;
                }
                break;
            case Op::word_boundary:
            case Op::not_word_boundary: {
                // In "a b", position 1 has a word character before it and a space after it, so it
                // is a boundary.
                const bool before = pos > 0 && is_word(input, pos - 1);
                const bool after = pos < input.size() && is_word(input, pos);
                ok = (before != after) == (in.op == Op::word_boundary);
                if (ok) {
                    ++pc;
                }
                break;
            }
            case Op::look: {
                std::vector<std::ptrdiff_t> scratch(slots.size(), -1);
                bool found = false;
                if (in.behind) {
                    // Tries start positions from pos down to 0, and each run must end exactly at
                    // pos. At pos 3 it tries 3, 2, 1 and 0, stopping at the first success or when
                    // the steps run out.
                    for (std::size_t from = pos + 1; from-- > 0 && !found && steps > 0;) {
                        found = run(m_programs[in.a], input, from, pos, scratch, steps);
                    }
                } else {
                    found = run(m_programs[in.a], input, pos, std::nullopt, scratch, steps);
                }
                // flag is the look's negative bit, so a negative look succeeds when nothing is
                // found.
                ok = found != in.flag;
                if (ok) {
                    ++pc;
                }
                break;
            }
            case Op::star: {
                // The matcher is the instruction after star, and pc += 2 skips past it.
                const Instruction& matcher = program[pc + 1];
                const auto here = static_cast<std::ptrdiff_t>(pos);
                if (in.flag) {
                    // A lazy run takes nothing now. Its entry lets a later failure take one more
                    // character.
                    stack.push_back({Entry::Kind::lazy_run, pc, here, here});
                } else {
                    std::size_t end = pos;
                    while (end < input.size() && matches_one(matcher, input[end])) {
                        ++end;
                    }
                    // A greedy run takes the longest match and charges one step per character
                    // taken. Only one stack entry is pushed, and only when at least one character
                    // was taken.
                    steps -= std::min(steps, end - pos);
                    if (end > pos) {
                        stack.push_back({Entry::Kind::greedy_run, pc,
                                         static_cast<std::ptrdiff_t>(end) - 1, here});
                    }
                    pos = end;
                }
                pc += 2;
                break;
            }
            case Op::match:
                // Look-behind bodies must end at the position where the look was made.
                ok = !required_end || *required_end == pos;
                if (ok) {
                    return true;
                }
                break;
        }
        if (ok) {
            continue;
        }
        while (true) {
            // Each popped entry also costs a step.
            if (stack.empty() || steps == 0) {
                return false;
            }
            --steps;
            const Entry entry = stack.back();
            stack.pop_back();
            if (entry.kind == Entry::Kind::slot) {
                slots[entry.index] = entry.value;
            } else if (entry.kind == Entry::Kind::reg) {
                registers[entry.index] = entry.value;
            } else if (entry.kind == Entry::Kind::greedy_run) {
                // Give back one more character.
                if (entry.value > entry.start) {
                    stack.push_back(
                        {Entry::Kind::greedy_run, entry.index, entry.value - 1, entry.start});
                }
                pc = entry.index + 2;
                pos = static_cast<std::size_t>(entry.value);
                break;
            } else if (entry.kind == Entry::Kind::lazy_run) {
                // Take one more character, if it matches.
                const auto at = static_cast<std::size_t>(entry.value);
                if (at >= input.size() || !matches_one(program[entry.index + 1], input[at])) {
                    continue;
                }
                stack.push_back({Entry::Kind::lazy_run, entry.index, entry.value + 1, entry.start});
                pc = entry.index + 2;
                pos = at + 1;
                break;
            } else {
                pc = entry.index;
                pos = static_cast<std::size_t>(entry.value);
                break;
            }
        }
    }
}

// Returns the captures 1 to n of the leftmost match, with an empty optional for each group that
// did not take part. It also returns nullopt when there is no match or the step budget is spent.
std::optional<std::vector<std::optional<std::u32string>>> PatternRegex::exec(
    std::u32string_view input) const {
    std::vector<std::ptrdiff_t> slots((m_group_count + 1) * 2, -1);
    // An expression that starts with '^' can only match at the start.
    const bool anchored = !m_programs[0].empty() && m_programs[0][0].op == Op::line_begin;
    const std::size_t last_start = anchored ? 0 : input.size();
    std::size_t steps = BASE_STEPS + STEPS_PER_CODE_POINT * input.size();
    for (std::size_t start = 0; start <= last_start; ++start) {
        // Slots are reset for each start, so nothing from an earlier attempt remains.
        std::fill(slots.begin(), slots.end(), -1);
        const bool found = run(m_programs[0], input, start, std::nullopt, slots, steps);
        if (steps == 0) {
            return std::nullopt;
        }
        if (!found) {
            continue;
        }
        std::vector<std::optional<std::u32string>> groups;
        for (std::size_t group = 1; group <= m_group_count; ++group) {
            const std::ptrdiff_t open = slots[group * 2];
            const std::ptrdiff_t close = slots[group * 2 + 1];
            // A group counts only when both of its slots were set on the successful path.
            if (open < 0 || close < 0) {
                groups.emplace_back();
            } else {
                groups.emplace_back(input.substr(static_cast<std::size_t>(open),
                                                 static_cast<std::size_t>(close - open)));
            }
        }
        return groups;
    }
    return std::nullopt;
}

}  // namespace vorn::url
