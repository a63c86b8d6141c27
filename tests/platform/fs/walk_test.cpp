/*
 * Tests walk_folder, which calls one callback per item under a root, each time with either an
 * entry (relative path, depth, kind, status) or an error text. The walk helper turns the callbacks
 * into Seen records, marks errors with a leading "!", and can run a hook at each item.
 * open_folders_in counts the folder handles this process has open under a root by reading
 * /proc/self/fd. The tests cover order and links, depth limits, statuses taken without following
 * links, the totals given before the visits, a missing root, and the handle limit across several
 * walkers.
 */
#include "platform/fs/walk.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_tree.h"

namespace vorn::fs {
namespace {

using testing::TempTree;

// One record per callback. An error record keeps only its text, with the defaults for depth and
// kind.
struct Seen {
    std::string relative;  // "!" + error text for an error
    std::size_t depth = 0;
    FileStatus::Kind kind = FileStatus::Kind::Other;
};

std::vector<Seen> walk(const std::filesystem::path& root, WalkSettings settings,
                       const std::function<void()>& at_each = {}) {
    std::vector<Seen> seen;
    walk_folder(root, settings, [&](const Result<WalkEntry>& item) {
        if (at_each) {
            at_each();
        }
        if (!item) {
            seen.push_back({"!" + item.error()});
            return;
        }
        seen.push_back({std::string(item->relative_path()), item->depth(), item->kind()});
    });
    return seen;
}

// Directory handles open in this process that lie in `root`.
std::size_t open_folders_in(const std::filesystem::path& root) {
    std::size_t count = 0;
    // Each entry of /proc/self/fd is a link to what that descriptor holds. Entries that vanish
    // while being read set error and are skipped. The iterator's own handle on /proc/self/fd lies
    // outside root, so it is not counted.
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const auto target = std::filesystem::read_symlink(fd.path(), error);
        if (!error && target.native().starts_with(root.native()) &&
            std::filesystem::is_directory(target, error)) {
            ++count;
        }
    }
    return count;
}

TEST(Walk, FoldersComeBeforeTheirContentsAndLinksAreNotFollowed) {
    TempTree tree;
    tree.write("a.csv", "a");
    tree.write("sub/b.csv", "b");
    tree.write("sub/deeper/c.csv", "c");
    tree.link("file-link.csv", "a.csv");
    tree.link("dir-link", "sub");
    // The root comes first, at depth 0 with an empty relative path. Depth counts components, so
    // sub/deeper/c.csv is at 3.
    const auto seen = walk(tree.root(), {});

    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen[0].relative, "");
    EXPECT_EQ(seen[0].depth, 0u);
    std::map<std::string, std::size_t> position;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        position[seen[i].relative] = i;
    }
    EXPECT_EQ(position.size(), 8u) << "root, a.csv, sub, sub/b.csv, sub/deeper, its c.csv, 2 links";
    EXPECT_LT(position["sub"], position["sub/b.csv"]);
    EXPECT_LT(position["sub/deeper"], position["sub/deeper/c.csv"]);
    EXPECT_EQ(seen[position["sub/deeper/c.csv"]].depth, 3u);
    EXPECT_EQ(seen[position["file-link.csv"]].kind, FileStatus::Kind::Symlink);
    EXPECT_EQ(seen[position["dir-link"]].kind, FileStatus::Kind::Symlink);
    // The folder link is reported as a link and is never entered.
    EXPECT_FALSE(position.contains("dir-link/b.csv"));
    EXPECT_EQ(seen[position["sub"]].kind, FileStatus::Kind::Directory);
    EXPECT_EQ(seen[position["a.csv"]].kind, FileStatus::Kind::RegularFile);
}

TEST(Walk, DepthLimits) {
    TempTree tree;
    tree.write("1/2/3/file.csv", "x");
    const auto relatives = [&](WalkSettings settings) {
        std::vector<std::string> out;
        for (const Seen& s : walk(tree.root(), settings)) {
            out.push_back(s.relative);
        }
        return out;
    };
    // max_depth 0 gives only the root, and 2 stops at 1/2. min_depth 3 drops the shallower items
    // but still descends through them to reach 1/2/3 and its file at depth 4.
    EXPECT_EQ(relatives({.max_depth = 0}), std::vector<std::string>{""});
    EXPECT_EQ(relatives({.max_depth = 2}), (std::vector<std::string>{"", "1", "1/2"}));
    EXPECT_EQ(relatives({.min_depth = 3}), (std::vector<std::string>{"1/2/3", "1/2/3/file.csv"}));
}

