/*
 * Runs the check that both update commands begin with, on the pool for blocking work, and hands
 * the result to a continuation; desktop_check_for_update turns it into the page's answer. The
 * updater is shared by the task, the continuation and the CheckedUpdate, so the install command
 * can reuse the same one.
 */
#include "updater/update_check.h"

#include <memory>
#include <utility>

#include "platform/async/runtime.h"
#include "updater/app_updater.h"

namespace vorn::updater {

void check_for_update(const webshell::AppHandle& app, std::string_view cannot_start_prefix,
                      CheckedThen then) {
    auto built = build_updater(app);
    if (!built) {
        then(fail(std::string(cannot_start_prefix) + built.error()));
        return;
    }
    // Shared and const so that both lambdas, and later the CheckedUpdate, can hold it at once,
    // keeping it alive until the last holder lets go.
    auto updater = std::make_shared<const Updater>(std::move(*built));
    async::run_blocking_task(
        [updater] { return updater_check(*updater); },
        [updater, then = std::move(then)](Result<std::optional<AvailableUpdate>> checked) {
            if (!checked) {
                then(fail(std::string(CHECK_FAILED_PREFIX) + checked.error()));
                return;
            }
            then(CheckedUpdate{updater, std::move(*checked)});
        });
}

void desktop_check_for_update(webshell::AppHandle app, CheckAnswer answer) {
    check_for_update(
        app, CHECKER_CANNOT_START_PREFIX,
        [answer = std::move(answer)](Result<CheckedUpdate> checked) {
            if (!checked) {
                answer(fail(std::move(checked).error()));
                return;
            }
            if (!checked->offered) {
                answer(std::optional<UpdateInfo>());
                return;
            }
            AvailableUpdate& offered = *checked->offered;
            answer(std::optional<UpdateInfo>(UpdateInfo{
                std::move(offered.version),
                offered.notes ? std::move(*offered.notes) : std::string(DEFAULT_UPDATE_NOTES)}));
        });
}

}  // namespace vorn::updater
