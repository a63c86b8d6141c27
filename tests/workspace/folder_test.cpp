#include "workspace/folder.h"

#include <limits.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

#include "base/json/record_writer.h"
#include "support/capabilities.h"
#include "support/fake_app.h"
#include "support/temp_tree.h"
#include "workspace/connector_state.h"
#include "workspace_fixtures.h"

namespace vorn::workspace {
namespace {

using testing::FakeApp;
using testing::RecordedDialog;

void poison(auto& field) {
    EXPECT_THROW(
        {
            auto held = field.lock();
            throw std::runtime_error("failure while holding the field");
        },
        std::runtime_error);
}

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The status only looks at the stored path's last component, so the file-system root can be
// tried without a watcher or a file on it.
TEST(DesktopStatus, AnswersByTheStoredFolder) {
    const struct {
        std::optional<std::filesystem::path> folder;
        const char* json;
    } cases[] = {
        {std::nullopt, R"({"available":true,"connected":false,"workspaceName":null})"},
        {"/home/u/Buku Kerja",
         R"({"available":true,"connected":true,"workspaceName":"Buku Kerja"})"},
        {"/", R"({"available":true,"connected":true,"workspaceName":null})"},
        {"/w/caf\xff",
         "{\"available\":true,\"connected\":true,\"workspaceName\":\"caf\xef\xbf\xbd\"}"},
        {"/w/\"a\"\\b\x01",
         R"({"available":true,"connected":true,"workspaceName":"\"a\"\\b\u0001"})"},
        {"/w/a/", R"({"available":true,"connected":true,"workspaceName":"a"})"},
    };
    for (const auto& c : cases) {
        workspace::ConnectorState state;
        *state.workspace.lock() = c.folder;
        EXPECT_EQ(json::to_json(desktop_status(state)), c.json)
            << (c.folder ? c.folder->string() : "none");
    }

    workspace::ConnectorState poisoned;
    *poisoned.workspace.lock() = std::filesystem::path("/home/u/Kerja");
    poison(poisoned.workspace);
    EXPECT_EQ(json::to_json(desktop_status(poisoned)),
              R"({"available":true,"connected":false,"workspaceName":null})");
}

class WorkspaceCommands : public ::testing::Test {
  protected:
    WorkspaceCommands() { app.manage(state); }

    std::filesystem::path saved_file() const {
        return app.config_root() / "id.vorn.test" / "workspace.json";
    }
    std::optional<std::filesystem::path> stored() { return *state->workspace.lock(); }
    fs::FolderWatcher* watcher() { return state->watcher.lock()->get(); }

    FakeApp app;
    std::shared_ptr<workspace::ConnectorState> state =
        std::make_shared<workspace::ConnectorState>();
    vorn::testing::TempTree temp;
    std::filesystem::path folder = temp.folder("Buku Kerja");
};

TEST_F(WorkspaceCommands, SelectStoresSavesAndWatchesTheCanonicalFolder) {
    std::filesystem::create_directory_symlink(folder, temp.root() / "link");
    app.script_folder_choice(temp.root() / "link");
    const auto status = select_local_workspace(app.handle(), *state);
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(json::to_json(*status),
              R"({"available":true,"connected":true,"workspaceName":"Buku Kerja"})");
    EXPECT_EQ(json::to_json(desktop_status(*state)), json::to_json(*status));

    const auto dialogs = app.dialogs();
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].kind, RecordedDialog::Kind::Folder);
    EXPECT_EQ(dialogs[0].title, "Pilih folder kerja Vorn AI");
    EXPECT_TRUE(dialogs[0].on_ui_thread);

    EXPECT_EQ(stored(), folder);
    EXPECT_EQ(read_text(saved_file()), "{\n  \"path\": \"" + folder.string() + "\"\n}");
    ASSERT_NE(watcher(), nullptr);
    write_file(folder / "a.xlsx");
    EXPECT_TRUE(wait_change(app, local_change("a.xlsx", "Create(Any)")));
}

// A sub-folder that cannot be read, at any depth, is left unwatched: the selection succeeds and
// the rest of the folder reports its changes.
TEST_F(WorkspaceCommands, AnUnreadableSubFolderDoesNotStopTheWatching) {
    temp.write("Buku Kerja/a/locked/hidden.xlsx", "hidden");
    temp.folder("Buku Kerja/a/open");
    std::filesystem::permissions(folder / "a" / "locked", std::filesystem::perms::none);
    const testing::WithoutFolderOverride as_a_user;
    if (!as_a_user.cannot_open(folder / "a" / "locked")) {
        GTEST_SKIP() << "this process can read a folder of mode 000";
    }
    app.script_folder_choice(folder);
    const auto status = select_local_workspace(app.handle(), *state);
    ASSERT_TRUE(status) << status.error();
    ASSERT_NE(watcher(), nullptr);
    write_file(folder / "a" / "open" / "b.csv");
    EXPECT_TRUE(wait_change(app, local_change("a/open/b.csv", "Create(Any)")));
}

