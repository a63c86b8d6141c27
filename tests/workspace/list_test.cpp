#include "workspace/list.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <span>
#include <thread>

#include "base/json/record_writer.h"
#include "commands/dispatch.h"
#include "platform/fs/walk.h"
#include "support/capabilities.h"
#include "support/fake_app.h"
#include "support/temp_tree.h"
#include "workspace/folder.h"
#include "workspace/read_write.h"

namespace vorn::workspace {
namespace {

using testing::TempTree;

std::vector<std::string> relative_paths(const std::vector<FileEntry>& entries) {
    std::vector<std::string> out;
    for (const FileEntry& entry : entries) {
        out.push_back(entry.relative_path);
    }
    std::sort(out.begin(), out.end());
    return out;
}

const FileEntry* find(const std::vector<FileEntry>& entries, std::string_view relative) {
    for (const FileEntry& entry : entries) {
        if (entry.relative_path == relative) {
            return &entry;
        }
    }
    return nullptr;
}

TEST(ListSpreadsheets, WhatIsListedAndWhatIsNot) {
    TempTree tree;
    tree.write("top.xlsx", "top");
    tree.write("Data.CSV", "1,2");
    tree.write("Sheet.Ods", "ods");
    tree.write("old.xls", "xls");
    tree.write("notes.txt", "no");
    tree.write("Book1.xlsx.vorn-tmp", "no");
    tree.write("archive.xlsm", "no");
    tree.write(".xlsx", "no extension");
    tree.write("..xlsx", "an extension");
    tree.write("README", "no");
    tree.write("sub/inner.csv", "inner");
    tree.write("d1/d2/d3/d4/d5/six.xlsx", "depth 6");
    tree.write("d1/d2/d3/d4/d5/d6/seven.xlsx", "depth 7");
    tree.write_size("exact.xlsx", MAX_FILE_BYTES);
    tree.write_size("over.xlsx", MAX_FILE_BYTES + 1);
    tree.folder("folder.csv");
    tree.link("file-link.xlsx", "top.xlsx");
    tree.link("dir-link", "sub");
    tree.link("dangling.csv", "nowhere.csv");
    tree.write(".vorn-backups/1700000000-top.xlsx", "backup");
    tree.write("bad\xff.xlsx", "not UTF-8");

    const auto entries = list_spreadsheets_in(tree.root());
    EXPECT_EQ(
        relative_paths(entries),
        (std::vector<std::string>{"..xlsx", ".vorn-backups/1700000000-top.xlsx", "Data.CSV",
                                  "Sheet.Ods", "bad\xEF\xBF\xBD.xlsx", "d1/d2/d3/d4/d5/six.xlsx",
                                  "exact.xlsx", "old.xls", "sub/inner.csv", "top.xlsx"}));

    const FileEntry* inner = find(entries, "sub/inner.csv");
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->id, "local:sub/inner.csv");
    EXPECT_EQ(inner->name, "inner.csv");
    EXPECT_EQ(inner->size, 5u);
    const FileEntry* exact = find(entries, "exact.xlsx");
    ASSERT_NE(exact, nullptr);
    EXPECT_EQ(exact->size, MAX_FILE_BYTES);
    const FileEntry* bad = find(entries, "bad\xEF\xBF\xBD.xlsx");
    ASSERT_NE(bad, nullptr);
    EXPECT_EQ(bad->name, "bad\xEF\xBF\xBD.xlsx");
    EXPECT_EQ(bad->id, "local:bad\xEF\xBF\xBD.xlsx");
    const FileEntry* capitals = find(entries, "Data.CSV");
    ASSERT_NE(capitals, nullptr);
    EXPECT_EQ(capitals->name, "Data.CSV");
}

// A file of one byte at `path` with its last-write time set.
struct TimedFile {
    const char* path;
    std::int64_t seconds;
    long nanoseconds;
};

void write_timed(const TempTree& tree, std::span<const TimedFile> files) {
    for (const TimedFile& file : files) {
        tree.write(file.path, "x");
        tree.set_time(file.path, file.seconds, file.nanoseconds);
    }
}

TEST(ListSpreadsheets, NewestFirstThenNameBytewiseAndWalkOrderForTies) {
    TempTree tree;
    const TimedFile files[] = {
        {"old.csv", 1'000, 0},
        {"b.xlsx", 2'000, 0},
        {"B.xlsx", 2'000, 999'999},  // the same millisecond as b.xlsx
        {"ab.xlsx", 2'000, 0},
        {"a.xlsx", 2'000, 0},
        {"a.xls", 2'000, 0},  // a prefix of a.xlsx
        // Alike in their first 16 bytes.
        {"quarterly-report-2.xlsx", 2'000, 0},
        {"quarterly-report-10.xlsx", 2'000, 0},
        {"quarterly-report-1.xlsx", 2'000, 0},
        {"\x7F.csv", 2'000, 0},
        {"one/same.xlsx", 2'000, 0},
        {"two/same.xlsx", 2'000, 0},
        {"three/same.xlsx", 2'000, 0},
        {"\xC3\xA9.xlsx", 2'000, 0},  // non-ASCII after every ASCII name
        {"new.ods", 3'000, 1'000'000},
        {"before-1970.csv", -5, 0},
    };
    write_timed(tree, files);
    const auto entries = list_spreadsheets_in(tree.root());

    // The walk's own order of the three same.xlsx files.
    std::vector<std::string> walked;
    fs::walk_folder(tree.root(), {}, [&](const Result<fs::WalkEntry>& item) {
        if (item && item->name() == "same.xlsx") {
            walked.emplace_back(item->relative_path());
        }
    });
    std::vector<std::string> order;
    for (const FileEntry& entry : entries) {
        order.push_back(entry.relative_path);
    }
    EXPECT_EQ(order, (std::vector<std::string>{
                         "new.ods", "B.xlsx", "a.xls", "a.xlsx", "ab.xlsx", "b.xlsx",
                         "quarterly-report-1.xlsx", "quarterly-report-10.xlsx",
                         "quarterly-report-2.xlsx", walked[0], walked[1], walked[2], "\x7F.csv",
                         "\xC3\xA9.xlsx", "old.csv", "before-1970.csv"}));
    EXPECT_EQ(entries.front().modified_ms, 3'000'001u);
    EXPECT_EQ(entries.back().modified_ms, 0u);
}

TEST(ListSpreadsheets, FileTimesFarFromNowKeepTheirMilliseconds) {
    TempTree tree;
    const TimedFile files[] = {
        {"2264.xlsx", 9'300'000'000, 7'000'000},  // past what 64-bit nanoseconds can count
        {"1600.csv", -11'676'096'000, 0},         // before it, where the file system holds it
        {"1960.ods", -315'619'200, 250'000'000},
    };
    write_timed(tree, files);
    std::map<std::string, std::uint64_t> expected;
    for (const auto& file : files) {
        // A file system that cannot hold a time keeps the nearest one it can.
        struct stat info {};
        ASSERT_EQ(::stat((tree / file.path).c_str(), &info), 0);
        expected[file.path] =
            info.st_mtim.tv_sec < 0
                ? 0
                : static_cast<std::uint64_t>(info.st_mtim.tv_sec) * 1000 +
                      static_cast<std::uint64_t>(info.st_mtim.tv_nsec) / 1'000'000;
    }
    EXPECT_EQ(expected["2264.xlsx"], 9'300'000'000'007u);
    std::map<std::string, std::uint64_t> listed;
    for (const FileEntry& entry : list_spreadsheets_in(tree.root())) {
        listed[entry.relative_path] = entry.modified_ms;
    }
    EXPECT_EQ(listed, expected);
}

TEST(ListSpreadsheets, AnUnreadableFolderIsLeftOutAndItsSiblingsAreListed) {
    TempTree tree;
    tree.write("before/a.csv", "a");
    tree.write("locked/hidden.xlsx", "hidden");
    tree.write("locked/deeper/hidden.csv", "hidden");
    tree.write("after/b.csv", "b");
    tree.write("top.ods", "top");
    std::filesystem::permissions(tree / "locked", std::filesystem::perms::none);

    const testing::WithoutFolderOverride as_a_user;
    if (!as_a_user.cannot_open(tree / "locked")) {
        GTEST_SKIP() << "this process can read a folder of mode 000";
    }
    const std::vector<FileEntry> entries = list_spreadsheets_in(tree.root());
    EXPECT_EQ(relative_paths(entries),
              (std::vector<std::string>{"after/b.csv", "before/a.csv", "top.ods"}));
}

TEST(FileEntryJson, CompactWithTheProgramsEscapes) {
    const FileEntry entry{"local:a \"q\"\\/\x01\x7F.csv", "n\t\xC3\xA9", "a \"q\"\\/\x01\x7F.csv",
                          26'214'400, 18'446'744'073'709'551'615u};
    EXPECT_EQ(json::to_json(entry), R"({"id":"local:a \"q\"\\/\u0001)"
                                    "\x7F"
                                    R"(.csv","name":"n\t)"
                                    "\xC3\xA9"
                                    R"(","relativePath":"a \"q\"\\/\u0001)"
                                    "\x7F"
                                    R"(.csv","size":26214400,"modifiedMs":18446744073709551615})");
    EXPECT_EQ(json::to_json(std::vector<FileEntry>{}), "[]");
    const FileEntry small{"local:x.csv", "x.csv", "x.csv", 1, 2};
    EXPECT_EQ(json::to_json(std::vector<FileEntry>{small, small}),
              "[" + json::to_json(small) + "," + json::to_json(small) + "]");
}

// On Linux "\\" is a plain character of a name, but the page's paths take it as a separator:
// `back\slash.csv` would be listed as, read as and written as `back/slash.csv`, another file.
TEST(ListSpreadsheets, ANameHoldingABackslashIsLeftOutWithEverythingBelowIt) {
    TempTree tree;
    tree.write("back/slash.csv", "the real back/slash.csv");
    tree.write("back\\slash.csv", "a file of another name");
    tree.write("odd\\dir/inner.csv", "below a folder the page cannot name");
    tree.write("odd/dir/inner.csv", "the real odd/dir/inner.csv");
    tree.set_time("back\\slash.csv", 1'800'000'000);  // newest, and first if listed
    const auto entries = list_spreadsheets_in(tree.root());
    EXPECT_EQ(relative_paths(entries),
              (std::vector<std::string>{"back/slash.csv", "odd/dir/inner.csv"}));

    // Every listed path reads back its own file, and a write through it touches no other.
    testing::FakeApp app;
    auto state = std::make_shared<workspace::ConnectorState>();
    app.manage(state);
    *state->workspace.lock() = tree.root();
    for (const FileEntry& entry : entries) {
        const auto read = read_local_spreadsheet(entry.relative_path, *state);
        ASSERT_TRUE(read) << read.error();
        EXPECT_EQ(std::string(read->data.begin(), read->data.end()),
                  tree.read(entry.relative_path));
        app.script_yes_no(true);
        ASSERT_TRUE(write_local_spreadsheet(entry.relative_path, {'n', 'e', 'w'}, entry.modified_ms,
                                            *state, app.handle()));
        EXPECT_EQ(tree.read(entry.relative_path), "new");
    }
    EXPECT_EQ(tree.read("back\\slash.csv"), "a file of another name");
    EXPECT_EQ(tree.read("odd\\dir/inner.csv"), "below a folder the page cannot name");
}

class ListCommand : public ::testing::Test {
  protected:
    ListCommand() { app.manage(state); }

    std::string list() {
        auto [call, answer] = app.make_call("list_local_spreadsheets");
        EXPECT_TRUE(commands::dispatch_command(std::move(call)));
        EXPECT_TRUE(answer->response);
        return answer->response
                   ? (answer->response->rejected ? "rejected " : "") + answer->response->json_text
                   : "";
    }

    testing::FakeApp app;
    std::shared_ptr<workspace::ConnectorState> state =
        std::make_shared<workspace::ConnectorState>();
};

TEST_F(ListCommand, AnswersTheArrayOrTheWorkspaceError) {
    EXPECT_EQ(list(), "rejected \"Pilih folder kerja lokal terlebih dahulu\"");

    auto tree = std::make_unique<TempTree>();
    tree->write("a.csv", "abc");
    tree->set_time("a.csv", 1'700'000'000, 5'000'000);
    *state->workspace.lock() = tree->root();
    EXPECT_EQ(list(), R"([{"id":"local:a.csv","name":"a.csv","relativePath":"a.csv","size":3,)"
                      R"("modifiedMs":1700000000005}])");
    // Below a folder, with a name to escape and bytes that are not UTF-8, each text its own.
    tree->write("s\xff/\"q\"\xfe.ods", "");
    tree->set_time("s\xff/\"q\"\xfe.ods", 1'600'000'000);
    const std::string path = "s\xEF\xBF\xBD/\\\"q\\\"\xEF\xBF\xBD.ods";  // as JSON writes it
    EXPECT_EQ(list(), R"([{"id":"local:a.csv","name":"a.csv","relativePath":"a.csv","size":3,)"
                      R"("modifiedMs":1700000000005},{"id":"local:)" +
                          path + R"(","name":"\"q\")" + "\xEF\xBF\xBD" +
                          R"(.ods","relativePath":")" + path +
                          R"(","size":0,"modifiedMs":1600000000000}])");

    tree.reset();  // the folder is deleted; the state still names it
    EXPECT_EQ(list(), "[]");
}

}  // namespace
}  // namespace vorn::workspace
