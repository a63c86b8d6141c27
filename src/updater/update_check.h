#pragma once
// desktop_check_for_update: is a version newer than the running one offered?

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <memory>

#include "base/result.h"
#include "platform/webshell/app_handle.h"
#include "updater/update_texts.h"
#include "updater/updater.h"

namespace vorn::updater {

// What the check that both commands begin with found: the updater it built, and the update it
// offers, if any.
struct CheckedUpdate {
    std::shared_ptr<const Updater> updater;
    std::optional<AvailableUpdate> offered;
};
using CheckedThen = std::function<void(Result<CheckedUpdate>)>;

// Builds a new updater from `app` and asks the endpoint once. `then` runs once, on a worker of the
// async runtime (the request itself waits on the pool for blocking work), with what was found or
// with the answer's error text: `cannot_start_prefix` and the facility's text when no updater can
// be built (then at once, with no request), CHECK_FAILED_PREFIX and its text when the check fails.
void check_for_update(const webshell::AppHandle& app, std::string_view cannot_start_prefix,
                      CheckedThen then);

// The answer when an update is offered.
struct UpdateInfo {
    std::string version;  // exactly as the check reports it; desktop_install_update expects it
    std::string notes;    // the manifest's notes unchanged, else DEFAULT_UPDATE_NOTES
};

// The members of the answer's JSON object, in order (base/json/record_writer.h). The command
// answers null when no update is offered.
template <class Fields>
void write_fields(Fields& out, const UpdateInfo& info) {
    out.text("version", info.version);
    out.text("notes", info.notes);
}

using CheckAnswer = std::function<void(Result<std::optional<UpdateInfo>>)>;

// Builds a new updater and asks the endpoint once; `answer` runs once with the outcome, on a
// worker of the async runtime (the request itself waits on the pool for blocking work).
void desktop_check_for_update(webshell::AppHandle app, CheckAnswer answer);

}  // namespace vorn::updater