// A folder whose sub-folders reach past the longest path the system takes in one call is
// watched at every depth.
TEST_F(WorkspaceCommands, AFolderNestedPastTheLongestPathIsWatched) {
    const std::string name(250, 'n');
    const testing::NestedFolders deep(folder, 20, name);
    ASSERT_GT((folder / deep.chain()).native().size(), std::size_t(PATH_MAX));
    temp.folder("Buku Kerja/beside");
    app.script_folder_choice(folder);
    const auto status = select_local_workspace(app.handle(), *state);
    ASSERT_TRUE(status) << status.error();
    ASSERT_NE(watcher(), nullptr);
    write_file(folder / "beside" / "a.csv");
    deep.write("b.xlsx");
    EXPECT_TRUE(wait_change(app, local_change("beside/a.csv", "Create(Any)")));
    EXPECT_TRUE(wait_change(app, local_change(deep.chain().native() + "/b.xlsx", "Create(Any)")));
}

// The new folder cannot be watched: it is set and saved all the same, and the watcher of the
// folder before is stopped, since its changes would reach the page as paths in the new one.
TEST_F(WorkspaceCommands, ANewFolderThatCannotBeWatchedStopsTheWatcherBeforeIt) {
    const auto locked = temp.folder("Terkunci");
    std::filesystem::permissions(locked, std::filesystem::perms::none);
    app.script_folder_choice(folder);
    ASSERT_TRUE(select_local_workspace(app.handle(), *state));
    const testing::WithoutFolderOverride as_a_user;
    if (!as_a_user.cannot_open(locked)) {
        GTEST_SKIP() << "this process can read a folder of mode 000";
    }

    app.script_folder_choice(locked);
    const auto failed = select_local_workspace(app.handle(), *state);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Permission denied (os error 13)");
    EXPECT_EQ(stored(), locked);
    EXPECT_EQ(read_text(saved_file()), "{\n  \"path\": \"" + locked.string() + "\"\n}");
    EXPECT_EQ(json::to_json(desktop_status(*state)),
              R"({"available":true,"connected":true,"workspaceName":"Terkunci"})");
    EXPECT_EQ(watcher(), nullptr);
    EXPECT_TRUE(no_watcher_reports(app, folder, "in-the-old-folder.csv"));
}

TEST_F(WorkspaceCommands, ASecondSelectionReplacesFolderFileAndWatcher) {
    const auto second = temp.folder("Kedua");
    app.script_folder_choice(folder);
    app.script_folder_choice(second);
    ASSERT_TRUE(select_local_workspace(app.handle(), *state));
    // The previous file is replaced whole, even when it was longer.
    std::ofstream(saved_file(), std::ios::app) << std::string(300, ' ');
    ASSERT_TRUE(select_local_workspace(app.handle(), *state));

    EXPECT_EQ(stored(), second);
    EXPECT_EQ(read_text(saved_file()), "{\n  \"path\": \"" + second.string() + "\"\n}");
    write_file(folder / "old.csv");
    write_file(second / "new.csv");
    ASSERT_TRUE(wait_change(app, local_change("new.csv", "Create(Any)")));
    EXPECT_FALSE(has_change_for(app, "old.csv"));
}

TEST_F(WorkspaceCommands, CancellingChangesNothing) {
    app.script_folder_choice(folder);
    ASSERT_TRUE(select_local_workspace(app.handle(), *state));
    const std::string file_before = read_text(saved_file());
    fs::FolderWatcher* watcher_before = watcher();

    app.script_folder_choice(std::nullopt);
    const auto cancelled = select_local_workspace(app.handle(), *state);
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error(), "Pemilihan folder dibatalkan");
    EXPECT_EQ(stored(), folder);
    EXPECT_EQ(watcher(), watcher_before);
    EXPECT_EQ(read_text(saved_file()), file_before);
}

TEST_F(WorkspaceCommands, SelectFailuresLeaveTheEarlierStepsInForce) {
    // A folder that is gone by the time it is canonicalised: nothing changes.
    app.script_folder_choice(temp.root() / "missing");
    auto missing = select_local_workspace(app.handle(), *state);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
    EXPECT_FALSE(stored());
    EXPECT_FALSE(std::filesystem::exists(saved_file()));

    // workspace.json cannot be written.
    std::filesystem::create_directories(saved_file());
    app.script_folder_choice(folder);
    auto unwritable = select_local_workspace(app.handle(), *state);
    ASSERT_FALSE(unwritable);
    EXPECT_EQ(unwritable.error(), "Is a directory (os error 21)");
    EXPECT_FALSE(stored());
    EXPECT_EQ(watcher(), nullptr);
    std::filesystem::remove(saved_file());

    // The watcher lock is poisoned: the file and the state already name the new folder.
    poison(state->watcher);
    app.script_folder_choice(folder);
    auto no_watcher = select_local_workspace(app.handle(), *state);
    ASSERT_FALSE(no_watcher);
    EXPECT_EQ(no_watcher.error(), "Pemantau folder tidak tersedia");
    EXPECT_EQ(stored(), folder);
    EXPECT_EQ(read_text(saved_file()), "{\n  \"path\": \"" + folder.string() + "\"\n}");
    EXPECT_EQ(json::to_json(desktop_status(*state)),
              R"({"available":true,"connected":true,"workspaceName":"Buku Kerja"})");
}

