#include "updater/update_progress.h"

#include <limits>

#include "base/json/writer.h"

namespace vorn::updater {
namespace {

constexpr std::size_t PAYLOAD_CAPACITY = 128;

void emit_progress(const webshell::AppHandle& app, const UpdateProgress& progress) {
    static_cast<void>(
        webshell::emit_page_event(app, UPDATE_PROGRESS_EVENT, serialize_update_progress(progress)));
}

}  // namespace

std::string serialize_update_progress(const UpdateProgress& progress) {
    std::string out;
    out.reserve(PAYLOAD_CAPACITY);
    out += "{\"stage\":";
    json::write_json_string(out, progress.stage);
    out += ",\"downloaded\":";
    json::write_json_u64(out, progress.downloaded);
    out += ",\"total\":";
    if (progress.total) {
        json::write_json_u64(out, *progress.total);
    } else {
        out += "null";
    }
    out += '}';
    return out;
}

void ReportUpdateChunk::operator()(std::size_t length, std::optional<std::uint64_t> total) {
    constexpr std::uint64_t MOST = std::numeric_limits<std::uint64_t>::max();
    const auto added = static_cast<std::uint64_t>(length);
    downloaded = added > MOST - downloaded ? MOST : downloaded + added;
    emit_progress(app, {"downloading", downloaded, total});
}

void ReportUpdateDownloaded::operator()() {
    if (!app) {
        return;
    }
    const webshell::AppHandle handle = std::move(*app);
    app.reset();
    emit_progress(handle, {"installing", 0, std::nullopt});
}

}  // namespace vorn::updater
