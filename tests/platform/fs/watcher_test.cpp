// The folder watcher against real folders: each test in a fresh temporary folder, every wait
// bounded.

#include "platform/fs/watcher.h"

#include <fcntl.h>
#include <limits.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/capabilities.h"
#include "support/temp_tree.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace vorn::fs {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

// Upper bound on every wait, so a change that is never delivered fails at this deadline instead of
// hanging.
constexpr auto DEADLINE = 10s;

// One path of one delivered change. An event with several paths becomes several records of the
// same kind.
struct Seen {
    ChangeKind kind;
    stdfs::path path;
    bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Seen& seen) {
    // Indexed by the ChangeKind value, so this order has to follow the enum's order.
    static const char* names[] = {"Create", "Remove", "Modify", "RenameFrom", "RenameTo"};
    return out << names[static_cast<int>(seen.kind)] << ' ' << seen.path;
}

// Everything a watcher delivered, in order.
class Recorder {
  public:
    WatchCallback callback() {
        // The callback records under the lock because it may run on the watcher's threads. It
        // wakes every waiter after each delivery, whether an event or an error. It captures this,
        // so the Recorder has to outlive any watcher using it.
        return [this](const Result<ChangeEvent>& result) {
            std::lock_guard guard(m_lock);
            if (!result) {
                m_errors.push_back(result.error());
            } else {
                for (const auto& path : result->paths) {
                    m_seen.push_back({result->kind, path});
                }
            }
            m_changed.notify_all();
        };
    }

    // Waits until `seen` has been delivered; false at the deadline.
    bool wait_for(const Seen& seen) {
        std::unique_lock guard(m_lock);
        // Searches the whole history on each wake-up, so a change delivered before the call also
        // counts. Order is not checked.
        return m_changed.wait_for(guard, DEADLINE, [&] {
            return std::find(m_seen.begin(), m_seen.end(), seen) != m_seen.end();
        });
    }
    // Waits for each expected change in turn and stops at the first one missing, reporting it. The
    // total wait can reach DEADLINE once per item.
    bool wait_for_all(const std::vector<Seen>& all) {
        for (const auto& seen : all) {
            if (!wait_for(seen)) {
                ADD_FAILURE() << "not delivered: " << seen;
                return false;
            }
        }
        return true;
    }

    std::vector<Seen> seen() const {
        std::lock_guard guard(m_lock);
        return m_seen;
    }
    std::vector<std::string> errors() const {
        std::lock_guard guard(m_lock);
        return m_errors;
    }
    // The deliveries that name `path`, in order.
    std::vector<ChangeKind> kinds_of(const stdfs::path& path) const {
        std::vector<ChangeKind> kinds;
        // Scans a copy taken under the lock, so the lock is not held during the scan.
        for (const auto& seen : seen()) {
            if (seen.path == path) {
                kinds.push_back(seen.kind);
            }
        }
        return kinds;
    }
    bool mentions(const stdfs::path& path) const { return !kinds_of(path).empty(); }

  private:
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Seen> m_seen;
    std::vector<std::string> m_errors;
};

void write_file(const stdfs::path& path, std::string_view content) {
    // Append mode: the first call creates the file, and a later call adds to it, which the watcher
    // reports as Modify. An empty string still creates the file.
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << content;
}

class WatcherTest : public ::testing::Test {
  protected:
    // Members are built in order: first the temporary tree, then root and outside as sibling
    // folders in it, so outside lies beyond the watched root.
    vorn::testing::TempTree tree{"vorn-watch"};
    stdfs::path base = tree.root();
    stdfs::path root = tree.folder("root");
    stdfs::path outside = tree.folder("outside");

    std::unique_ptr<FolderWatcher> start(Recorder& recorder, const stdfs::path& folder) {
        // Makes a watcher that delivers to recorder and watches folder recursively. The caller
        // keeps it alive for as long as deliveries are expected.
        auto watcher = create_folder_watcher(recorder.callback());
        EXPECT_TRUE(watcher) << watcher.error();
        auto watched = (*watcher)->watch_recursively(folder);
        EXPECT_TRUE(watched) << watched.error();
        return std::move(*watcher);
    }

