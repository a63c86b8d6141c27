/*
 * Holds the text-only rules for names. It splits off a name's extension, finds a path's last
 * component by scanning its native string for '/', and combines the two in the spreadsheet test.
 * It also converts file times to saturating milliseconds and rejects relative paths that contain a
 * backslash.
 */
#include "workspace/names.h"

#include <array>
#include <limits>

#include "base/text/utf8.h"

namespace vorn::workspace {

std::optional<std::string_view> name_extension(std::string_view name) {
    // For "..", rfind would find the dot at index 1 and yield an empty extension, so ".." is
    // excluded by name.
    if (name == "..") {
        return std::nullopt;
    }
    const std::size_t dot = name.rfind('.');
    // A leading dot alone means no extension: ".csv" gives none, while "a.csv" gives "csv".
    if (dot == std::string_view::npos || dot == 0) {
        return std::nullopt;
    }
    return name.substr(dot + 1);
}

std::optional<std::string_view> last_component(const std::filesystem::path& path) {
    std::string_view rest = path.native();
    for (;;) {
        // Trailing separators are dropped on each round, so "a/b//" is read as "a/b", whose name
        // is "b".
        while (!rest.empty() && rest.back() == '/') {
            rest.remove_suffix(1);
        }
        const std::size_t slash = rest.rfind('/');
        const std::string_view name =
            slash == std::string_view::npos ? rest : rest.substr(slash + 1);
        // For "a/b/.", the "." is dropped and the scan restarts on "a/b".
        if (name == ".") {
            if (slash == std::string_view::npos) {
                return std::nullopt;  // "." alone names no file
            }
            rest = rest.substr(0, slash);
            continue;
        }
        // An empty name is left after stripping a root like "/" or an empty path.
        if (name.empty() || name == "..") {
            return std::nullopt;
        }
        return name;
    }
}

bool is_supported_spreadsheet(const std::filesystem::path& path) {
    const auto name = last_component(path);
    return name && is_supported_name(*name);
}

bool is_supported_name(std::string_view name) {
    static constexpr std::array<std::string_view, 4> SUPPORTED_EXTENSIONS = {"xlsx", "xls", "csv",
                                                                             "ods"};
    const auto extension = name_extension(name);
    // Four bytes is the longest supported extension, so a longer one is rejected before it is
    // copied.
    if (!extension || extension->empty() || extension->size() > 4 ||
        !text::is_valid_utf8(*extension)) {
        return false;
    }
    std::string lowered(*extension);
    // Only ASCII letters are lowered, so "CSV" matches while other bytes stay as they are.
    for (char& c : lowered) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    for (const std::string_view supported : SUPPORTED_EXTENSIONS) {
        if (lowered == supported) {
            return true;
        }
    }
    return false;
}

std::uint64_t epoch_millis(std::optional<fs::FileTime> time) {
    if (!time || time->seconds < 0) {
        return 0;
    }
    constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();
    const auto seconds = static_cast<std::uint64_t>(time->seconds);
    // Sub-millisecond digits are dropped: 1 s and 999,999,999 ns give 1999.
    const std::uint64_t fraction = time->nanoseconds / 1'000'000;
    // The sum is at most MAX exactly when seconds is at most (MAX - fraction) / 1000, so this test
    // never overflows.
    if (seconds > (MAX - fraction) / 1000) {
        return MAX;  // past what 64 bits of milliseconds can count
    }
    return seconds * 1000 + fraction;
}

bool is_nameable_relative_path(std::string_view relative) {
    return relative.find('\\') == std::string_view::npos;
}

}  // namespace vorn::workspace
