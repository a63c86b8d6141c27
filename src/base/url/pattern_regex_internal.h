#pragma once
// Inside PatternRegex: the syntax tree that the parser (pattern_regex_syntax.cpp) gives the
// compiler (pattern_regex_compile.cpp). The matcher (pattern_regex_match.cpp) sees only programs.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/url/pattern_regex.h"

namespace vorn::url::regex_syntax {

using CodeRanges = PatternRegex::CodeRanges;

inline constexpr std::uint32_t UNBOUNDED = std::numeric_limits<std::uint32_t>::max();

// Under the 'i' flag, characters and class ranges hold simply case-folded code points.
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

struct Tree {
    Node root;
    std::size_t group_count = 0;
};

// An expression in the 'v' mode; errors start with "invalid regular expression" or, for what
// PatternRegex does not support, "unsupported regular expression feature".
Result<Tree> parse(std::u32string_view source, bool ignore_case);

}  // namespace vorn::url::regex_syntax