    // A change in the root, delivered after everything done before it: what has not arrived
    // by then does not come.
    void mark(Recorder& recorder) {
        // Each marker gets a fresh name (marker-0, marker-1 and so on), so one test can mark
        // several times.
        const stdfs::path marker = root / ("marker-" + std::to_string(m_markers++));
        write_file(marker, "");
        ASSERT_TRUE(recorder.wait_for({ChangeKind::Create, marker}));
    }

  private:
    int m_markers = 0;
};

TEST_F(WatcherTest, EveryKindInTheRootAndFiveLevelsDown) {
    const stdfs::path deep = root / "a" / "b" / "c" / "d" / "e";
    stdfs::create_directories(deep);
    Recorder recorder;
    auto watcher = start(recorder, root);

    // The same sequence runs in root and five levels below it: create, append, add an execute bit,
    // rename, remove. Each step is awaited before the next.
    for (const stdfs::path& folder : {root, deep}) {
        const auto book = folder / "Book1.xlsx";
        const auto renamed = folder / "Book2.xlsx";
        write_file(book, "");
        ASSERT_TRUE(recorder.wait_for({ChangeKind::Create, book})) << folder;
        write_file(book, "content");
        ASSERT_TRUE(recorder.wait_for({ChangeKind::Modify, book})) << folder;
        stdfs::permissions(book, stdfs::perms::owner_exec, stdfs::perm_options::add);
        stdfs::rename(book, renamed);
        ASSERT_TRUE(recorder.wait_for({ChangeKind::RenameTo, renamed})) << folder;
        stdfs::remove(renamed);
        ASSERT_TRUE(recorder.wait_for({ChangeKind::Remove, renamed})) << folder;

        // Book1.xlsx must see Create first and RenameFrom last, with only Modify events between
        // them. There are at least two of those: one for the content and one for the permission
        // change.
        const std::vector<ChangeKind> book_kinds = recorder.kinds_of(book);
        ASSERT_GE(book_kinds.size(), 4u) << folder;
        EXPECT_EQ(book_kinds.front(), ChangeKind::Create);
        EXPECT_EQ(book_kinds.back(), ChangeKind::RenameFrom) << "the old name ends with the rename";
        for (std::size_t i = 1; i + 1 < book_kinds.size(); ++i) {
            EXPECT_EQ(book_kinds[i], ChangeKind::Modify) << "content and attributes";
        }
        EXPECT_EQ(recorder.kinds_of(renamed),
                  (std::vector<ChangeKind>{ChangeKind::RenameTo, ChangeKind::Remove}));
    }
    EXPECT_TRUE(recorder.errors().empty());
}

TEST_F(WatcherTest, AFolderMadeAfterTheStartIsWatchedAndWhatItGotAtOnceIsReported) {
    Recorder recorder;
    auto watcher = start(recorder, root);

    // Written as fast as possible: many of these exist before the folder's watch does.
    const stdfs::path fresh = root / "fresh";
    // The expected list holds the folder, its 200 files and the nested chain. Each must be
    // reported even if it was written before the watch on its folder existed.
    std::vector<Seen> expected{{ChangeKind::Create, fresh}};
    stdfs::create_directory(fresh);
    for (int i = 0; i < 200; ++i) {
        const auto file = fresh / ("f" + std::to_string(i) + ".csv");
        write_file(file, "1,2\n");
        expected.push_back({ChangeKind::Create, file});
    }
    const stdfs::path nested = fresh / "x" / "y";
    stdfs::create_directories(nested);
    write_file(nested / "deep.csv", "");
    expected.push_back({ChangeKind::Create, fresh / "x"});
    expected.push_back({ChangeKind::Create, nested});
    expected.push_back({ChangeKind::Create, nested / "deep.csv"});
    ASSERT_TRUE(recorder.wait_for_all(expected));

    // Watched from now on, at every depth.
    write_file(nested / "later.csv", "");
    // A file created afterwards in the deepest new folder shows that folder is now watched.
    EXPECT_TRUE(recorder.wait_for({ChangeKind::Create, nested / "later.csv"}));
    EXPECT_TRUE(recorder.errors().empty());
}

