/*
 * Tests a Folder opened at a path that gives reads, statuses, replacements, copies and sub-folders
 * by relative name, checking each result and the exact system error text. The BeneathOpens fixture
 * builds a tree with a workspace ws beside an outside folder and plants several kinds of link in
 * ws. Every test in it runs twice, once for each resolver chosen through
 * detail::use_portable_beneath_opens. The Files fixture gives a bare workspace for checks on
 * content, permissions, read limits, FIFOs and error texts.
 */
#include "platform/fs/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <future>
#include <string>

#include "support/temp_tree.h"

namespace vorn::fs {
namespace {

using testing::TempTree;

// Expected error texts. A link anywhere in a relative path is refused as a loop. A path that
// leaves the folder, by parent steps or by being absolute, is refused as a cross-device link. An
// absent name is refused as missing.
const std::string LOOP = "Too many levels of symbolic links (os error 40)";
const std::string OUTSIDE = "Invalid cross-device link (os error 18)";
const std::string MISSING = "No such file or directory (os error 2)";

// Builds the byte vector that replace_file takes, one byte per character, so "new" gives three
// bytes.
std::vector<std::uint8_t> bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}

// Every test runs on both roads: the kernel's resolver and the component-by-component one.
class BeneathOpens : public ::testing::TestWithParam<bool> {
  protected:
    // The resolver is chosen before the tree is built, so the whole test runs on one road. The
    // same names exist inside and outside ws, so a refusal shows in the error text and not in a
    // file being absent.
    BeneathOpens() {
        detail::use_portable_beneath_opens(GetParam());
        tree.write("a.txt", "alpha");
        tree.write("sub/b.txt", "beta");
        tree.write("outside/secret.txt", "secret");
        tree.folder("ws");
        tree.write("ws/a.txt", "alpha");
        tree.write("ws/sub/b.txt", "beta");
        // The relative link targets resolve inside ws. out-link is absolute and points at the
        // outside folder, and dangling names nothing.
        tree.link("ws/file-link", "a.txt");
        tree.link("ws/dir-link", "sub");
        tree.link("ws/out-link", tree / "outside");
        tree.link("ws/dangling", "nowhere.txt");
    }
    // Sets the kernel road back so the choice does not carry into later tests.
    ~BeneathOpens() override { detail::use_portable_beneath_opens(false); }

    // Each call opens ws anew, so a test can take several independent Folder objects.
    Folder workspace() const {
        auto folder = Folder::open(tree / "ws");
        EXPECT_TRUE(folder) << folder.error();
        return std::move(*folder);
    }

