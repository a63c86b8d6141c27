// The confinement of the page's paths on any text, over a small real folder whose links lead
// inside it, outside it, to its parent, in a loop and to a folder outside.
//
// Checked: every path that is accepted is canonical, lies below the workspace folder, names an
// entry that the folder really holds (the same file, not one outside that looks alike) and has
// a spreadsheet extension; a ".." component, a root or a drive is always refused before the
// disk is looked at.

#include <sys/stat.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "workspace/names.h"
#include "workspace/resolve.h"

namespace {

namespace stdfs = std::filesystem;

void check(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

using FileId = std::pair<dev_t, ino_t>;

struct Tree {
    stdfs::path root;       // holds "ws" and "outside"
    stdfs::path workspace;  // canonical
    std::set<FileId> inside;
};

void write_file(const stdfs::path& path, std::string_view text) {
    std::ofstream(path) << text;
}

std::set<FileId> entries_below(const stdfs::path& folder) {
    std::set<FileId> ids;
    struct stat info {};
    check(::lstat(folder.c_str(), &info) == 0);
    ids.insert({info.st_dev, info.st_ino});
    for (const auto& entry : stdfs::recursive_directory_iterator(folder)) {
        check(::lstat(entry.path().c_str(), &info) == 0);
        ids.insert({info.st_dev, info.st_ino});
    }
    return ids;
}

// Made once per process in the temporary folder ($TMPDIR), and left there: libFuzzer ends the
// process without running exit handlers. The test command gives each target a scratch $TMPDIR
// that it removes afterwards.
Tree make_tree() {
    std::string name = (stdfs::temp_directory_path() / "vorn-fuzz-resolve-XXXXXX").string();
    check(::mkdtemp(name.data()) != nullptr);
    Tree tree;
    tree.root = name;
    const stdfs::path ws = tree.root / "ws";
    const stdfs::path outside = tree.root / "outside";
    stdfs::create_directories(ws / "Sub" / "deeper");
    stdfs::create_directories(ws / "dir.csv");
    stdfs::create_directories(outside / "inner");
    write_file(ws / "a.xlsx", "a");
    write_file(ws / "Sub" / "b.csv", "b");
    write_file(ws / "Sub" / "deeper" / "c.ods", "c");
    write_file(ws / "dir.csv" / "e.xls", "e");
    write_file(ws / "back\\slash.xlsx", "backslash");
    write_file(ws / "notes.txt", "notes");
    write_file(outside / "victim.xlsx", "victim");
    write_file(outside / "inner" / "w.csv", "w");
    stdfs::create_symlink("a.xlsx", ws / "in.xlsx");
    stdfs::create_symlink("../outside/victim.xlsx", ws / "out.xlsx");
    stdfs::create_symlink(outside / "victim.xlsx", ws / "abs.xlsx");
    stdfs::create_symlink("../outside", ws / "outdir");
    stdfs::create_symlink("..", ws / "Sub" / "up");
    stdfs::create_symlink("../..", ws / "Sub" / "upup");
    stdfs::create_symlink("loop.xlsx", ws / "loop.xlsx");
    stdfs::create_symlink("notes.txt", ws / "notes.csv");
    tree.workspace = stdfs::canonical(ws);
    tree.inside = entries_below(tree.workspace);
    return tree;
}

const Tree& tree() {
    static const Tree made = [] {
        Tree t = make_tree();
        std::atexit([] {
            std::error_code ignored;
            stdfs::remove_all(tree().root, ignored);
        });
        return t;
    }();
    return made;
}

bool has_refused_component(std::string_view text) {
    if (!text.empty() && (text.front() == '/' || text.front() == '\\')) {
        return true;
    }
    if (text.size() >= 2 && text[1] == ':' &&
        ((text[0] >= 'a' && text[0] <= 'z') || (text[0] >= 'A' && text[0] <= 'Z'))) {
        return true;
    }
    std::size_t begin = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '/' || text[i] == '\\') {
            if (text.substr(begin, i - begin) == "..") {
                return true;
            }
            begin = i + 1;
        }
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vorn::workspace;
    if (size > 512) {
        return 0;
    }
    const Tree& t = tree();
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto resolved = resolve_file(t.workspace, text);
    if (has_refused_component(text)) {
        check(!resolved && resolved.error() == PATH_NOT_ALLOWED_TEXT);
        return 0;
    }
    if (!resolved) {
        check(resolved.error() == FILE_NOT_FOUND_TEXT ||
              resolved.error() == OUTSIDE_OR_UNSUPPORTED_TEXT);
        return 0;
    }
    const stdfs::path& path = *resolved;
    char real[PATH_MAX];
    check(::realpath(path.c_str(), real) != nullptr && path == stdfs::path(real));
    check(path_below(t.workspace, path).has_value());
    check(is_supported_spreadsheet(path));
    struct stat info {};
    check(::lstat(path.c_str(), &info) == 0);
    check(t.inside.count({info.st_dev, info.st_ino}) == 1);
    return 0;
}
