#pragma once
// Small fixtures of the workspace tests: a fresh temporary folder, and bounded waits for the
// events a FakeApp records.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/testing/fake_app.h"

namespace vorn::workspace {

class TempFolder {
  public:
    TempFolder() {
        std::random_device seed;
        m_path = std::filesystem::temp_directory_path() /
                 ("vorn-workspace-" + std::to_string(seed()) + "-" + std::to_string(seed()));
        std::filesystem::create_directories(m_path);
        m_path = std::filesystem::canonical(m_path);
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path make_folder(const std::filesystem::path& relative) const {
        std::filesystem::create_directories(m_path / relative);
        return m_path / relative;
    }

  private:
    std::filesystem::path m_path;
};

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

}  // namespace vorn::workspace
