#include "workspace/names.h"

#include <gtest/gtest.h>

#include <limits>

#include "workspace/folder.h"

namespace vorn::workspace {
namespace {

TEST(SpreadsheetNames, ByExtensionAloneCaseInsensitively) {
    const struct {
        const char* path;
        bool supported;
    } cases[] = {
        {"Book1.xlsx", true},
        {"data.CSV", true},
        {"Sheet.Ods", true},
        {"old.XLS", true},
        {"/w/sub/dir/data.csv", true},
        {"..xlsx", true},  // two leading dots: the extension is "xlsx"
        {"a.b.csv", true},
        {".xlsx", false},  // one leading dot and nothing else: no extension
        {"notes.txt", false},
        {"Book1.xlsx.vorn-tmp", false},
        {"archive.xlsm", false},
        {"README", false},
        {"ends-in-a-dot.", false},
        {"xlsx", false},
        {"..", false},
        {"w/..", false},
        {"", false},
        {"/", false},
        {"w/sub/", false},
        {"w/old.csv/", true},  // the last component, not an empty name after the separator
        {"w/Book1.xlsx/.", true},
        {"w/Book1.xlsx//./", true},
        {"w/Book1.xlsx/..", false},
        {".", false},
        {"./", false},
        {"/.", false},
        {"...", false},           // the extension after the last dot is empty
        {"bad.\xff\xfe", false},  // an extension that is no valid text
        {"caf\xc3\xa9.csv", true},
        {"name.c\xc3\xa9v", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_supported_spreadsheet(c.path), c.supported) << '"' << c.path << '"';
    }
}

TEST(FileTimes, MillisecondsTruncatedAndNothingBefore1970) {
    using std::chrono::nanoseconds;
    const auto at = [](std::int64_t ns) { return fs::FileTime(nanoseconds(ns)); };
    const struct {
        std::optional<fs::FileTime> time;
        std::uint64_t millis;
    } cases[] = {
        {std::nullopt, 0},
        {at(-1), 0},
        {at(-1'000'000'000LL * 86400), 0},
        {at(0), 0},
        {at(999'999'900), 999},     // 00:00:00.9999999
        {at(1'000'500'000), 1000},  // 00:00:01.0005
        {at(1'700'000'000'123'456'789LL), 1'700'000'000'123ULL},
        {at(std::numeric_limits<std::int64_t>::max()), 9'223'372'036'854ULL},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(epoch_millis(c.time), c.millis);
    }
}

TEST(CurrentWorkspace, ACopyOrTheTextOfWhatIsMissing) {
    workspace::ConnectorState state;
    auto none = current_workspace(state);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "Pilih folder kerja lokal terlebih dahulu");

    *state.workspace.lock() = std::filesystem::path("/w/folder");
    EXPECT_EQ(current_workspace(state).value(), "/w/folder");

    try {
        auto held = state.workspace.lock();
        throw std::runtime_error("failure while holding the folder");
    } catch (const std::runtime_error&) {
    }
    auto poisoned = current_workspace(state);
    ASSERT_FALSE(poisoned);
    EXPECT_EQ(poisoned.error(), "Status folder lokal tidak tersedia");
}

}  // namespace
}  // namespace vorn::workspace
