#include "platform/fs/file_ops.h"

#include <gtest/gtest.h>

#include "support/temp_tree.h"

#include <fstream>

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
    ASSERT_TRUE(create_folders(file.parent_path())) << "an existing folder is no failure";
    ASSERT_TRUE(write_whole_file(file, "a longer first content"));
    ASSERT_TRUE(write_whole_file(file, "short"));
    EXPECT_EQ(read_whole_file(file).value(), "short") << "the file is emptied before writing";
    EXPECT_EQ(file_kind(file).value(), FileKind::File);
    EXPECT_EQ(file_kind(root).value(), FileKind::Folder);
    stdfs::create_directory_symlink(root / "a", root / "link");
    EXPECT_EQ(file_kind(root / "link").value(), FileKind::Folder) << "links are followed";
    EXPECT_EQ(file_kind("/dev/null").value(), FileKind::Other);

    ASSERT_TRUE(remove_file(file));
    EXPECT_EQ(file_kind(file).error(), "No such file or directory (os error 2)");
    EXPECT_EQ(read_whole_file(file).error(), "No such file or directory (os error 2)");
    EXPECT_EQ(remove_file(file).error(), "No such file or directory (os error 2)");
    EXPECT_EQ(write_whole_file(root / "a", "x").error(), "Is a directory (os error 21)");
    std::ofstream(root / "plain") << "x";
    EXPECT_EQ(create_folders(root / "plain" / "sub").error(), "Not a directory (os error 20)");
}

// A NUL byte would end the C string the system is given, so the call would reach a shorter path:
// here one that exists.
TEST_F(FileOps, APathHoldingANulByteIsRefused) {
    const stdfs::path cut(root.string() + std::string("\0/elsewhere", 11));
    const std::string refused = "Invalid argument (os error 22)";
    EXPECT_EQ(canonicalize_path(cut).error(), refused);
    EXPECT_EQ(file_kind(cut).error(), refused);
    EXPECT_EQ(read_whole_file(cut).error(), refused);
    EXPECT_EQ(write_whole_file(cut, "x").error(), refused);
    EXPECT_EQ(remove_file(cut).error(), refused);
    EXPECT_EQ(create_folders(cut).error(), refused);
    EXPECT_TRUE(stdfs::is_directory(root));
}

}  // namespace
}  // namespace vorn::fs
