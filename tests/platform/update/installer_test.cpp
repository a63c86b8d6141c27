/*
 * Tests install_executable, which writes downloaded bytes over an executable path. The fixture
 * uses the contents of /bin/true as the download and a temporary tree as the target folder.
 * Snapshots of the folder show that no temporary is left behind and that a failure leaves the
 * folder as it was.
 */
#include "platform/update/installer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <optional>
#include <string>

#include "support/temp_tree.h"

namespace vorn::update {
namespace {

using testing::TempTree;

class Installer : public ::testing::Test {
  protected:
    // The download bytes are read once and compared with the installed file in every case.
    Installer() : download_text(TempTree::read_path("/bin/true")) {}

    std::span<const std::uint8_t> download() const {
        return {reinterpret_cast<const std::uint8_t*>(download_text.data()), download_text.size()};
    }

    Result<void> install(const std::filesystem::path& executable) const {
        return install_executable(download(), InstallerTarget{.executable = executable});
    }

    std::map<std::string, std::string> folder() const { return TempTree::snapshot_of(tree.root()); }

    TempTree tree;
    const std::string download_text;
};

// The new executable keeps the old one's permissions, runnable by whoever could read it; a
// missing one is replaced as 0755.
TEST_F(Installer, TheNewExecutableIsRunnableByWhoeverCouldReadTheOldOne) {
    const struct {
        std::optional<unsigned> before;
        unsigned after;
    } cases[] = {{0640, 0750}, {0604, 0705}, {0600, 0700}, {0755, 0755}, {std::nullopt, 0755}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before.value_or(0));
        const auto executable = tree / "vorn-ai-desktop";
        // Each case starts from a clean slate; removing a missing path is not an error.
        std::filesystem::remove(executable);
        if (c.before) {
            tree.write("vorn-ai-desktop", "the running version");
            ASSERT_EQ(::chmod(executable.c_str(), *c.before), 0);
        }
        const auto installed = install(executable);
        ASSERT_TRUE(installed) << installed.error();
        EXPECT_EQ(tree.read("vorn-ai-desktop"), download_text);
        struct stat info {};
        ASSERT_EQ(::stat(executable.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, c.after);
        // A single entry means any temporary written beside the executable was renamed into place.
        EXPECT_EQ(folder().size(), 1u) << "nothing left beside it";
    }
}

// Each failure names its step and leaves the folder as it was, without the temporary.
TEST_F(Installer, AFailedReplacementSaysWhereAndLeavesNothingBehind) {
    // Writing a file inside "taken" makes "taken" a folder.
    tree.write("taken/inside", "a folder where the executable should be");
    const auto taken = tree / "taken";
    const auto nowhere = tree / "missing" / "vorn-ai-desktop";
    const struct {
        std::filesystem::path executable;
        std::string error;
    } cases[] = {
        {taken,
         "the new version cannot replace `" + taken.string() + "`: Is a directory (os error 21)"},
        {nowhere, "the new version cannot be written beside `" + nowhere.string() +
                      "`: No such file or directory (os error 2)"},
    };
    const auto before = folder();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.executable);
        EXPECT_EQ(install(c.executable).error(), c.error);
        // Comparing with the snapshot taken before the loop shows that each failing step removed
        // its temporary.
        EXPECT_EQ(folder(), before);
    }
}

}  // namespace
}  // namespace vorn::update
