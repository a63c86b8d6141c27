/*
 * Turns the download callbacks into page progress events, each sent as the JSON of an
 * UpdateProgress with the emission's result discarded.
 */
#include "updater/update_progress.h"

#include <limits>

#include "base/json/record_writer.h"

namespace vorn::updater {
namespace {

void emit_progress(const webshell::AppHandle& app, const UpdateProgress& progress) {
    static_cast<void>(
        webshell::emit_page_event(app, UPDATE_PROGRESS_EVENT, json::to_json(progress)));
}

}  // namespace

void ReportUpdateChunk::operator()(std::size_t length, std::optional<std::uint64_t> total) {
    constexpr std::uint64_t MOST = std::numeric_limits<std::uint64_t>::max();
    const auto added = static_cast<std::uint64_t>(length);
    // Saturates instead of wrapping: with downloaded at 2^64 - 3 and a 10-byte piece, the count
    // becomes 2^64 - 1.
    downloaded = added > MOST - downloaded ? MOST : downloaded + added;
    emit_progress(app, {"downloading", downloaded, total});
}

void ReportUpdateDownloaded::operator()() {
    if (!app) {
        return;
    }
    // Moving the handle out and resetting makes every later call return early, so at most one
    // installing event is sent.
    const webshell::AppHandle handle = std::move(*app);
    app.reset();
    emit_progress(handle, {"installing", 0, std::nullopt});
}

}  // namespace vorn::updater
