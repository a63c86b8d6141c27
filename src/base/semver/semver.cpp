/*
 * Parses, prints and orders semantic versions. parse_semver takes the text apart from the right:
 * build metadata after the first '+', then pre-release identifiers after the first '-' in what is
 * left, then exactly three dot-separated numbers. Each failure returns a message that quotes the
 * whole text. compare_semver orders by the three numbers, then by pre-release identifiers, then by
 * build text.
 */
#include "base/semver/semver.h"

#include <charconv>

namespace vorn::semver {
namespace {

bool is_digits(std::string_view s) {
    // Empty is not digits, so an empty version part fails as a number.
    if (s.empty()) {
        return false;
    }
    for (const char c : s) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

bool is_identifier(std::string_view s) {
    if (s.empty()) {
        return false;
    }
    for (const char c : s) {
        const bool ok =
            (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
        if (!ok) {
            return false;
        }
    }
    return true;
}

Result<std::uint64_t> parse_number(std::string_view part, std::string_view text) {
    // Leading zeros are rejected: '0' passes, '01' fails.
    if (!is_digits(part) || (part.size() > 1 && part[0] == '0')) {
        return fail("invalid version `" + std::string(text) + "`: `" + std::string(part) +
                    "` is not a number without leading zeros");
    }
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    // Only digits reach here, so from_chars fails only when the value exceeds 64 bits, e.g.
    // '18446744073709551616'.
    if (ec != std::errc() || end != part.data() + part.size()) {
        return fail("invalid version `" + std::string(text) + "`: `" + std::string(part) +
                    "` is too large");
    }
    return value;
}

// Empty parts are kept: '1..2' gives '1', '' and '2', and an empty text gives one empty part.
// Callers reject these as bad identifiers or as not three numbers.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t at = text.find(separator, start);
        parts.push_back(
            text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) {
            return parts;
        }
        start = at + 1;
    }
}

std::strong_ordering compare_identifiers(std::string_view a, std::string_view b) {
    const bool a_num = is_digits(a);
    const bool b_num = is_digits(b);
    if (a_num && b_num) {
        // For digits without leading zeros, as parse_semver keeps them, the longer string is the
        // larger number: '10' > '9'.
        if (a.size() != b.size()) {
            return a.size() <=> b.size();
        }
        return a.compare(b) <=> 0;
    }
    if (a_num != b_num) {
        // A numeric identifier sorts before an alphanumeric one: '1' < 'alpha'.
        return a_num ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    return a.compare(b) <=> 0;
}

}  // namespace

std::string SemVer::to_string() const {
    std::string out =
        std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    // The first pre-release identifier follows '-', the rest follow '.', e.g. 1.2.3-rc.1+b.
    for (std::size_t i = 0; i < pre.size(); ++i) {
        out += (i == 0 ? "-" : ".");
        out += pre[i];
    }
    if (!build.empty()) {
        out += "+" + build;
    }
    return out;
}

Result<SemVer> parse_semver(std::string_view text) {
    std::string_view rest = text;
    SemVer version;
    // Build metadata is cut off first, so a '-' inside it ('1.0.0+a-b') is not taken for a
    // pre-release.
    if (const auto plus = rest.find('+'); plus != std::string_view::npos) {
        const std::string_view build = rest.substr(plus + 1);
        for (const auto id : split(build, '.')) {
            if (!is_identifier(id)) {
                return fail("invalid version `" + std::string(text) + "`: bad build metadata");
            }
        }
        version.build = std::string(build);
        rest = rest.substr(0, plus);
    }
    if (const auto dash = rest.find('-'); dash != std::string_view::npos) {
        for (const auto id : split(rest.substr(dash + 1), '.')) {
            // Numeric pre-release identifiers may not have leading zeros; build identifiers may.
            if (!is_identifier(id) || (is_digits(id) && id.size() > 1 && id[0] == '0')) {
                return fail("invalid version `" + std::string(text) +
                            "`: bad pre-release identifier");
            }
            version.pre.emplace_back(id);
        }
        rest = rest.substr(0, dash);
    }
    const auto core = split(rest, '.');
    if (core.size() != 3) {
        return fail("invalid version `" + std::string(text) + "`: expected major.minor.patch");
    }
    // Points at the three fields so one loop parses them in order; VORN_TRY returns the first
    // failure.
    std::uint64_t* fields[] = {&version.major, &version.minor, &version.patch};
    for (std::size_t i = 0; i < 3; ++i) {
        *fields[i] = VORN_TRY(parse_number(core[i], text));
    }
    return version;
}

std::strong_ordering compare_semver(const SemVer& a, const SemVer& b) {
    if (auto c = a.major <=> b.major; c != 0) {
        return c;
    }
    if (auto c = a.minor <=> b.minor; c != 0) {
        return c;
    }
    if (auto c = a.patch <=> b.patch; c != 0) {
        return c;
    }
    // A version without a pre-release ranks above the same numbers with one: 1.0.0 > 1.0.0-rc.1.
    if (a.pre.empty() != b.pre.empty()) {
        return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    }
    for (std::size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
        if (auto c = compare_identifiers(a.pre[i], b.pre[i]); c != 0) {
            return c;
        }
    }
    // When one list is a prefix of the other, the longer ranks higher: 1.0.0-alpha <
    // 1.0.0-alpha.1.
    if (auto c = a.pre.size() <=> b.pre.size(); c != 0) {
        return c;
    }
    // Versions differing only in build text are therefore not equal under operator==.
    return a.build.compare(b.build) <=> 0;
}

}  // namespace vorn::semver
