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
    const auto at = [](std::int64_t seconds, std::uint32_t nanoseconds = 0) {
        return fs::FileTime{.seconds = seconds, .nanoseconds = nanoseconds};
    };
    constexpr std::int64_t MAX_SECONDS = std::numeric_limits<std::int64_t>::max();
    const struct {
        std::optional<fs::FileTime> time;
        std::uint64_t millis;
    } cases[] = {
        {std::nullopt, 0},
        {at(-1, 999'999'999), 0},  // 1969-12-31 23:59:59.999999999
        {at(-86400), 0},
        {at(-9'000'000'000), 0},  // before 1677, which 64-bit nanoseconds cannot hold
        {at(0), 0},
        {at(0, 999'999'900), 999},  // 00:00:00.9999999
        {at(1, 500'000), 1000},     // 00:00:01.0005
        {at(1'700'000'000, 123'456'789), 1'700'000'000'123ULL},
        {at(9'300'000'000, 7'000'000), 9'300'000'000'007ULL},  // 2264, past 64-bit nanoseconds
        {at(18'446'744'073'709'551, 615'999'999), std::numeric_limits<std::uint64_t>::max()},
        {at(18'446'744'073'709'552), std::numeric_limits<std::uint64_t>::max()},
        {at(MAX_SECONDS, 999'999'999), std::numeric_limits<std::uint64_t>::max()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(epoch_millis(c.time), c.millis)
            << (c.time ? c.time->seconds : 0) << "." << (c.time ? c.time->nanoseconds : 0);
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
