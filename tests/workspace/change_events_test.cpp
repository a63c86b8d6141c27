#include "workspace/change_events.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "support/fake_app.h"
#include "support/temp_tree.h"
#include "workspace/connector_state.h"
#include "workspace/folder.h"
#include "workspace_fixtures.h"

namespace vorn::workspace {
namespace {

using fs::ChangeEvent;
using fs::ChangeKind;
using testing::FakeApp;

// Returns the recorded payloads in emission order, and fails the test for any event that has
// another name or is aimed at a single webview.
std::vector<std::string> payloads(const FakeApp& app) {
    std::vector<std::string> out;
    for (const auto& event : app.events()) {
        EXPECT_EQ(event.name, "vorn://local-source-changed");
        EXPECT_FALSE(event.webview) << "to every page";
        out.push_back(event.payload_json);
    }
    return out;
}

// Renames reach the page as a Modify carrying the side of the name, From or To, rather than as a
// kind of their own.
TEST(KindText, TheFiveTexts) {
    EXPECT_EQ(kind_text(ChangeKind::Create), "Create(Any)");
    EXPECT_EQ(kind_text(ChangeKind::Remove), "Remove(Any)");
    EXPECT_EQ(kind_text(ChangeKind::Modify), "Modify(Any)");
    EXPECT_EQ(kind_text(ChangeKind::RenameFrom), "Modify(Name(From))");
    EXPECT_EQ(kind_text(ChangeKind::RenameTo), "Modify(Name(To))");
}

// The root is compared by whole components, and only the part below it decides. The name must end
// in a spreadsheet extension after a non-empty stem. Quotes and tabs come out JSON-escaped, and a
// byte that is not valid UTF-8 is replaced instead of dropping the event.
TEST(ForwardFolderEvent, OneEventPerSpreadsheetPathUnderTheRoot) {
    const struct {
        const char* root;
        const char* path;
        const char* relative;  // null: no event
    } cases[] = {
        {"/w", "/w/Book1.xlsx", "Book1.xlsx"},
        {"/w", "/w/sub/dir/data.CSV", "sub/dir/data.CSV"},
        {"/w", "/w/a/b/c/d/e/f/g/h/deep.ods", "a/b/c/d/e/f/g/h/deep.ods"},
        {"/w", "/w/old.csv", "old.csv"},  // a folder's name is judged alike
        {"/w", "/w/.vorn-backups/1700000000-a.xlsx", ".vorn-backups/1700000000-a.xlsx"},
        {"/w", "/w/..xlsx", "..xlsx"},
        {"/w\\x", "/w\\x/sub/a.csv", "sub/a.csv"},  // only what lies below the folder counts
        {"/w", "/w/say \"hi\".csv", "say \\\"hi\\\".csv"},
        {"/w", "/w/caf\xff.csv", "caf\xef\xbf\xbd.csv"},
        {"/w", "/w/tab\there.xls", "tab\\there.xls"},
        {"/", "/top.csv", "top.csv"},
        {"/w/", "/w/sub/a.csv", "sub/a.csv"},  // a root written with a trailing separator
        {"/w", "/w/notes.txt", nullptr},
        {"/w", "/w/.xlsx", nullptr},
        {"/w", "/w/README", nullptr},
        {"/w", "/w/a.xlsx.vorn-tmp", nullptr},
        {"/w", "/w/.vorn-backups", nullptr},
        {"/w", "/wx/a.csv", nullptr},  // whole components only
        {"/w/sub", "/w/a.csv", nullptr},
        {"/w", "relative/a.csv", nullptr},
        // The page reads "\\" as a separator: these would name other paths.
        {"/w", "/w/back\\slash.csv", nullptr},
        {"/w", "/w/odd\\dir/inner.csv", nullptr},
    };
    // Each case gets a fresh FakeApp, so a case that emits nothing is checked against an empty
    // record.
    for (const auto& c : cases) {
        FakeApp app;
        const WatchContext context{app.handle(), c.root};
        // Every case uses Modify, so the expected kind text is always "Modify(Any)".
        forward_folder_event(context, ChangeEvent{ChangeKind::Modify, {c.path}});
        if (c.relative == nullptr) {
            EXPECT_TRUE(app.events().empty()) << c.path;
        } else {
            EXPECT_EQ(payloads(app),
                      std::vector<std::string>{local_change(c.relative, "Modify(Any)")})
                << c.path;
        }
    }
}

TEST(ForwardFolderEvent, PathsInTheirOrderAndErrorsIgnored) {
    FakeApp app;
    const WatchContext context{app.handle(), "/w"};
    // An error from the watcher emits nothing and does not stop the events that follow.
    forward_folder_event(context, fail("the system's queue of folder changes overflowed"));
    // Within one event, paths outside the root or without a spreadsheet name are skipped, and the
    // remaining paths keep their order.
    forward_folder_event(context,
                         ChangeEvent{ChangeKind::RenameTo,
                                     {"/w/b.xlsx", "/w/skip.txt", "/elsewhere/c.csv", "/w/a.ods"}});
    EXPECT_EQ(payloads(app), (std::vector<std::string>{local_change("b.xlsx", "Modify(Name(To))"),
                                                       local_change("a.ods", "Modify(Name(To))")}));

    // A handle that cannot send: nothing happens, nothing breaks.
    const WatchContext detached{webshell::AppHandle(), "/w"};
    forward_folder_event(detached, ChangeEvent{ChangeKind::Create, {"/w/a.csv", "/w/b.csv"}});
}

// Each test gets a new temporary tree with the root "Kerja", and its state is registered with the
// app before any watcher starts.
class StartWatcher : public ::testing::Test {
  protected:
    StartWatcher() { app.manage(state); }

