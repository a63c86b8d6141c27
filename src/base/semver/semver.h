#pragma once
// Semantic versions (semver.org 2.0.0).

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace vorn::semver {

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre;  // dot-separated identifiers
    std::string build;             // without the '+'

    std::string to_string() const;
};

Result<SemVer> parse_semver(std::string_view text);

// Precedence order; versions equal in precedence are ordered by their build text last.
std::strong_ordering compare_semver(const SemVer& a, const SemVer& b);
inline bool operator==(const SemVer& a, const SemVer& b) {
    return compare_semver(a, b) == 0;
}
inline std::strong_ordering operator<=>(const SemVer& a, const SemVer& b) {
    return compare_semver(a, b);
}

}  // namespace vorn::semver
