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

void desktop_check_for_update(webshell::AppHandle app, CheckAnswer answer) {
    auto built = updater::build_updater(app);
    if (!built) {
        answer(fail("Pemeriksa pembaruan tidak dapat dimulai: " + built.error()));
        return;
    }
    auto updater = std::make_shared<const updater::Updater>(std::move(*built));
    async::run_blocking_task(
        [updater] { return updater::updater_check(*updater); },
        [answer = std::move(answer)](Result<std::optional<updater::AvailableUpdate>> checked) {
            if (!checked) {
                answer(fail("Pembaruan belum dapat diperiksa: " + checked.error()));
                return;
            }
            if (!*checked) {
                answer(std::optional<UpdateInfo>());
                return;
            }
            updater::AvailableUpdate& offered = **checked;
            answer(std::optional<UpdateInfo>(UpdateInfo{
                std::move(offered.version),
                offered.notes ? std::move(*offered.notes) : std::string(DEFAULT_UPDATE_NOTES)}));
        });
}

}  // namespace vorn::updater
