/*
 * Tests restoring the saved workspace folder at startup. The fixture writes the saved-workspace
 * file under the fake app's configuration root, runs restore_workspace_from_saved, and reads the
 * ConnectorState's folder and watcher slots. A missing file or a deleted folder leaves both slots
 * empty without failing, and a found folder is stored and watched, which is checked by creating a
 * file and waiting for its change event. Failure paths are driven by poisoning a lock beforehand,
 * throwing while holding it, and restore_saved_workspace, the setup hook, is checked to report
 * such failures on standard error instead of failing.
 */
#include "commands/startup_restore.h"

#include <limits.h>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <stdexcept>

#include "../workspace/workspace_fixtures.h"
#include "base/json/record_writer.h"
#include "support/fake_app.h"
#include "support/temp_tree.h"
#include "workspace/connector_state.h"
#include "workspace/folder.h"
#include "workspace/saved_workspace.h"

namespace vorn::commands {
namespace {

using workspace::ConnectorState;
using workspace::WATCHER_UNAVAILABLE_TEXT;
using workspace::WORKSPACE_UNAVAILABLE_TEXT;

using testing::FakeApp;

class RestoreSavedWorkspace : public ::testing::Test {
  protected:
    RestoreSavedWorkspace() { app.manage(state); }

    std::filesystem::path saved_file() const {
        // The saved file sits in a folder named after the test app's identifier under the
        // configuration root.
        return app.config_root() / "id.vorn.test" / "workspace.json";
    }
    void save(const std::filesystem::path& folder) {
        std::filesystem::create_directories(saved_file().parent_path());
        // Binary mode writes the saved text byte for byte, with no newline translation.
        std::ofstream(saved_file(), std::ios::binary) << workspace::saved_workspace_text(folder);
    }
    // Copies the folder out while holding the lock, so the comparison does not keep the lock held.
    std::optional<std::filesystem::path> stored() { return *state->workspace.lock(); }
    bool watching() { return *state->watcher.lock() != nullptr; }

    FakeApp app;
    webshell::AppHandle handle = app.handle();
    // The fixture keeps this pointer to read the same ConnectorState that the app manages.
    std::shared_ptr<ConnectorState> state = std::make_shared<ConnectorState>();
    vorn::testing::TempTree temp;
    std::filesystem::path folder = temp.folder("Kerja");
};

TEST_F(RestoreSavedWorkspace, NothingSavedLeavesTheStateEmpty) {
    ASSERT_TRUE(restore_workspace_from_saved(handle));
    EXPECT_FALSE(stored());
    EXPECT_FALSE(watching());
    EXPECT_TRUE(std::filesystem::is_directory(saved_file().parent_path()))
        << "the configuration folder is made even with nothing to read";
}

TEST_F(RestoreSavedWorkspace, ASavedFolderIsStoredAndWatched) {
    save(folder);
    ASSERT_TRUE(restore_workspace_from_saved(handle));
    EXPECT_EQ(stored(), folder);
    EXPECT_EQ(json::to_json(workspace::desktop_status(*state)),
              R"({"available":true,"connected":true,"workspaceName":"Kerja"})");
    workspace::write_file(folder / "Book1.xlsx");
    // A real create event for a new file shows the watcher is running, not just set.
    EXPECT_TRUE(workspace::wait_change(app, workspace::local_change("Book1.xlsx", "Create(Any)")));
}

// 20 nested folders with 250-character names take the full path far past PATH_MAX. The watcher
// must still see a file created at the bottom, reported by its path relative to the workspace.
TEST_F(RestoreSavedWorkspace, AFolderNestedPastTheLongestPathIsWatched) {
    const testing::NestedFolders deep(folder, 20, std::string(250, 'n'));
    ASSERT_GT((folder / deep.chain()).native().size(), std::size_t(PATH_MAX));
    save(folder);
    ASSERT_TRUE(restore_workspace_from_saved(handle));
    EXPECT_EQ(stored(), folder);
    EXPECT_TRUE(watching());
    deep.write("Book1.xlsx");
    EXPECT_TRUE(workspace::wait_change(
        app, workspace::local_change(deep.chain().native() + "/Book1.xlsx", "Create(Any)")));
}

TEST_F(RestoreSavedWorkspace, ADeletedFolderIsNoFailureAndTheFileStays) {
    save(folder);
    // The folder is removed after saving: restore succeeds, stores nothing, starts no watcher and
    // keeps the saved file.
    std::filesystem::remove(folder);
    ASSERT_TRUE(restore_workspace_from_saved(handle));
    EXPECT_FALSE(stored());
    EXPECT_FALSE(watching());
    EXPECT_TRUE(std::filesystem::exists(saved_file()));
}

TEST_F(RestoreSavedWorkspace, AWatcherThatCannotStartKeepsTheFolderAndTheProgramGoesOn) {
    save(folder);
    // Throwing while the watcher lock is held poisons it, so starting the watcher during restore
    // fails.
    EXPECT_THROW(
        {
            auto held = state->watcher.lock();
            throw std::runtime_error("failure while holding the watcher");
        },
        std::runtime_error);
    auto failed = restore_workspace_from_saved(handle);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Pemantau folder tidak tersedia");
    // The folder is stored before the watcher is started, so it stays even though restore reports
    // a failure.
    EXPECT_EQ(stored(), folder);
    EXPECT_FALSE(watching());

    // The setup hook itself succeeds and says why on standard error.
    *state->workspace.lock() = std::nullopt;
    ::testing::internal::CaptureStderr();
    // The folder is cleared first so the hook restores it again; the hook returns success and
    // prints the same error on standard error with the program-name prefix.
    const auto hook = restore_saved_workspace(handle);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(hook);
    EXPECT_EQ(said, "Vorn AI Desktop: Pemantau folder tidak tersedia\n");
    EXPECT_EQ(stored(), folder);
}

TEST_F(RestoreSavedWorkspace, APoisonedFolderLockIsReported) {
    save(folder);
    // Poisoning the folder lock instead makes restore fail with the folder-state text and start no
    // watcher.
    EXPECT_THROW(
        {
            auto held = state->workspace.lock();
            throw std::runtime_error("failure while holding the folder");
        },
        std::runtime_error);
    auto failed = restore_workspace_from_saved(handle);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Status folder lokal tidak tersedia");
    EXPECT_FALSE(watching());
}

}  // namespace
}  // namespace vorn::commands
