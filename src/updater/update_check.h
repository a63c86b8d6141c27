#pragma once
// desktop_check_for_update: is a version newer than the running one offered?

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/webshell/app_handle.h"

namespace vorn::updater {

inline constexpr std::string_view DEFAULT_UPDATE_NOTES =
    "Perbaikan dan peningkatan Vorn AI Desktop.";

// The answer when an update is offered.
struct UpdateInfo {
    std::string version;  // exactly as the check reports it; desktop_install_update expects it
    std::string notes;    // the manifest's notes unchanged, else DEFAULT_UPDATE_NOTES
};

// {"version":"...","notes":"..."}, compact.
std::string serialize_update_info(const UpdateInfo& info);
// The command's answer: null when no update is offered.
std::string to_answer_json(const std::optional<UpdateInfo>& info);

using CheckAnswer = std::function<void(Result<std::optional<UpdateInfo>>)>;

// Builds a new updater and asks the endpoint once; `answer` runs once with the outcome, on a
// worker of the async runtime (the request itself waits on the pool for blocking work).
void desktop_check_for_update(webshell::AppHandle app, CheckAnswer answer);

}  // namespace vorn::updater