TEST(Walk, StatusComesFromTheFolderWithoutFollowingALink) {
    TempTree tree;
    tree.write("five.csv", "12345");
    tree.link("link.csv", "five.csv");
    // The time is set to the nanosecond so the check shows that the modified time comes through
    // exactly.
    tree.set_time("five.csv", 1'700'000'000, 123'456'789);
    walk_folder(tree.root(), {}, [&](const Result<WalkEntry>& item) {
        ASSERT_TRUE(item);
        const auto status = item->status();
        ASSERT_TRUE(status) << item->path();
        if (item->name() == "five.csv") {
            EXPECT_EQ(status->size, 5u);
            EXPECT_EQ(status->modified,
                      (FileTime{.seconds = 1'700'000'000, .nanoseconds = 123'456'789}));
            EXPECT_EQ(item->path(), (tree / "five.csv").native());
        } else if (item->name() == "link.csv") {
            // The status is taken without following the link, so link.csv is a Symlink and not the
            // five-byte file. Any other item is the root.
            EXPECT_EQ(status->kind, FileStatus::Kind::Symlink);
        } else {
            EXPECT_EQ(item->depth(), 0u);
            EXPECT_EQ(status->kind, FileStatus::Kind::Directory);
        }
    });
}

// The totals are what the visits then bring below the root, also with a depth limit and several
// walkers, and they come before the first of those visits.
TEST(Walk, TheTotalsComeBeforeTheVisitsAndMatchThem) {
    TempTree tree;
    tree.write("a.csv", "a");
    tree.write("sub/b.csv", "b");
    tree.write("sub/deeper/c.csv", "c");
    tree.write("sub/deeper/too/deep.csv", "d");
    tree.link("link", "sub");
    for (const std::size_t walkers : {1, 4}) {
        std::optional<WalkTotals> totals;
        bool visited_before = false;
        WalkTotals seen;
        // With max_depth 3, sub/deeper/too/deep.csv at depth 4 is left out, and link is not
        // entered. The root at depth 0 is not part of the totals, and the callback skips it too.
        const WalkSettings settings{.max_depth = 3,
                                    .walkers = walkers,
                                    .on_listed = [&](const WalkTotals& given) { totals = given; }};
        walk_folder(tree.root(), settings, [&](const Result<WalkEntry>& item) {
            ASSERT_TRUE(item);
            if (item->depth() == 0) {
                return;
            }
            // Becomes true if any item below the root arrives before on_listed has run.
            visited_before = visited_before || !totals;
            ++seen.items;
            seen.relative_path_bytes += item->relative_path().size();
        });
        ASSERT_TRUE(totals);
        EXPECT_FALSE(visited_before);
        EXPECT_EQ(totals->items, 7u)
            << "a.csv, sub, link, sub/b.csv, sub/deeper, its c.csv and too";
        EXPECT_EQ(totals->items, seen.items);
        EXPECT_EQ(totals->relative_path_bytes, seen.relative_path_bytes);
    }
}

TEST(Walk, AMissingRootIsOneError) {
    TempTree tree;
    // A root that does not exist gives exactly one callback, an error with the system text.
    const auto seen = walk(tree / "gone", {});
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].relative, "!No such file or directory (os error 2)");
}

// The handles are counted while the walkers hold their folders open (where they take the
// statuses), in all walkers together; whatever the walkers and the limit, the items come in the
// same order.
TEST(Walk, StaysWithinItsHandleLimitInAllWalkers) {
    TempTree tree;
    std::string deep;
    // The tree is deep (twelve nested d folders with two files each, plus a side branch under d0)
    // and wide (twelve siblings under wide). Both long chains and many siblings therefore compete
    // for handles.
    for (int level = 0; level < 12; ++level) {
        deep += "d" + std::to_string(level) + "/";
        tree.write(deep + "f.csv", "x");
        tree.write(deep + "g.csv", "y");
        tree.write("wide/w" + std::to_string(level) + "/h.csv", "z");
    }
    tree.write("d0/side/h.csv", "z");
    // The unlimited walk sets the order that every limited run must repeat item for item.
    const auto unlimited = walk(tree.root(), {});
    for (const std::size_t walkers : {1, 2, 4, 8}) {
        for (const std::size_t limit : {3, 4, 7, 10}) {
            std::mutex lock;
            std::size_t most = 0;
            const WalkSettings settings{.max_open = limit,
                                        .walkers = walkers,
                                        .takes_status = [&](std::string_view, FileStatus::Kind) {
                                            const std::size_t open = open_folders_in(tree.root());
                                            const std::lock_guard guard(lock);
                                            most = std::max(most, open);
                                            return true;
                                        }};
            const auto limited = walk(tree.root(), settings);
            EXPECT_LE(most, limit) << walkers << " walkers";
            EXPECT_GE(most, 2u) << "the root and the folder being listed";
            ASSERT_EQ(limited.size(), unlimited.size()) << walkers << " walkers, limit " << limit;
            for (std::size_t i = 0; i < limited.size(); ++i) {
                EXPECT_EQ(limited[i].relative, unlimited[i].relative) << walkers << " " << limit;
            }
        }
    }
}

}  // namespace
}  // namespace vorn::fs