TEST_F(WatcherTest, AFolderTreeMovedInIsReportedAsCreatedAndWatched) {
    // The tree is built outside and moved in after watching starts, so the watcher has never seen
    // any of it.
    const stdfs::path tree = outside / "tree";
    stdfs::create_directories(tree / "inner" / "deeper");
    write_file(tree / "top.xlsx", "x");
    write_file(tree / "inner" / "deeper" / "bottom.ods", "y");
    Recorder recorder;
    auto watcher = start(recorder, root);

    stdfs::rename(tree, root / "tree");
    const stdfs::path moved = root / "tree";
    // One rename brings in the whole tree, and every folder and file in it must be reported as
    // created.
    ASSERT_TRUE(
        recorder.wait_for_all({{ChangeKind::Create, moved},
                               {ChangeKind::Create, moved / "top.xlsx"},
                               {ChangeKind::Create, moved / "inner"},
                               {ChangeKind::Create, moved / "inner" / "deeper"},
                               {ChangeKind::Create, moved / "inner" / "deeper" / "bottom.ods"}}));
    write_file(moved / "inner" / "deeper" / "bottom.ods", "changed");
    // The change to the deepest file is reported, so the folders that were moved in are watched.
    EXPECT_TRUE(recorder.wait_for({ChangeKind::Modify, moved / "inner" / "deeper" / "bottom.ods"}));

    // A file moved in alone is a creation too, one moved out a removal.
    write_file(outside / "single.csv", "");
    stdfs::rename(outside / "single.csv", root / "single.csv");
    EXPECT_TRUE(recorder.wait_for({ChangeKind::Create, root / "single.csv"}));
    stdfs::rename(root / "single.csv", outside / "single.csv");
    EXPECT_TRUE(recorder.wait_for({ChangeKind::Remove, root / "single.csv"}));
    EXPECT_TRUE(recorder.errors().empty());
}

TEST_F(WatcherTest, FoldersRenamedInsideOrMovedOutKeepTheTableRight) {
    stdfs::create_directories(root / "old" / "sub");
    stdfs::create_directories(root / "leaving" / "sub");
    Recorder recorder;
    auto watcher = start(recorder, root);

    // A rename inside root gives both RenameFrom and RenameTo. The write under the new name
    // afterwards checks that the watcher's folder table follows the rename.
    stdfs::rename(root / "old", root / "new");
    ASSERT_TRUE(recorder.wait_for_all(
        {{ChangeKind::RenameFrom, root / "old"}, {ChangeKind::RenameTo, root / "new"}}));
    write_file(root / "new" / "sub" / "a.csv", "");
    EXPECT_TRUE(recorder.wait_for({ChangeKind::Create, root / "new" / "sub" / "a.csv"}));

    stdfs::rename(root / "leaving", outside / "left");
    // A folder moved out of root is reported as removed.
    ASSERT_TRUE(recorder.wait_for({ChangeKind::Remove, root / "leaving"}));
    write_file(outside / "left" / "sub" / "b.csv", "");
    // b.csv was written before the marker, so had it been reported, it would have arrived before
    // the marker did.
    mark(recorder);
    for (const auto& seen : recorder.seen()) {
        EXPECT_EQ(seen.path.string().find("b.csv"), std::string::npos)
            << "a folder moved out is no longer watched: " << seen;
    }
}

TEST_F(WatcherTest, LinksAreNotFollowed) {
    stdfs::create_directory_symlink(outside, root / "link");
    Recorder recorder;
    auto watcher = start(recorder, root);
    // The link to outside is not entered, so a file created in outside is reported under neither
    // path.
    write_file(outside / "elsewhere.csv", "");
    mark(recorder);
    EXPECT_FALSE(recorder.mentions(root / "link" / "elsewhere.csv"));
    EXPECT_FALSE(recorder.mentions(outside / "elsewhere.csv"));
}