    FakeApp app;
    std::shared_ptr<workspace::ConnectorState> state =
        std::make_shared<workspace::ConnectorState>();
    vorn::testing::TempTree temp;
    std::filesystem::path root = temp.folder("Kerja");
};

TEST_F(StartWatcher, ChangesInTheRootAndFiveLevelsDownReachThePage) {
    const auto deep = temp.folder("Kerja/a/b/c/d/e");
    // On success, the returned result is truthy and the state holds a non-null watcher.
    ASSERT_TRUE(start_watcher(app.handle(), root, *state));
    ASSERT_NE(*state->watcher.lock(), nullptr);

    // The same steps run at the root with an empty prefix, and five levels down with the relative
    // folder path as the prefix.
    for (const auto& [folder, prefix] :
         {std::pair{root, std::string()}, std::pair{deep, std::string("a/b/c/d/e/")}}) {
        write_file(folder / "Book1.xlsx");
        ASSERT_TRUE(wait_change(app, local_change(prefix + "Book1.xlsx", "Create(Any)")));
        write_file(folder / "Book1.xlsx", "data");
        ASSERT_TRUE(wait_change(app, local_change(prefix + "Book1.xlsx", "Modify(Any)")));
        std::filesystem::rename(folder / "Book1.xlsx", folder / "Book2.xlsx");
        ASSERT_TRUE(wait_change(app, local_change(prefix + "Book1.xlsx", "Modify(Name(From))")));
        ASSERT_TRUE(wait_change(app, local_change(prefix + "Book2.xlsx", "Modify(Name(To))")));
        // Renaming to .txt reports only the From side, because the new name is not a spreadsheet.
        std::filesystem::rename(folder / "Book2.xlsx", folder / "Book2.txt");
        ASSERT_TRUE(wait_change(app, local_change(prefix + "Book2.xlsx", "Modify(Name(From))")));
        std::filesystem::remove(folder / "Book2.txt");
        // Waiting for the Remove shows that a spreadsheet deleted right after it was written is
        // still reported.
        write_file(folder / "gone.csv");
        std::filesystem::remove(folder / "gone.csv");
        ASSERT_TRUE(wait_change(app, local_change(prefix + "gone.csv", "Remove(Any)")));
    }
    // No event is ever sent for Book2.txt, at either level.
    EXPECT_FALSE(has_change_for(app, "Book2.txt"));
    EXPECT_FALSE(has_change_for(app, "a/b/c/d/e/Book2.txt"));
}

// A folder named old.csv is reported like a file, while notes.txt and a bare ".csv" are not, even
// though both are real files.
TEST_F(StartWatcher, NamesDecideNotWhatIsOnDisk) {
    ASSERT_TRUE(start_watcher(app.handle(), root, *state));
    write_file(root / "notes.txt", "text");
    write_file(root / ".csv");
    std::filesystem::create_directory(root / "old.csv");
    ASSERT_TRUE(wait_change(app, local_change("old.csv", "Create(Any)")));
    std::filesystem::remove(root / "old.csv");
    ASSERT_TRUE(wait_change(app, local_change("old.csv", "Remove(Any)")));
    EXPECT_FALSE(has_change_for(app, "notes.txt"));
    EXPECT_FALSE(has_change_for(app, ".csv"));
}

TEST_F(StartWatcher, FoldersThatAppearLaterAreWatchedAndRead) {
    ASSERT_TRUE(start_watcher(app.handle(), root, *state));
    const auto fresh = root / "baru";
    std::filesystem::create_directory(fresh);
    // The 50 files are written straight after "baru" appears, and each of them must still be
    // reported.
    for (int i = 0; i < 50; ++i) {
        write_file(fresh / ("f" + std::to_string(i) + ".csv"), "1");
    }
    for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(
            wait_change(app, local_change("baru/f" + std::to_string(i) + ".csv", "Create(Any)")))
            << i;
    }