    TempTree tree;
};

TEST_P(BeneathOpens, ReadingRefusesLinksParentsAndAbsolutePaths) {
    const Folder ws = workspace();
    // Each case gives either the content a read must return or the error that both
    // open_for_reading and status must give. file-link and dir-link fail as loops even though
    // their targets lie inside ws.
    const struct {
        const char* relative;
        const char* content;  // null: refused with `error`
        const std::string* error;
    } cases[] = {
        {"a.txt", "alpha", nullptr},         {"sub/b.txt", "beta", nullptr},
        {"./sub//b.txt", "beta", nullptr},   {"file-link", nullptr, &LOOP},
        {"dir-link/b.txt", nullptr, &LOOP},  {"out-link/secret.txt", nullptr, &LOOP},
        {"dangling", nullptr, &LOOP},        {"../a.txt", nullptr, &OUTSIDE},
        {"sub/../a.txt", nullptr, &OUTSIDE}, {"/etc/passwd", nullptr, &OUTSIDE},
        {"missing.txt", nullptr, &MISSING},
    };
    for (const auto& c : cases) {
        auto file = ws.open_for_reading(c.relative);
        if (c.content == nullptr) {
            ASSERT_FALSE(file) << c.relative;
            EXPECT_EQ(file.error(), *c.error) << c.relative;
            // status is held to the same error, so it resolves names the same way a read does.
            EXPECT_EQ(ws.status(c.relative).error(), *c.error) << c.relative;
            continue;
        }
        ASSERT_TRUE(file) << c.relative << ": " << file.error();
        // 100 is above both contents, so each whole file comes back.
        auto content = file->read_up_to(100);
        ASSERT_TRUE(content);
        EXPECT_EQ(std::string(content->begin(), content->end()), c.content);
    }
}

TEST_P(BeneathOpens, AFolderPathWithALinkIsRefused) {
    // Folder::open refuses a link as the last component and in the middle of a path. The same
    // folder reached without a link opens, and an empty relative name gives the folder itself.
    tree.link("ws-link", "ws");
    EXPECT_EQ(Folder::open(tree / "ws-link").error(), LOOP);
    EXPECT_EQ(Folder::open(tree / "ws-link" / "sub").error(), LOOP);
    EXPECT_TRUE(Folder::open(tree / "ws" / "sub"));
    EXPECT_EQ(workspace().folder("dir-link").error(), LOOP);
    EXPECT_TRUE(workspace().folder(""));
}

// What stands at a name that is written (a link, a dangling link, a hard link to a file
// outside) is never written through: a write replaces the name, a copy passes it over.
TEST_P(BeneathOpens, WritesNeverGoThroughALinkOrAHardLink) {
    // Four traps are planted, all reaching outside/secret.txt: a symbolic link and a hard link at
    // temporary names in ws, and the same pair at copy destinations in sub. The outside folder
    // must compare equal to this snapshot at the end.
    const Folder ws = workspace();
    tree.link("ws/planted.tmp", tree / "outside" / "secret.txt");
    std::filesystem::create_hard_link(tree / "outside" / "secret.txt", tree / "ws" / "hard.tmp");
    auto sub = ws.folder("sub");
    ASSERT_TRUE(sub);
    tree.link("ws/sub/copy.txt", tree / "outside" / "secret.txt");
    std::filesystem::create_hard_link(tree / "outside" / "secret.txt",
                                      tree / "ws" / "sub" / "hard-copy.txt");
    const auto before = TempTree::snapshot_of(tree / "outside");

    // Each stands at the temporary name of a replacement.
    for (const char* name : {"planted.tmp", "dangling", "hard.tmp"}) {
        // Each name is the temporary for the target name plus .txt, for example planted.tmp for
        // planted.tmp.txt. The content must land at the target, and nothing may remain at the
        // temporary name, whatever stood there.
        const std::string target = std::string(name) + ".txt";
        ASSERT_TRUE(ws.replace_file(target, bytes_of("new"), 0644, name)) << name;
        EXPECT_EQ(tree.read("ws/" + target), "new") << name;
        EXPECT_FALSE(tree.exists(std::string("ws/") + name)) << name;
    }
    const std::vector<std::string> names = {"copy.txt", "hard-copy.txt", "fresh.txt"};
    auto source = ws.open_for_reading("a.txt");
    ASSERT_TRUE(source);
    // The names are tried in order and the first one created is returned. copy.txt (a link) and
    // hard-copy.txt (a hard link) are passed over, so the result is fresh.txt holding the five
    // bytes of alpha.
    EXPECT_EQ(sub->copy_into_new_file(*source, 5, names).value(), "fresh.txt");
    EXPECT_EQ(tree.read("ws/sub/fresh.txt"), "alpha");
    // When only the two occupied names are offered, no name can be created and the copy fails with
    // the File exists text.
    EXPECT_EQ(sub->copy_into_new_file(*source, 5, std::span(names).first(2)).error(),
              "File exists (os error 17)");
    EXPECT_EQ(ws.open_for_reading("file-link").error(), LOOP);
    EXPECT_EQ(TempTree::snapshot_of(tree / "outside"), before);
    // No copy lands under a name that was not offered.
    EXPECT_FALSE(tree.exists("ws/sub/other.txt"));
}

// make_folder succeeds again on a folder that already exists. It refuses a link to a folder,
// inside or outside, as a loop, an existing file as File exists, and a name with a slash as
// invalid, so it takes only one component.
TEST_P(BeneathOpens, MakeFolderTakesAFolderButNotALinkOrAFile) {
    const Folder ws = workspace();
    EXPECT_TRUE(ws.make_folder("made"));
    EXPECT_TRUE(std::filesystem::is_directory(tree / "ws" / "made"));
    EXPECT_TRUE(ws.make_folder("made"));
    EXPECT_EQ(ws.make_folder("dir-link").error(), LOOP);
    EXPECT_EQ(ws.make_folder("out-link").error(), LOOP);
    EXPECT_EQ(ws.make_folder("a.txt").error(), "File exists (os error 17)");
    EXPECT_EQ(ws.make_folder("x/y").error(), "Invalid argument (os error 22)");
}

// The suffix names the road that failed: false runs the kernel resolver, true the portable one.
INSTANTIATE_TEST_SUITE_P(Roads, BeneathOpens, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "portable" : "kernel"; });

class Files : public ::testing::Test {
  protected:
    // Files uses only the default road. ws is optional so the opened Folder can be stored after
    // the tree exists.
    Files() {
        tree.folder("ws");
        auto folder = Folder::open(tree / "ws");
        EXPECT_TRUE(folder);
        ws.emplace(std::move(*folder));
    }
    TempTree tree;
    std::optional<Folder> ws;
};

