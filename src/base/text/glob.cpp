/*
 * Matches glob patterns against text byte by byte, backtracking only to the most recent '*'. On a
 * mismatch, that star takes one more byte of text and matching resumes just after it.
 * glob_is_valid checks only that each '[' is closed, letting a ']' right after the bracket or its
 * negation be a member, as the matcher does.
 */
#include "base/text/glob.h"

#include <cstddef>

namespace vorn::text {

bool glob_matches(std::string_view pattern, std::string_view text) {
    std::size_t p = 0;
    std::size_t t = 0;
    std::size_t star_p = std::string_view::npos;
    std::size_t star_t = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            // Remember the star and where the text stood; the star first matches nothing.
            star_p = p++;
            star_t = t;
            continue;
        }
        if (p < pattern.size()) {
            if (pattern[p] == '?') {
                ++p;
                ++t;
                continue;
            }
            if (pattern[p] == '[') {
                std::size_t q = p + 1;
                const bool negate = q < pattern.size() && (pattern[q] == '!' || pattern[q] == '^');
                if (negate) {
                    ++q;
                }
                bool matched = false;
                bool first = true;
                // The first member may be ']' itself; after that, a ']' closes the class.
                while (q < pattern.size() && (first || pattern[q] != ']')) {
                    first = false;
                    // A '-' followed by ']' is a literal, not a range: '[a-]' matches 'a' or '-'.
                    if (q + 2 < pattern.size() && pattern[q + 1] == '-' && pattern[q + 2] != ']') {
                        const auto low = static_cast<unsigned char>(pattern[q]);
                        const auto high = static_cast<unsigned char>(pattern[q + 2]);
                        const auto byte = static_cast<unsigned char>(text[t]);
                        matched = matched || (low <= byte && byte <= high);
                        q += 3;
                    } else {
                        matched = matched || pattern[q] == text[t];
                        ++q;
                    }
                }
                // The byte matched the class, or missed a negated one: p moves past the closing
                // ']'.
                if (matched != negate) {
                    p = q + 1;
                    ++t;
                    continue;
                }
            } else if (pattern[p] == text[t]) {
                ++p;
                ++t;
                continue;
            }
        }
        if (star_p == std::string_view::npos) {
            return false;
        }
        // Backtrack: the last star swallows one more byte, e.g. '*b' on 'ab' retries 'b' at offset
        // 1.
        p = star_p + 1;
        t = ++star_t;
    }
    // Once the text is used up, only trailing stars may remain: 'a*' matches 'a'.
    while (p < pattern.size() && pattern[p] == '*') {
        ++p;
    }
    return p == pattern.size();
}

bool glob_is_valid(std::string_view pattern) {
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '[') {
            continue;
        }
        std::size_t q = i + 1;
        if (q < pattern.size() && (pattern[q] == '!' || pattern[q] == '^')) {
            ++q;
        }
        if (q < pattern.size() && pattern[q] == ']') {
            ++q;
        }
        while (q < pattern.size() && pattern[q] != ']') {
            ++q;
        }
        if (q >= pattern.size()) {
            return false;
        }
        i = q;
    }
    return true;
}

}  // namespace vorn::text
