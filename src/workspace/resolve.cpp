#include "workspace/resolve.h"

#include <string>
#include <vector>

#include "platform/fs/paths.h"
#include "workspace/names.h"

namespace vorn::workspace {
namespace {

bool is_separator(char c) {
    return c == '/' || c == '\\';
}

bool is_ascii_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The components of `text` split at both separators, or nothing when the text names a root,
// a drive or a parent folder.
std::optional<std::vector<std::string_view>> relative_components(std::string_view text) {
    if (!text.empty() && is_separator(text.front())) {
        return std::nullopt;  // a root, or a share or device prefix that begins like one
    }
    if (text.size() >= 2 && is_ascii_letter(text[0]) && text[1] == ':') {
        return std::nullopt;  // a drive prefix, with or without a root after it
    }
    std::vector<std::string_view> components;
    std::size_t begin = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && !is_separator(text[i])) {
            continue;
        }
        const std::string_view part = text.substr(begin, i - begin);
        if (part == "..") {
            return std::nullopt;
        }
        if (!part.empty() && part != ".") {
            components.push_back(part);
        }
        begin = i + 1;
    }
    return components;
}

}  // namespace

std::optional<std::filesystem::path> path_below(const std::filesystem::path& folder,
                                                const std::filesystem::path& path) {
    auto inner = path.begin();
    for (auto outer = folder.begin(); outer != folder.end(); ++outer, ++inner) {
        if (outer->empty() && std::next(outer) == folder.end()) {
            break;  // a trailing separator of the folder
        }
        if (inner == path.end() || *inner != *outer) {
            return std::nullopt;
        }
    }
    std::filesystem::path below;
    for (; inner != path.end(); ++inner) {
        if (!inner->empty()) {
            below /= *inner;
        }
    }
    return below;
}

Result<std::filesystem::path> resolve_file(const std::filesystem::path& workspace,
                                           std::string_view relative_path) {
    const auto components = relative_components(relative_path);
    if (!components) {
        return fail(std::string(PATH_NOT_ALLOWED_TEXT));
    }
    // A NUL cannot be part of a name; the path it cuts short is not the one the page named.
    if (relative_path.find('\0') != std::string_view::npos) {
        return fail(std::string(FILE_NOT_FOUND_TEXT));
    }
    std::filesystem::path joined = workspace;
    for (const std::string_view part : *components) {
        joined /= std::filesystem::path(part);
    }
    auto canonical = fs::canonicalize_path(joined);
    if (!canonical) {
        return fail(std::string(FILE_NOT_FOUND_TEXT));
    }
    if (!path_below(workspace, *canonical) || !is_supported_spreadsheet(*canonical)) {
        return fail(std::string(OUTSIDE_OR_UNSUPPORTED_TEXT));
    }
    return canonical;
}

}  // namespace vorn::workspace
