/*
 * Exercises the path-level file functions against a fresh temporary tree for each test: creating
 * folders, durable whole-file replacement, reading, finding a path's kind, and removal. Failures
 * are checked as the system's text followed by `(os error N)`. Replacement is checked to swap in a
 * new file rather than rewrite the old one, to carry over the old permissions, and to leave no
 * temporary behind. Every function is also checked to refuse a path holding a NUL byte.
 */
#include "platform/fs/file_ops.h"

#include <gtest/gtest.h>

#include "support/temp_tree.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <vector>

#include "platform/fs/paths.h"

namespace vorn::fs {
namespace {

namespace stdfs = std::filesystem;

class FileOps : public ::testing::Test {
  protected:
    vorn::testing::TempTree tree{"vorn-file-ops"};
    stdfs::path root = tree.root();
};

TEST_F(FileOps, WholeFilesAndWhatAPathNames) {
    const auto file = root / "a" / "b" / "workspace.json";
    ASSERT_TRUE(create_folders(file.parent_path()));
    // Creating a folder that already exists succeeds.
    ASSERT_TRUE(create_folders(file.parent_path())) << "an existing folder is no failure";
    ASSERT_TRUE(replace_file_durably(file, "a longer first content"));
    // Writing a shorter content second shows that no tail of the first content is left.
    ASSERT_TRUE(replace_file_durably(file, "short"));
    EXPECT_EQ(read_whole_file(file).value(), "short");
    EXPECT_EQ(file_kind(file).value(), FileKind::File);
    EXPECT_EQ(file_kind(root).value(), FileKind::Folder);
    stdfs::create_directory_symlink(root / "a", root / "link");
    EXPECT_EQ(file_kind(root / "link").value(), FileKind::Folder) << "links are followed";
    // `/dev/null` is a character device, which counts as neither a file nor a folder.
    EXPECT_EQ(file_kind("/dev/null").value(), FileKind::Other);

    ASSERT_TRUE(remove_file(file));
    EXPECT_EQ(file_kind(file).error(), "No such file or directory (os error 2)");
    EXPECT_EQ(read_whole_file(file).error(), "No such file or directory (os error 2)");
    EXPECT_EQ(remove_file(file).error(), "No such file or directory (os error 2)");
    // A folder cannot be replaced with a file.
    EXPECT_EQ(replace_file_durably(root / "a", "x").error(), "Is a directory (os error 21)");
    std::ofstream(root / "plain") << "x";
    // A path that runs through a regular file fails with ENOTDIR.
    EXPECT_EQ(create_folders(root / "plain" / "sub").error(), "Not a directory (os error 20)");
}

// The old file or the new one, never a torn one: the new content is renamed into place whole,
// with the old file's permissions, and a failed replacement leaves nothing beside the target.
TEST_F(FileOps, ADurableReplaceLeavesTheOldOrTheNewFileAndNoTemporary) {
    const auto file = root / "workspace.json";
    ASSERT_TRUE(replace_file_durably(file, "old"));
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    // The hard link keeps the old inode in view, so it shows whether the target was replaced or
    // written in place.
    stdfs::create_hard_link(file, root / "other-name");
    ASSERT_TRUE(replace_file_durably(file, "new"));
    EXPECT_EQ(read_whole_file(file).value(), "new");
    EXPECT_EQ(read_whole_file(root / "other-name").value(), "old") << "replaced, not rewritten";
    // The replacement keeps the mode 0640 that was set on the old file.
    EXPECT_EQ(stdfs::status(file).permissions(),
              stdfs::perms::owner_read | stdfs::perms::owner_write | stdfs::perms::group_read);

    stdfs::create_directory(root / "folder");
    EXPECT_EQ(replace_file_durably(root / "folder", "x").error(), "Is a directory (os error 21)");
    std::vector<std::string> names;
    for (const auto& entry : stdfs::directory_iterator(root)) {
        names.push_back(entry.path().filename());
    }
    std::sort(names.begin(), names.end());
    // Only the three names made by the test remain; the failed replacement left no temporary.
    EXPECT_EQ(names, (std::vector<std::string>{"folder", "other-name", "workspace.json"}));
}

// A NUL byte would end the C string the system is given, so the call would reach a shorter path:
// here one that exists.
TEST_F(FileOps, APathHoldingANulByteIsRefused) {
    // The 11 bytes are a NUL followed by `/elsewhere`, so the part before the NUL is `root`, a
    // folder that exists.
    const stdfs::path cut(root.string() + std::string("\0/elsewhere", 11));
    const std::string refused = "Invalid argument (os error 22)";
    EXPECT_EQ(canonicalize_path(cut).error(), refused);
    EXPECT_EQ(file_kind(cut).error(), refused);
    EXPECT_EQ(read_whole_file(cut).error(), refused);
    EXPECT_EQ(replace_file_durably(cut, "x").error(), refused);
    EXPECT_EQ(remove_file(cut).error(), refused);
    EXPECT_EQ(create_folders(cut).error(), refused);
    // `root` is still a folder, so no call, `remove_file` included, acted on the cut-short path.
    EXPECT_TRUE(stdfs::is_directory(root));
}

}  // namespace
}  // namespace vorn::fs
