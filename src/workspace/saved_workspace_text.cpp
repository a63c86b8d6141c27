#include "workspace/saved_workspace_text.h"

#include <array>
#include <utility>

#include "base/json/reader.h"
#include "base/json/writer.h"
#include "platform/fs/paths.h"

namespace vorn::workspace {
namespace {

using json::read_json_string;
using json::skip_json_whitespace;

bool at(std::string_view text, std::size_t pos, char expected) {
    return pos < text.size() && text[pos] == expected;
}

// {"path": "...", ...}: "path" once, a string; other members skipped, their values only checked
// to be JSON (keys may repeat in them, and beside "path"). `pos` is just past the opening brace.
// Gives the offset past the closing brace.
std::optional<std::size_t> read_object(std::string_view text, std::size_t pos,
                                       std::optional<std::string>& path) {
    pos = skip_json_whitespace(text, pos);
    if (at(text, pos, '}')) {
        return pos + 1;
    }
    for (;;) {
        std::string key;
        auto after_key = read_json_string(text, pos, key);
        if (!after_key) {
            return std::nullopt;
        }
        pos = skip_json_whitespace(text, *after_key);
        if (!at(text, pos, ':')) {
            return std::nullopt;
        }
        pos = skip_json_whitespace(text, pos + 1);
        if (key == "path") {
            if (path) {
                return std::nullopt;  // a second "path"
            }
            std::string value;
            auto after_value = read_json_string(text, pos, value);
            if (!after_value) {
                return std::nullopt;  // not a string, or not a valid one
            }
            path = std::move(value);
            pos = *after_value;
        } else {
            auto after_value = json::skip_json_value(text, pos, json::RepeatedKeys::allowed);
            if (!after_value) {
                return std::nullopt;
            }
            pos = *after_value;
        }
        pos = skip_json_whitespace(text, pos);
        if (at(text, pos, '}')) {
            return pos + 1;
        }
        if (!at(text, pos, ',')) {
            return std::nullopt;
        }
        pos = skip_json_whitespace(text, pos + 1);
    }
}

// ["..."]: exactly one string. `pos` is just past the opening bracket.
std::optional<std::size_t> read_array(std::string_view text, std::size_t pos,
                                      std::optional<std::string>& path) {
    pos = skip_json_whitespace(text, pos);
    std::string value;
    auto after_value = read_json_string(text, pos, value);
    if (!after_value) {
        return std::nullopt;  // empty, or an element that is not a string
    }
    pos = skip_json_whitespace(text, *after_value);
    if (!at(text, pos, ']')) {
        return std::nullopt;  // a second element, or no closing bracket
    }
    path = std::move(value);
    return pos + 1;
}

}  // namespace

std::string saved_workspace_text(const std::filesystem::path& folder) {
    const std::string path = fs::os_string_lossy(folder);
    const std::array<std::pair<std::string_view, std::string_view>, 1> members{{{"path", path}}};
    return json::to_pretty_json_object(members);
}

std::optional<SavedWorkspace> parse_saved_workspace(std::string_view text) {
    std::size_t pos = skip_json_whitespace(text, 0);
    std::optional<std::string> path;
    std::optional<std::size_t> end;
    if (at(text, pos, '{')) {
        end = read_object(text, pos + 1, path);
    } else if (at(text, pos, '[')) {
        end = read_array(text, pos + 1, path);
    }
    if (!end || !path || skip_json_whitespace(text, *end) != text.size()) {
        return std::nullopt;
    }
    return SavedWorkspace{std::move(*path)};
}

}  // namespace vorn::workspace
