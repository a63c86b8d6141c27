#include "workspace/resolve.h"

#include <string>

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

// Whether `text` may name a path below the workspace folder: not a root, a drive or a share,
// and no parent folder anywhere in it.
bool stays_below(std::string_view text) {
    if (!text.empty() && is_separator(text.front())) {
        return false;  // a root, or a share or device prefix that begins like one
    }
    if (text.size() >= 2 && is_ascii_letter(text[0]) && text[1] == ':') {
        return false;  // a drive prefix, with or without a root after it
    }
    std::size_t begin = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && !is_separator(text[i])) {
            continue;
        }
        if (text.substr(begin, i - begin) == "..") {
            return false;
        }
        begin = i + 1;
    }
    return true;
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
    if (!stays_below(relative_path)) {
        return fail(std::string(PATH_NOT_ALLOWED_TEXT));
    }
    // A NUL cannot be part of a name; the path it cuts short is not the one the page named.
    if (relative_path.find('\0') != std::string_view::npos) {
        return fail(std::string(FILE_NOT_FOUND_TEXT));
    }
    // The text is joined as sent, every separator, empty and "." part kept, so that the system
    // judges the whole path: "a.xlsx/" names no file, and a path longer than the system takes
    // names none either.
    std::string joined = workspace.native();
    if (joined.empty() || joined.back() != '/') {
        joined.push_back('/');
    }
    for (const char c : relative_path) {
        joined.push_back(is_separator(c) ? '/' : c);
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
