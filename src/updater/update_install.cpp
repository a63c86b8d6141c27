/*
 * Installs an update only after a fresh check confirms the version the page asked for, then
 * restarts the program. desktop_install_update runs check_for_update, and its continuation rejects
 * a missing offer or a changed version. Otherwise it passes the checked updater and offer to
 * install. That runs the download, verification and installation on the pool for blocking work
 * with both progress reporters attached, and restarts the app from the completion.
 */
#include "updater/update_install.h"

#include <memory>
#include <optional>
#include <utility>

#include "platform/async/runtime.h"
#include "updater/app_updater.h"
#include "updater/update_check.h"
#include "updater/update_progress.h"
#include "updater/update_texts.h"

namespace vorn::updater {
namespace {

// Downloads, verifies and installs `offered`, then restarts the program.
void install(webshell::AppHandle app, std::shared_ptr<const Updater> updater,
             std::shared_ptr<const AvailableUpdate> offered, InstallAnswer answer) {
    // Each reporter gets its own clone of the handle because both are moved into the blocking task
    // and live there apart from `app`, which the completion keeps for the restart.
    ChunkCallback on_chunk = ReportUpdateChunk{webshell::clone_app_handle(app)};
    DownloadedCallback on_downloaded = ReportUpdateDownloaded{webshell::clone_app_handle(app)};
    async::run_blocking_task(
        [updater, offered, on_chunk = std::move(on_chunk),
         on_downloaded = std::move(on_downloaded)] {
            return updater_download_and_install(*updater, *offered, on_chunk, on_downloaded);
        },
        [app, answer = std::move(answer)](Result<void> installed) {
            if (!installed) {
                answer(fail(std::string(INSTALL_FAILED_PREFIX) + installed.error()));
                return;
            }
            // Comes back only when the new version cannot be started in place of this one.
            if (auto restarted = webshell::restart_app(app); !restarted) {
                answer(fail(std::string(INSTALL_FAILED_PREFIX) +
                            std::string(RESTART_FAILED_PREFIX) + restarted.error()));
            }
        });
}

}  // namespace

void desktop_install_update(webshell::AppHandle app, std::string expected_version,
                            InstallAnswer answer) {
    // mutable lets the continuation move `app` and `answer` into install; it runs once, so nothing
    // is read after the move.
    check_for_update(app, INSTALLER_CANNOT_START_PREFIX,
                     [app, expected = std::move(expected_version),
                      answer = std::move(answer)](Result<CheckedUpdate> checked) mutable {
                         if (!checked) {
                             answer(fail(std::move(checked).error()));
                             return;
                         }
                         if (!checked->offered) {
                             answer(fail(std::string(NO_LONGER_OFFERED_TEXT)));
                             return;
                         }
                         auto offered =
                             std::make_shared<const AvailableUpdate>(std::move(*checked->offered));
                         // Compared exactly: if the page was shown "1.2.0" and the endpoint now
                         // offers "1.2.1", the command fails with version_changed_text and nothing
                         // is downloaded.
                         if (offered->version != expected) {
                             answer(fail(version_changed_text(offered->version)));
                             return;
                         }
                         install(std::move(app), std::move(checked->updater), std::move(offered),
                                 std::move(answer));
                     });
}

}  // namespace vorn::updater
