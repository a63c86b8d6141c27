#pragma once
// Small fixtures of the workspace tests: bounded waits for the events a FakeApp records.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "support/fake_app.h"
#include "workspace/change_events.h"
#include "workspace/connector_state.h"

namespace vorn::workspace {

inline void write_file(const std::filesystem::path& path, std::string_view content = {}) {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << content;
}

inline std::string local_change(std::string_view relative_path, std::string_view kind) {
    return "{\"relativePath\":\"" + std::string(relative_path) + "\",\"kind\":\"" +
           std::string(kind) + "\"}";
}

// Waits until a "vorn://local-source-changed" event with `payload` has been recorded.
inline bool wait_change(testing::FakeApp& app, const std::string& payload,
                        std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto events = app.events();
        for (const auto& event : events) {
            if (event.name == "vorn://local-source-changed" && event.payload_json == payload) {
                return true;
            }
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            return false;
        }
        app.wait_events(events.size() + 1,
                        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now));
    }
}

inline bool has_change_for(const testing::FakeApp& app, std::string_view relative_path) {
    const std::string key = "{\"relativePath\":\"" + std::string(relative_path) + "\"";
    for (const auto& event : app.events()) {
        if (event.payload_json.starts_with(key)) {
            return true;
        }
    }
    return false;
}

// Makes the file `name` in `folder` and tells whether no watcher reports it to `app`. A watcher
// started here for an application of its own reports it and then a second file: by then a
// watcher still running for `app` on the folder would have reported the first.
inline bool no_watcher_reports(const testing::FakeApp& app, const std::filesystem::path& folder,
                               std::string_view name) {
    testing::FakeApp witness_app;
    ConnectorState witness;
    if (!start_watcher(witness_app.handle(), folder, witness)) {
        return false;
    }
    const std::string then = "then-" + std::string(name);
    write_file(folder / name);
    write_file(folder / then);
    if (!wait_change(witness_app, local_change(name, "Create(Any)")) ||
        !wait_change(witness_app, local_change(then, "Create(Any)"))) {
        return false;
    }
    return !has_change_for(app, name) && !has_change_for(app, then);
}

}  // namespace vorn::workspace