TEST_F(WorkspaceCommands, SelectWithThePoisonedFolderLockHasOnlyWrittenTheFile) {
    const auto second = temp.folder("Kedua");
    app.script_folder_choice(folder);
    ASSERT_TRUE(select_local_workspace(app.handle(), *state));
    poison(state->workspace);
    app.script_folder_choice(second);
    auto poisoned = select_local_workspace(app.handle(), *state);
    ASSERT_FALSE(poisoned);
    EXPECT_EQ(poisoned.error(), "Status folder lokal tidak tersedia");
    EXPECT_EQ(read_text(saved_file()), "{\n  \"path\": \"" + second.string() + "\"\n}");
    write_file(folder / "still-watched.csv");
    EXPECT_TRUE(wait_change(app, local_change("still-watched.csv", "Create(Any)")));
}

TEST_F(WorkspaceCommands, TheConfigurationFolderCannotBeMade) {
    app.script_folder_choice(folder);
    ASSERT_TRUE(select_local_workspace(app.handle(), *state));
    std::filesystem::remove_all(app.config_root());
    write_file(app.config_root(), "a file where the folder should be");

    // Select: nothing changes.
    const auto other = temp.folder("Lain");
    app.script_folder_choice(other);
    auto select = select_local_workspace(app.handle(), *state);
    ASSERT_FALSE(select);
    EXPECT_EQ(select.error(), "Not a directory (os error 20)");
    EXPECT_EQ(stored(), folder);

    // Disconnect: watcher and folder are cleared all the same.
    auto disconnect = disconnect_local_workspace(app.handle(), *state);
    ASSERT_FALSE(disconnect);
    EXPECT_EQ(disconnect.error(), "Not a directory (os error 20)");
    EXPECT_EQ(watcher(), nullptr);
    EXPECT_FALSE(stored());
    std::filesystem::remove(app.config_root());
}

TEST_F(WorkspaceCommands, DisconnectStopsClearsAndRemoves) {
    // Nothing set, no file: succeeds, and the configuration folder exists afterwards.
    ASSERT_TRUE(disconnect_local_workspace(app.handle(), *state));
    EXPECT_TRUE(std::filesystem::is_directory(saved_file().parent_path()));

    app.script_folder_choice(folder);
    ASSERT_TRUE(select_local_workspace(app.handle(), *state));
    ASSERT_TRUE(disconnect_local_workspace(app.handle(), *state));
    EXPECT_EQ(watcher(), nullptr);
    EXPECT_FALSE(stored());
    EXPECT_FALSE(std::filesystem::exists(saved_file()));
    EXPECT_EQ(json::to_json(desktop_status(*state)),
              R"({"available":true,"connected":false,"workspaceName":null})");
}

TEST_F(WorkspaceCommands, DisconnectFailuresByStep) {
    app.script_folder_choice(folder);
    ASSERT_TRUE(select_local_workspace(app.handle(), *state));

    // The file cannot be removed: watcher and folder are cleared, the file stays.
    std::filesystem::remove(saved_file());
    std::filesystem::create_directories(saved_file() / "inside");
    auto undeletable = disconnect_local_workspace(app.handle(), *state);
    ASSERT_FALSE(undeletable);
    EXPECT_EQ(undeletable.error(), "Is a directory (os error 21)");
    EXPECT_EQ(watcher(), nullptr);
    EXPECT_FALSE(stored());
    EXPECT_TRUE(std::filesystem::exists(saved_file()));
    std::filesystem::remove_all(saved_file());

    // The folder lock is poisoned: the watcher is already stopped, folder and file unchanged.
    app.script_folder_choice(folder);
    ASSERT_TRUE(select_local_workspace(app.handle(), *state));
    poison(state->workspace);
    auto no_folder = disconnect_local_workspace(app.handle(), *state);
    ASSERT_FALSE(no_folder);
    EXPECT_EQ(no_folder.error(), "Status folder lokal tidak tersedia");
    EXPECT_EQ(watcher(), nullptr);
    EXPECT_TRUE(std::filesystem::exists(saved_file()));
}

TEST_F(WorkspaceCommands, DisconnectWithThePoisonedWatcherLockChangesNothing) {
    app.script_folder_choice(folder);
    ASSERT_TRUE(select_local_workspace(app.handle(), *state));
    poison(state->watcher);
    auto failed = disconnect_local_workspace(app.handle(), *state);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Pemantau folder tidak tersedia");
    EXPECT_EQ(stored(), folder);
    EXPECT_TRUE(std::filesystem::exists(saved_file()));
    write_file(folder / "watched.csv");
    EXPECT_TRUE(wait_change(app, local_change("watched.csv", "Create(Any)")));
}

}  // namespace
}  // namespace vorn::workspace