TEST_F(WatcherTest, AFolderThatCannotBeWatchedGivesTheSystemsText) {
    write_file(root / "plain.csv", "");
    const struct {
        stdfs::path folder;
        const char* error;
    } cases[] = {
        {root / "missing", "No such file or directory (os error 2)"},
        {root / "plain.csv", "Not a directory (os error 20)"},
        {stdfs::path(std::string("/tmp/a\0b", 8)), "Invalid argument (os error 22)"},
    };
    for (const auto& c : cases) {
        Recorder recorder;
        auto watcher = create_folder_watcher(recorder.callback());
        ASSERT_TRUE(watcher);
        auto watched = (*watcher)->watch_recursively(c.folder);
        ASSERT_FALSE(watched) << c.folder;
        EXPECT_EQ(watched.error(), c.error);
    }
}

// A folder below the watched one that cannot be read is left out, at the start and when it
// appears later; everything beside it is watched. The watched folder itself unreadable is an
// error.
TEST_F(WatcherTest, AnUnreadableSubFolderIsLeftOutAndItsSiblingsAreWatched) {
    write_file(root / "plain.csv", "");
    stdfs::create_directories(root / "a" / "locked" / "deeper");
    stdfs::create_directories(root / "a" / "open");
    // Mode 000 takes away every permission. as_a_user checks whether this process can still open
    // the folder, and the test is skipped if it can.
    stdfs::permissions(root / "a" / "locked", stdfs::perms::none);
    const vorn::testing::WithoutFolderOverride as_a_user;
    if (!as_a_user.cannot_open(root / "a" / "locked")) {
        GTEST_SKIP() << "this process can read a folder of mode 000";
    }
    Recorder recorder;
    auto watcher = start(recorder, root);
    // Made with mode 0 after watching starts, so this covers a folder that is unreadable from the
    // moment it appears.
    ASSERT_EQ(::mkdir((root / "a" / "locked-later").c_str(), 0), 0);  // unreadable from birth
    write_file(root / "a" / "open" / "b.csv", "");
    EXPECT_TRUE(recorder.wait_for_all({{ChangeKind::Create, root / "a" / "locked-later"},
                                       {ChangeKind::Create, root / "a" / "open" / "b.csv"}}));
    mark(recorder);
    // Neither locked folder leads to an error delivery.
    EXPECT_EQ(recorder.errors(), std::vector<std::string>{});

    Recorder refused;
    auto second = create_folder_watcher(refused.callback());
    ASSERT_TRUE(second);
    // Asked to watch the locked folder itself, a fresh watcher refuses with the permission text.
    EXPECT_EQ((*second)->watch_recursively(root / "a" / "locked").error(),
              "Permission denied (os error 13)");
}

