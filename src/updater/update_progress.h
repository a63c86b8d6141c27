#pragma once
// The progress events of an installation: one per received piece of the download, one when it
// is complete.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/webshell/app_handle.h"

namespace vorn::updater {

inline constexpr std::string_view UPDATE_PROGRESS_EVENT = "vorn://desktop-update-progress";

struct UpdateProgress {
    std::string_view stage;  // "downloading" or "installing"
    std::uint64_t downloaded = 0;
    std::optional<std::uint64_t> total;
};

// The members of the event's JSON object, in order (base/json/record_writer.h); an unknown total
// is null.
template <class Fields>
void write_fields(Fields& out, const UpdateProgress& progress) {
    out.text("stage", progress.stage);
    out.u64("downloaded", progress.downloaded);
    out.optional_u64("total", progress.total);
}

// The chunk callback: counts the bytes received so far (saturating at 2^64 - 1) and sends a
// "downloading" event before the piece is added to the download. A failed emission is ignored.
struct ReportUpdateChunk {
    webshell::AppHandle app;
    std::uint64_t downloaded = 0;
    void operator()(std::size_t length, std::optional<std::uint64_t> total);
};

// The end-of-download callback: one "installing" event with 0 and null, then its handle goes.
struct ReportUpdateDownloaded {
    std::optional<webshell::AppHandle> app;
    void operator()();
};

}  // namespace vorn::updater
