#include "platform/fs/durable.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_tree.h"

namespace vorn::fs {
namespace {

using testing::TempTree;

std::vector<std::uint8_t> bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}

class DurableReplace : public ::testing::Test {
  protected:
    DurableReplace() {
        tree.folder("dir");
        tree.write("outside/victim", "victim");
        folder = std::move(*open_folder_for_replacing(tree / "dir"));
        old_umask = ::umask(022);
    }
    ~DurableReplace() override { ::umask(old_umask); }

    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& entry : std::filesystem::directory_iterator(tree / "dir")) {
            out.push_back(entry.path().filename());
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    struct stat status_of(std::string_view relative) const {
        struct stat info {};
        EXPECT_EQ(::lstat((tree / relative).c_str(), &info), 0) << relative;
        return info;
    }

    TempTree tree;
    UniqueFd folder;
    mode_t old_umask = 0;
};

// Whatever the temporary's name, the target is a new file with the whole new content, a hard link
// to the old file still holds the old content, and nothing but the target is left beside it.
// A link planted at a fixed temporary name is replaced, never written through.
TEST_F(DurableReplace, TheTargetIsReplacedWholeAndNothingIsLeftBeside) {
    const struct {
        const char* what;
        ReplaceOptions options;
        unsigned mode;
    } cases[] = {
        {"a unique temporary, the old file's permissions",
         {.temporary = ".data.csv.tmp-", .permissions = 0640},
         0640},
        {"a unique temporary, a new file's permissions", {.temporary = ".data.csv.tmp-"}, 0644},
        {"a fixed temporary",
         {.temporary = "data.csv.tmp", .unique_temporary = false, .permissions = 0600},
         0600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(tree / "dir");
        tree.write("dir/data.csv", "the old content");
        std::filesystem::create_hard_link(tree / "dir/data.csv", tree / "dir/old-link");
        if (!c.options.unique_temporary) {
            tree.link("dir/" + c.options.temporary, tree / "outside/victim");
        }
        folder = std::move(*open_folder_for_replacing(tree / "dir"));
        const ino_t old_inode = status_of("dir/data.csv").st_ino;

        const auto replaced =
            replace_durably(folder.get(), "data.csv", bytes_of("the new content!"), c.options);
        ASSERT_TRUE(replaced) << replaced.error();
        EXPECT_EQ(tree.read("dir/data.csv"), "the new content!");
        EXPECT_EQ(tree.read("dir/old-link"), "the old content");
        const struct stat now = status_of("dir/data.csv");
        EXPECT_NE(now.st_ino, old_inode);
        EXPECT_TRUE(S_ISREG(now.st_mode));
        EXPECT_EQ(now.st_mode & 07777, c.mode);
        EXPECT_EQ(names(), (std::vector<std::string>{"data.csv", "old-link"}));
        EXPECT_EQ(tree.read("outside/victim"), "victim");
    }
}

// A failed step leaves the target as it was; the temporary stays, whole as far as it was
// written, only when the caller keeps it, and a name the replacement did not make is never
// removed. The caller's words for the failed step come before the system's text.
TEST_F(DurableReplace, AFailureLeavesTheTargetAndKeepsOrRemovesTheTemporary) {
    const auto step_name = [](ReplaceStep step) {
        return step == ReplaceStep::Create ? std::string("creating")
               : step == ReplaceStep::Rename
                   ? std::string("renaming")
                   : std::string("step ") + std::to_string(static_cast<int>(step));
    };
    const std::string folder_there = "Is a directory (os error 21)";
    const struct {
        const char* what;
        const char* target;
        ReplaceOptions options;
        std::string error;
        std::vector<std::string> left;  // the folder's names afterwards
    } cases[] = {
        {"a kept fixed temporary",
         "target",
         {.temporary = "target.tmp", .unique_temporary = false, .keep_failed_temporary = true},
         folder_there,
         {"target", "target.tmp"}},
        {"a fixed temporary, removed",
         "target",
         {.temporary = "target.tmp", .unique_temporary = false},
         folder_there,
         {"target"}},
        {"a unique temporary, named steps",
         "target",
         {.temporary = ".target.", .step_text = step_name},
         "renaming: " + folder_there,
         {"target"}},
        {"a folder at the fixed temporary's name",
         "file",
         {.temporary = "target",
          .unique_temporary = false,
          .keep_failed_temporary = false,
          .step_text = step_name},
         "creating: " + folder_there,
         {"file", "target"}},
        {"a target that is no single name",
         "target/inner",
         {.temporary = ".t-"},
         "Invalid argument (os error 22)",
         {"target"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(tree / "dir");
        tree.write("dir/target/inner", "inside the folder");
        if (std::string_view(c.target) == "file") {
            tree.write("dir/file", "the old content");
        }
        folder = std::move(*open_folder_for_replacing(tree / "dir"));
        const auto before = TempTree::snapshot_of(tree / "dir/target");

        const auto replaced =
            replace_durably(folder.get(), c.target, bytes_of("complete new content"), c.options);
        ASSERT_FALSE(replaced);
        EXPECT_EQ(replaced.error(), c.error);
        if (std::string_view(c.target) == "file") {
            EXPECT_EQ(tree.read("dir/file"), "the old content");
        }
        EXPECT_EQ(TempTree::snapshot_of(tree / "dir/target"), before);
        EXPECT_EQ(names(), c.left);
        if (c.options.keep_failed_temporary) {
            EXPECT_EQ(tree.read("dir/" + c.options.temporary), "complete new content");
        }
    }
}

// A folder that can be written but not listed gives a handle for names only: the replacement
// is made through it, and only the flush of its entries fails, which fails the replacement when
// the caller requires it. As root, the thread takes an ordinary user's file system identity.
TEST_F(DurableReplace, AFolderThatCannotBeListedIsStillWrittenInto) {
    tree.write("dir/data.csv", "old");
    ASSERT_EQ(::chmod((tree / "dir").c_str(), 0333), 0);
    std::vector<std::string> results;
    std::thread([&] {
        const bool as_root = ::geteuid() == 0;
        if (as_root) {
            ::setfsuid(65534);
        }
        auto handle = open_folder_for_replacing(tree / "dir");
        if (!handle) {
            results.push_back("open: " + handle.error());
        } else {
            for (const bool required : {false, true}) {
                const auto replaced = replace_durably(
                    handle->get(), "data.csv", bytes_of(required ? "second" : "first"),
                    {.temporary = ".data.csv.", .folder_flush_required = required});
                results.push_back(replaced ? "done" : replaced.error());
            }
        }
        if (as_root) {
            ::setfsuid(0);
        }
    }).join();
    ASSERT_EQ(::chmod((tree / "dir").c_str(), 0755), 0);
    EXPECT_EQ(results, (std::vector<std::string>{"done", "Bad file descriptor (os error 9)"}));
    EXPECT_EQ(tree.read("dir/data.csv"), "second") << "renamed before the flush failed";
    EXPECT_EQ(names(), (std::vector<std::string>{"data.csv"}));
}

}  // namespace
}  // namespace vorn::fs