    const auto tree = temp.folder("luar/pohon/dalam");
    write_file(tree / "moved.xlsx");
    // Moving a tree in from outside the root reports the files already inside it as Create, and
    // later writes to them as Modify.
    std::filesystem::rename(temp.root() / "luar" / "pohon", root / "pohon");
    ASSERT_TRUE(wait_change(app, local_change("pohon/dalam/moved.xlsx", "Create(Any)")));
    write_file(root / "pohon" / "dalam" / "moved.xlsx", "x");
    EXPECT_TRUE(wait_change(app, local_change("pohon/dalam/moved.xlsx", "Modify(Any)")));
}

// The watcher of the folder before is stopped by every start, also one that fails: its events
// would reach the page as paths in the new folder.
TEST_F(StartWatcher, AnotherFolderReplacesTheWatcherAndAFailureStopsIt) {
    const auto other = temp.folder("Lain");
    ASSERT_TRUE(start_watcher(app.handle(), root, *state));
    // The second start replaces the first watcher, so the write to old-folder.csv under root is
    // never reported.
    ASSERT_TRUE(start_watcher(app.handle(), other, *state));
    write_file(root / "old-folder.csv");
    write_file(other / "new-folder.csv");
    ASSERT_TRUE(wait_change(app, local_change("new-folder.csv", "Create(Any)")));

    // A missing folder fails with the OS error text and still clears the earlier watcher, so
    // "other" stops reporting.
    auto missing = start_watcher(app.handle(), temp.root() / "missing", *state);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
    EXPECT_EQ(*state->watcher.lock(), nullptr);
    EXPECT_TRUE(no_watcher_reports(app, other, "after-missing.csv"));

    ASSERT_TRUE(start_watcher(app.handle(), other, *state));
    // After a throw while the watcher lock is held, the next start fails with the message checked
    // below, and the watcher is still left empty.
    EXPECT_THROW(
        {
            auto held = state->watcher.lock();
            throw std::runtime_error("failure while holding the watcher");
        },
        std::runtime_error);
    auto poisoned = start_watcher(app.handle(), root, *state);
    ASSERT_FALSE(poisoned);
    EXPECT_EQ(poisoned.error(), "Pemantau folder tidak tersedia");
    EXPECT_EQ(*state->watcher.lock(), nullptr);
    EXPECT_TRUE(no_watcher_reports(app, other, "after-poisoned.csv"));
    EXPECT_TRUE(no_watcher_reports(app, root, "unwatched.csv"));
    EXPECT_FALSE(has_change_for(app, "old-folder.csv"));
}

// Disconnecting must stop the watcher, so a change made afterwards sends nothing from it.
TEST_F(StartWatcher, NoEventsAfterDisconnect) {
    *state->workspace.lock() = root;
    ASSERT_TRUE(start_watcher(app.handle(), root, *state));
    write_file(root / "before.csv");
    ASSERT_TRUE(wait_change(app, local_change("before.csv", "Create(Any)")));
    ASSERT_TRUE(disconnect_local_workspace(app.handle(), *state));

    // A second watcher on the same folder: once it has seen the change, the first one would
    // have too.
    workspace::ConnectorState witness;
    ASSERT_TRUE(start_watcher(app.handle(), root, witness));
    const std::size_t before = app.events().size();
    write_file(root / "after.csv");
    ASSERT_TRUE(wait_change(app, local_change("after.csv", "Create(Any)")));
    // Exactly one event is added, the witness's; a first watcher still running would make it two.
    EXPECT_EQ(app.events().size(), before + 1);
}

}  // namespace
}  // namespace vorn::workspace