// Folders nested past the longest path the system takes in one call (PATH_MAX) are watched like
// the others, from the start and when they are made or moved in later, and their changes are
// reported under their whole paths.
TEST_F(WatcherTest, FoldersNestedPastTheLongestPathAreWatched) {
    const vorn::testing::NestedFolders deep(root, 2100);
    const stdfs::path bottom = root / deep.chain();
    // The path of the 2100-folder chain is longer than PATH_MAX, as asserted here.
    ASSERT_GT(bottom.native().size(), std::size_t(PATH_MAX));
    // Fewer folders with long names reach as far.
    stdfs::create_directory(outside / "tree");
    const vorn::testing::NestedFolders moving(outside / "tree", 20, std::string(250, 'e'));
    // Twenty folders with 250-character names go past PATH_MAX once placed under root/tree.
    ASSERT_GT((root / "tree" / moving.chain()).native().size(), std::size_t(PATH_MAX));
    moving.write("moved.ods");
    Recorder recorder;
    auto watcher = start(recorder, root);

    // The two writes are expected to arrive as Create and then Modify, under the full path of the
    // bottom folder.
    deep.write("bottom.csv");
    deep.write("bottom.csv", "1,2");
    ASSERT_TRUE(recorder.wait_for_all({{ChangeKind::Create, bottom / "bottom.csv"},
                                       {ChangeKind::Modify, bottom / "bottom.csv"}}));

    const vorn::testing::NestedFolders later = deep.below(1, "later");
    // The later folder and its file are expected under bottom/later, so a folder made past
    // PATH_MAX after the start is watched too.
    later.write("new.xlsx");
    ASSERT_TRUE(recorder.wait_for_all({{ChangeKind::Create, bottom / "later"},
                                       {ChangeKind::Create, bottom / "later" / "new.xlsx"}}));
    later.write("new.xlsx", "x");
    ASSERT_TRUE(recorder.wait_for({ChangeKind::Modify, bottom / "later" / "new.xlsx"}));

    stdfs::rename(outside / "tree", root / "tree");
    const stdfs::path moved = root / "tree" / moving.chain() / "moved.ods";
    // The moved tree's deepest file is reported under its whole path beneath root/tree.
    ASSERT_TRUE(recorder.wait_for({ChangeKind::Create, moved}));
    moving.write("moved.ods", "changed");
    ASSERT_TRUE(recorder.wait_for({ChangeKind::Modify, moved}));
    EXPECT_EQ(recorder.errors(), std::vector<std::string>{});
}

