#pragma once
// The regular expressions that URL patterns compile to: ECMAScript syntax in its 'v' (Unicode
// sets) mode, optionally case-insensitive, matched over code points.
//
// Matching backtracks in ECMAScript's order, so capture groups take the same text as in a
// browser, except that a group inside a look-around gives nothing and a group keeps its text
// from an earlier iteration of a quantifier; URL patterns' expressions have no such groups.
// Backtracking state is kept on the heap: the length of the input does not bound the depth of
// the native stack. One exec() has a budget of steps that grows with the length of the input;
// an exec() that runs out of it gives nothing, so that exponential backtracking ends. Not
// supported (compiling them is an error whose text starts with "unsupported"): back
// references, named groups, inline modifiers, Unicode property escapes and string literals in
// classes (\q{...}).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace vorn::url {

class PatternRegex {
  public:
    using CodeRanges = std::vector<std::pair<char32_t, char32_t>>;  // sorted, disjoint, inclusive

    static Result<PatternRegex> compile(std::u32string_view source, bool ignore_case);

    // RegExpBuiltinExec without the global and sticky flags: the first match from the leftmost
    // start. Gives the capture groups 1..n (nothing for a group that took no part) or nothing.
    std::optional<std::vector<std::optional<std::u32string>>> exec(std::u32string_view input) const;
    bool test(std::u32string_view input) const { return exec(input).has_value(); }

    std::size_t group_count() const { return m_group_count; }

    enum class Op : std::uint8_t {
        character,
        char_class,
        any,
        split,
        jump,
        save,
        mark,
        check_progress,
        line_begin,
        line_end,
        word_boundary,
        not_word_boundary,
        look,
        star,  // a run of the one-character matcher that follows; flag: lazy
        match,
    };
    struct Instruction {
        Op op = Op::match;
        bool flag = false;  // look: negative
        bool behind = false;
        std::uint32_t a = 0;  // target, slot, register, class or sub-program
        std::uint32_t b = 0;  // second target of a split
        char32_t c = 0;
    };
    using Program = std::vector<Instruction>;

  private:
    bool run(const Program& program, std::u32string_view input, std::size_t start,
             std::optional<std::size_t> required_end, std::vector<std::ptrdiff_t>& slots,
             std::size_t& steps) const;
    bool is_word(std::u32string_view input, std::size_t index) const;
    bool matches_one(const Instruction& matcher, char32_t c) const;
    char32_t canonical(char32_t c) const;

    friend class PatternRegexCompiler;

    std::vector<Program> m_programs;  // [0] is the expression; the rest are look-around bodies
    std::vector<CodeRanges> m_classes;
    std::size_t m_group_count = 0;
    std::size_t m_register_count = 0;
    bool m_ignore_case = false;
};

}  // namespace vorn::url
