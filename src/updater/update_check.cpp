#include "updater/update_check.h"

#include <memory>
#include <utility>

#include "base/json/writer.h"
#include "platform/async/runtime.h"
#include "updater/app_updater.h"

namespace vorn::updater {
namespace {

constexpr std::size_t ANSWER_CAPACITY = 128;

}  // namespace

std::string serialize_update_info(const UpdateInfo& info) {
    std::string out;
    out.reserve(ANSWER_CAPACITY);
    out += "{\"version\":";
    json::write_json_string(out, info.version);
    out += ",\"notes\":";
    json::write_json_string(out, info.notes);
    out += '}';
    return out;
}

std::string to_answer_json(const std::optional<UpdateInfo>& info) {
    return info ? serialize_update_info(*info) : std::string("null");
}

void check_for_update(const webshell::AppHandle& app, std::string_view cannot_start_prefix,
                      CheckedThen then) {
    auto built = build_updater(app);
    if (!built) {
        then(fail(std::string(cannot_start_prefix) + built.error()));
        return;
    }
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