// In a user namespace of its own the test may lower the watch limit without touching the
// machine's: there a tree of more folders than the limit cannot be watched, and a folder that
// appears later past the limit is delivered as an error.
TEST_F(WatcherTest, TheWatchLimitIsAnErrorWithTheSystemsText) {
    // Root and these four folders make five to watch, against the limit of 3 set in the child.
    for (int i = 0; i < 4; ++i) {
        stdfs::create_directories(root / ("d" + std::to_string(i)));
    }
    // The namespace change happens in a forked child so the test process is left as it was. The
    // child reports through its exit code: 77 when it cannot set up the namespace, 1 to 3 for the
    // step that failed, 0 for success.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const auto put = [](const char* file, const std::string& text) {
            const int fd = ::open(file, O_WRONLY);
            const bool ok = fd >= 0 && ::write(fd, text.data(), text.size()) ==
                                           static_cast<ssize_t>(text.size());
            if (fd >= 0) {
                ::close(fd);
            }
            return ok;
        };
        const uid_t uid = ::getuid();
        const gid_t gid = ::getgid();
        // setgroups has to be denied before an unprivileged process may write gid_map. Mapping its
        // own uid and gid to 0 lets the child set the namespace's inotify watch limit to 3.
        if (::unshare(CLONE_NEWUSER) != 0 || !put("/proc/self/setgroups", "deny") ||
            !put("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !put("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1") ||
            !put("/proc/sys/user/max_inotify_watches", "3")) {
            ::_exit(77);  // no user namespaces here
        }
        {
            // Only the callback owns token, so alive expiring shows that the watcher has destroyed
            // its callback.
            auto token = std::make_shared<int>(0);
            const std::weak_ptr<int> alive = token;
            auto watcher = create_folder_watcher([token](const Result<ChangeEvent>&) {});
            token.reset();
            auto watched = (*watcher)->watch_recursively(root);
            // Five folders against a limit of 3, so the recursive watch must fail with the No
            // space left on device text.
            if (watched || watched.error() != "No space left on device (os error 28)") {
                ::_exit(1);
            }
            watcher->reset();
            // Its watches count until its threads have closed its descriptor.
            const auto deadline = std::chrono::steady_clock::now() + DEADLINE;
            while (!alive.expired() && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(5ms);
            }
        }
        Recorder recorder;
        auto watcher = create_folder_watcher(recorder.callback());
        // The watches on d0 and d1 use two of the three allowed.
        if (!(*watcher)->watch_recursively(root / "d0") ||
            !(*watcher)->watch_recursively(root / "d1")) {
            ::_exit(2);
        }
        // The third watch is the last one allowed; the fourth folder fails.
        stdfs::create_directories(root / "d0" / "third" / "fourth");
        const auto deadline = std::chrono::steady_clock::now() + DEADLINE;
        // The limit failure for the fourth folder comes as an error delivery through the callback,
        // so the wait is on errors and not on a marker.
        while (recorder.errors().empty() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(10ms);
        }
        const auto errors = recorder.errors();
        // At least one error must arrive, and every error delivered must carry the limit's text.
        const bool all_the_limit =
            !errors.empty() && std::all_of(errors.begin(), errors.end(), [](const auto& text) {
                return text == "No space left on device (os error 28)";
            });
        ::_exit(all_the_limit ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // Exit code 77 means the child could not create the namespace or set the limit.
    if (WEXITSTATUS(status) == 77) {
        GTEST_SKIP() << "user namespaces are not available";
    }
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(WatcherTest, DroppingStopsDeliveriesWithoutWaitingForTheCallback) {
    // The callback blocks inside its first delivery until release is set, so the watcher is
    // dropped while that callback is still running.
    std::mutex lock;
    std::condition_variable changed;
    bool in_callback = false;
    bool release = false;
    std::atomic<int> deliveries{0};
    auto created = create_folder_watcher([&](const Result<ChangeEvent>&) {
        ++deliveries;
        std::unique_lock guard(lock);
        in_callback = true;
        changed.notify_all();
        changed.wait_for(guard, DEADLINE, [&] { return release; });
    });
    ASSERT_TRUE(created);
    std::unique_ptr<FolderWatcher> watcher = std::move(*created);
    ASSERT_TRUE(watcher->watch_recursively(root));
    write_file(root / "first.csv", "");
    write_file(root / "second.csv", "");
    {
        std::unique_lock guard(lock);
        ASSERT_TRUE(changed.wait_for(guard, DEADLINE, [&] { return in_callback; }));
    }
    watcher.reset();  // comes back while the callback still waits
    {
        std::lock_guard guard(lock);
        release = true;
    }
    changed.notify_all();

    Recorder other;
    // A second watcher on the same root still works. Its delivery of third.csv bounds the wait for
    // any late delivery to the dropped one.
    auto second = start(other, root);
    write_file(root / "third.csv", "");
    ASSERT_TRUE(other.wait_for({ChangeKind::Create, root / "third.csv"}));
    // Only the first, blocked delivery counts; second.csv and third.csv never reach the dropped
    // watcher's callback.
    EXPECT_EQ(deliveries.load(), 1) << "nothing is delivered after the drop";
}

TEST_F(WatcherTest, DroppedInsideItsOwnCallback) {
    // The callback holds the only owner of token, so alive expires only once the watcher has
    // destroyed its callback.
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> alive = token;
    std::mutex lock;
    std::unique_ptr<FolderWatcher> watcher;
    std::atomic<int> deliveries{0};
    auto created = create_folder_watcher([&, token](const Result<ChangeEvent>&) {
        ++deliveries;
        std::lock_guard guard(lock);
        // Dropping the watcher from within its own delivery. The lock makes this wait until the
        // watcher has been stored below.
        watcher.reset();
    });
    token.reset();
    ASSERT_TRUE(created);
    // The lock is held while the watcher is stored and starts watching, so a delivery that comes
    // at once cannot reset it before the assignment.
    std::unique_lock guard(lock);
    watcher = std::move(*created);
    ASSERT_TRUE(watcher->watch_recursively(root));
    guard.unlock();
    for (int i = 0; i < 20; ++i) {
        write_file(root / ("f" + std::to_string(i) + ".csv"), "");
    }
    // The callback and what it holds go once the watcher's threads have ended.
    const auto deadline = std::chrono::steady_clock::now() + DEADLINE;
    while (!alive.expired() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(alive.expired());
    // Exactly one delivery: the first callback drops the watcher, and nothing follows even though
    // twenty files were written.
    EXPECT_EQ(deliveries.load(), 1);
}

}  // namespace
}  // namespace vorn::fs
