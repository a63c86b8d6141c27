/*
 * Tests resolve_file, which maps a relative path from the page to a file below a workspace folder,
 * and path_below. The fixture builds a workspace with spreadsheets, a text file, a folder with a
 * spreadsheet's name, names containing "C:", and links that stay inside or lead out, plus a second
 * workspace folder itself named ws.xlsx. resolved() turns each result into "= path" or the error
 * text, so every case is one string comparison.
 */
#include "workspace/resolve.h"

#include <gtest/gtest.h>

#include <string>

#include "support/temp_tree.h"

namespace vorn::workspace {
namespace {

using testing::TempTree;

// The error texts as std::string, comparable with what resolved() returns.
const std::string NOT_ALLOWED(PATH_NOT_ALLOWED_TEXT);
const std::string NOT_FOUND(FILE_NOT_FOUND_TEXT);
const std::string OUTSIDE(OUTSIDE_OR_UNSUPPORTED_TEXT);

class ResolveFile : public ::testing::Test {
  protected:
    ResolveFile() {
        tree.write("ws/a.xlsx", "a");
        tree.write("ws/Upper.XLSX", "u");
        tree.write("ws/sub/a.xlsx", "sub a");
        tree.write("ws/sub/deeper/c.ods", "c");
        tree.write("ws/notes.txt", "notes");
        tree.folder("ws/folder.csv");
        tree.write("ws/C:x.xlsx", "a name with a colon");
        tree.write("ws/sub/C:/d.csv", "a folder named C:");
        tree.write("outside/secret.xlsx", "secret");
        tree.write("outside/plain.txt", "plain");
        tree.link("ws/out.xlsx", tree / "outside" / "secret.xlsx");
        tree.link("ws/text-behind.xlsx", "notes.txt");
        tree.link("ws/inside.xlsx", "sub/a.xlsx");
        tree.link("ws/chain1.xlsx", "chain2.xlsx");
        tree.link("ws/chain2.xlsx", tree / "outside" / "secret.xlsx");
        tree.link("ws/etc", "/etc");
        tree.link("ws/out-dir", tree / "outside");
        tree.write("ws.xlsx/inner.csv", "a workspace whose own name is a spreadsheet's");
    }

    // The "= " prefix marks success, so one expected string per row covers both outcomes.
    std::string resolved(std::string_view relative, const std::filesystem::path& folder) {
        auto result = resolve_file(folder, relative);
        return result ? "= " + result->native() : result.error();
    }

    TempTree tree;
};

std::string repeated(std::string_view part, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) {
        out.append(part);
    }
    return out;
}

TEST_F(ResolveFile, Table) {
    const auto ws = tree / "ws";
    // Builds the success string for a path below ws.
    const auto in = [&](std::string_view relative) { return "= " + (ws / relative).native(); };
    // The rows run through lexical refusals, missing names, names the system refuses as sent, then
    // links where the canonical target decides. "" and "." resolve to ws itself, which is refused
    // as unsupported; the embedded null row passes its length, 11, so the null is kept.
    const struct {
        std::string relative;
        std::string expected;
    } cases[] = {
        // Plain names, "." components, sub-folders with either separator.
        {"a.xlsx", in("a.xlsx")},
        {"./a.xlsx", in("a.xlsx")},
        {"sub/a.xlsx", in("sub/a.xlsx")},
        {"sub\\a.xlsx", in("sub/a.xlsx")},
        {".\\sub/./deeper\\c.ods", in("sub/deeper/c.ods")},
        {"sub//a.xlsx", in("sub/a.xlsx")},
        {"Upper.XLSX", in("Upper.XLSX")},
        {"C:x.xlsx", NOT_ALLOWED},  // a drive prefix where it starts
        {"sub/C:/d.csv", in("sub/C:/d.csv")},
        {"folder.csv", in("folder.csv")},  // a folder passes; the file operation fails later
        // Parents, roots and prefixes are refused before the disk is looked at.
        {"..", NOT_ALLOWED},
        {"../x.xlsx", NOT_ALLOWED},
        {"..\\x.xlsx", NOT_ALLOWED},
        {"a/../b", NOT_ALLOWED},
        {"sub/../a.xlsx", NOT_ALLOWED},
        {"sub\\..\\a.xlsx", NOT_ALLOWED},
        {"/etc/passwd", NOT_ALLOWED},
        {"\\etc\\passwd", NOT_ALLOWED},
        {"\\..\\", NOT_ALLOWED},
        {"C:", NOT_ALLOWED},
        {"C:\\x.xlsx", NOT_ALLOWED},
        {"c:/x.xlsx", NOT_ALLOWED},
        {"\\\\server\\share\\a.xlsx", NOT_ALLOWED},
        {"//server/share/a.xlsx", NOT_ALLOWED},
        {"\\\\?\\C:\\a.xlsx", NOT_ALLOWED},
        {(ws / "a.xlsx").native(), NOT_ALLOWED},
        // Names that do not exist.
        {"missing.xlsx", NOT_FOUND},
        {"upper.xlsx", NOT_FOUND},
        {"sub/missing/a.xlsx", NOT_FOUND},
        {std::string("a.xlsx\0.txt", 11), NOT_FOUND},  // not cut short to a.xlsx
        // Names the system refuses as they stand: a file taken for a folder, a path longer
        // than the system takes, though it would shrink to a short one.
        {"a.xlsx/", NOT_FOUND},
        {"a.xlsx\\", NOT_FOUND},
        {"sub/a.xlsx/.", NOT_FOUND},
        {repeated("./", 3000) + "a.xlsx", NOT_FOUND},
        {repeated("./", 10) + "a.xlsx", in("a.xlsx")},
        // The canonical path decides.
        {"notes.txt", OUTSIDE},
        {"out.xlsx", OUTSIDE},
        {"text-behind.xlsx", OUTSIDE},
        {"chain1.xlsx", OUTSIDE},
        {"out-dir/secret.xlsx", OUTSIDE},
        {"etc/passwd", OUTSIDE},
        {"inside.xlsx", in("sub/a.xlsx")},
        {"", OUTSIDE},
        {".", OUTSIDE},
    };
    // The quoted path is printed with a failure, so an empty relative path is still visible.
    for (const auto& c : cases) {
        EXPECT_EQ(resolved(c.relative, ws), c.expected) << '"' << c.relative << '"';
    }
}

TEST_F(ResolveFile, TheFolderItselfWhenItsNameIsASpreadsheets) {
    const auto ws = tree / "ws.xlsx";
    // A workspace named like a spreadsheet resolves to itself for "" and ".", so the canonical
    // path's name decides, not whether it is a folder.
    EXPECT_EQ(resolved("", ws), "= " + ws.native());
    EXPECT_EQ(resolved(".", ws), "= " + ws.native());
    EXPECT_EQ(resolved("inner.csv", ws), "= " + (ws / "inner.csv").native());
}

// Returns the part of the second path below the first, empty when they are equal and nullopt when
// it is not below. Comparing whole components keeps /a/bc from counting as below /a/b.
TEST(PathBelow, ComparesWholeComponents) {
    EXPECT_EQ(path_below("/a/b", "/a/b/c/d"), std::filesystem::path("c/d"));
    EXPECT_EQ(path_below("/a/b", "/a/b"), std::filesystem::path());
    EXPECT_EQ(path_below("/a/b", "/a/bc/d"), std::nullopt);
    EXPECT_EQ(path_below("/a/b", "/a"), std::nullopt);
    EXPECT_EQ(path_below("/", "/x/y"), std::filesystem::path("x/y"));
}

}  // namespace
}  // namespace vorn::workspace
