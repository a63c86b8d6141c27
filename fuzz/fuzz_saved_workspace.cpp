// The reading of workspace.json on any bytes, against the strict JSON reader, and the written
// form of any folder name read back.
//
// Checked: for every text that is JSON, the file is accepted exactly when it is an object with
// a string "path" or an array of one string, and gives that string; a text that is no JSON is
// accepted only when its one fault is repeated keys (a second "path" at the top is none of
// them); and what is written for a folder reads back as that folder's text.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/json/reader.h"
#include "platform/fs/paths.h"
#include "workspace/saved_workspace_text.h"

namespace {

void check(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

// The path that the tree holds as the file's choice, or nothing.
std::optional<std::string> tree_path(const vorn::json::Value& root) {
    if (const vorn::json::Array* array = root.as_array()) {
        if (array->size() == 1 && (*array)[0].as_string() != nullptr) {
            return *(*array)[0].as_string();
        }
        return std::nullopt;
    }
    if (const vorn::json::Value* path = root.find("path")) {
        if (path->as_string() != nullptr) {
            return *path->as_string();
        }
    }
    return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vorn;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto saved = workspace::parse_saved_workspace(text);
    const auto tree = json::parse_json(text);
    if (tree) {
        const auto expected = tree_path(*tree);
        check(saved.has_value() == expected.has_value());
        check(!saved || saved->path == *expected);
    } else if (saved) {
        check(tree.error().find("duplicate object key") != std::string::npos);
        const auto end = json::skip_json_value(text, json::skip_json_whitespace(text, 0),
                                               json::RepeatedKeys::allowed);
        check(end.has_value() && json::skip_json_whitespace(text, *end) == text.size());
    }

    const std::filesystem::path folder(std::string{text});
    const auto back = workspace::parse_saved_workspace(workspace::saved_workspace_text(folder));
    check(back.has_value() && back->path == fs::os_string_lossy(folder));
    return 0;
}
