#pragma once
// The web-platform-tests conformance data of the workplace (../shared/testdata/wpt/ beside the
// project; it is not copied into the project), and a tally of its cases.

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>

namespace vorn::url::wpt {

// Where the data lives; a clone outside the workplace has no such folder.
inline std::filesystem::path data_folder() {
    return std::filesystem::path(VORN_SOURCE_DIR) / ".." / "shared" / "testdata" / "wpt";
}

// The file's text, or nothing when the data folder is absent: the caller then reports itself
// skipped, never passed. A folder that is there without the file fails the calling test.
inline std::optional<std::string> read_fixture(const std::string& name) {
    if (!std::filesystem::is_directory(data_folder())) {
        return std::nullopt;
    }
    const std::filesystem::path path = data_folder() / name;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        ADD_FAILURE() << "conformance data missing: " << path;
        return std::nullopt;
    }
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Counts the cases of a data file that ran without a failure, and reports the figure on
// standard output and as a property of the test ("<label>_passed", "<label>_cases").
class CaseTally {
  public:
    explicit CaseTally(std::string label) : m_label(std::move(label)) {}
    CaseTally(const CaseTally&) = delete;
    CaseTally& operator=(const CaseTally&) = delete;

    // Call before each case; the previous case passed if it added no failure.
    void begin_case() {
        close_case();
        m_open = true;
        m_failures_before = failure_count();
    }

    // The number of entries in the data, where some are not cases of this test.
    void set_entries(std::size_t entries) { m_entries = entries; }

    ~CaseTally() {
        close_case();
        std::cout << "[ FIGURES  ] " << m_label << ": " << m_passed << "/" << m_cases
                  << " cases pass";
        if (m_entries) {
            std::cout << " (" << *m_entries << " entries in the data)";
        }
        std::cout << "\n";
        ::testing::Test::RecordProperty(m_label + "_passed", std::to_string(m_passed));
        ::testing::Test::RecordProperty(m_label + "_cases", std::to_string(m_cases));
    }

  private:
    static int failure_count() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        return info->result()->total_part_count();
    }
    void close_case() {
        if (!m_open) {
            return;
        }
        ++m_cases;
        if (failure_count() == m_failures_before) {
            ++m_passed;
        }
        m_open = false;
    }

    std::string m_label;
    std::size_t m_cases = 0;
    std::size_t m_passed = 0;
    std::optional<std::size_t> m_entries;
    int m_failures_before = 0;
    bool m_open = false;
};

}  // namespace vorn::url::wpt