TEST_F(Files, CopyAndReplaceKeepContentAndPermissions) {
    tree.write("ws/old.csv", "old");
    ::chmod((tree / "ws" / "old.csv").c_str(), 0640);
    auto backups = ws->make_folder("backups");
    ASSERT_TRUE(backups);
    auto source = ws->open_for_reading("old.csv");
    ASSERT_TRUE(source);
    // Copies the 3 bytes of old.csv into a new file in backups. The copy carries the source's 0640
    // mode, which is checked below.
    ASSERT_EQ(backups->copy_into_new_file(*source, 3, std::vector<std::string>{"1-old.csv"}),
              "1-old.csv");
    // No more than the length asked for, and a file shorter than it is copied whole; whatever
    // was read of the source before does not matter.
    ASSERT_TRUE(source->read_up_to(2));
    // read_up_to(2) moved the file position, yet a copy of length 2 still starts at byte 0 and
    // gives "ol". A length of 1000 gives all three bytes.
    ASSERT_TRUE(backups->copy_into_new_file(*source, 2, std::vector<std::string>{"2-old.csv"}));
    ASSERT_TRUE(backups->copy_into_new_file(*source, 1000, std::vector<std::string>{"3-old.csv"}));
    EXPECT_EQ(tree.read("ws/backups/2-old.csv"), "ol");
    EXPECT_EQ(tree.read("ws/backups/3-old.csv"), "old");
    // A temporary left by an earlier failure is taken over.
    tree.write("ws/old.csv.tmp", "a longer content left behind");
    // The leftover temporary is longer than the new content, yet none of its tail may remain: the
    // result is exactly "newer", with the mode given.
    ASSERT_TRUE(ws->replace_file("old.csv", bytes_of("newer"), 0640, "old.csv.tmp"));
    EXPECT_EQ(tree.read("ws/old.csv"), "newer");
    EXPECT_EQ(tree.read("ws/backups/1-old.csv"), "old");
    EXPECT_FALSE(tree.exists("ws/old.csv.tmp"));
    // Both the replaced file and the backup must carry 0640. The 0777 mask drops the file-type
    // bits from st_mode.
    for (const char* path : {"ws/old.csv", "ws/backups/1-old.csv"}) {
        struct stat info {};
        ASSERT_EQ(::stat((tree / path).c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0640u) << path;
    }
    const auto status = ws->status("old.csv");
    ASSERT_TRUE(status);
    EXPECT_EQ(status->kind, FileStatus::Kind::RegularFile);
    // Five bytes: the length of "newer".
    EXPECT_EQ(status->size, 5u);
    EXPECT_EQ(status->permissions, 0640u);
}

TEST_F(Files, ReadUpToStopsAtTheLimit) {
    tree.write("ws/ten.csv", "0123456789");
    // Each limit opens the file anew. 5 stops early, 10 and 11 both give all ten bytes, and 0
    // gives an empty result that still counts as a success.
    for (const auto& [limit, expected] :
         {std::pair{5, "01234"}, {10, "0123456789"}, {11, "0123456789"}, {0, ""}}) {
        auto file = ws->open_for_reading("ten.csv");
        ASSERT_TRUE(file);
        const auto content = file->read_up_to(static_cast<std::size_t>(limit));
        ASSERT_TRUE(content);
        EXPECT_EQ(std::string(content->begin(), content->end()), expected) << limit;
    }
}

TEST_F(Files, AFifoNeverBlocks) {
    // The FIFO never gets a writer, so an open or read that waited for one would hang. The work
    // therefore runs on another thread and must finish within the 5 seconds below.
    ASSERT_EQ(::mkfifo((tree / "ws" / "pipe.csv").c_str(), 0644), 0);
    auto done = std::async(std::launch::async, [&] {
        bool read = false;
        {
            auto file = ws->open_for_reading("pipe.csv");
            read = file && file->read_up_to(10).has_value();
        }
        // The FIFO's name is the temporary of this replacement. The replacement must take that
        // name over without opening what stands there.
        const auto written = ws->replace_file("data.csv", bytes_of("x"), 0644, "pipe.csv");
        return std::pair{read, written ? std::string() : written.error()};
    });
    ASSERT_EQ(done.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    const auto [read, write_error] = done.get();
    EXPECT_TRUE(read);
    EXPECT_EQ(write_error, "") << "the write replaces the FIFO's name, never opens it";
    EXPECT_FALSE(tree.exists("ws/pipe.csv"));
    EXPECT_EQ(tree.read("ws/data.csv"), "x");
}

TEST_F(Files, ErrorsAreTheSystemsTexts) {
    EXPECT_EQ(ws->status("missing.csv").error(), MISSING);
    tree.folder("ws/dir.csv");
    // A folder opens for reading; the Is a directory error only comes when it is read.
    auto dir = ws->open_for_reading("dir.csv");
    ASSERT_TRUE(dir);
    EXPECT_EQ(dir->read_up_to(10).error(), "Is a directory (os error 21)");
    EXPECT_EQ(Folder::open(tree / "nowhere").error(), MISSING);
}

}  // namespace
}  // namespace vorn::fs
