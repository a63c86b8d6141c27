#pragma once
// The spreadsheet files of the workspace folder, as the page sees them.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "workspace/connector_state.h"

namespace vorn::workspace {

// The largest file that is listed, read or written (25 MiB); a file of exactly this size is.
inline constexpr std::uint64_t MAX_FILE_BYTES = 26'214'400;
// The workspace folder is depth 0, the entries directly in it depth 1.
inline constexpr std::size_t MAX_WALK_DEPTH = 6;
// Folder handles the listing holds open at once, in all its walkers together.
inline constexpr std::size_t MAX_OPEN_FOLDERS = 10;
// Walkers that list folders at once: the stats of one folder's files wait on the disk's cache,
// not on each other.
inline constexpr std::size_t LIST_WALKERS = 4;
inline constexpr std::string_view FILE_ID_PREFIX = "local:";

struct FileEntry {
    std::string id;             // FILE_ID_PREFIX + relative_path
    std::string name;           // the last component, U+FFFD for invalid sequences
    std::string relative_path;  // below the workspace folder
    std::uint64_t size = 0;
    std::uint64_t modified_ms = 0;

    bool operator==(const FileEntry&) const = default;
};

// The members of the entry's JSON object, in order (base/json/record_writer.h).
template <class Fields>
void write_fields(Fields& out, const FileEntry& entry) {
    out.text("id", entry.id);
    out.text("name", entry.name);
    out.text("relativePath", entry.relative_path);
    out.u64("size", entry.size);
    out.u64("modifiedMs", entry.modified_ms);
}

// Newest first; equal times by `name`, bytewise (unsigned), a prefix first.
bool file_entry_order(const FileEntry& a, const FileEntry& b);
// Stable: entries equal in both keys keep their order.
void sort_file_entries(std::vector<FileEntry>& entries);

// Every spreadsheet file at most MAX_WALK_DEPTH deep in `folder`, no larger than
// MAX_FILE_BYTES, reached without following a link, in list order. A problem of one item
// leaves it out; a folder that does not exist gives an empty list.
std::vector<FileEntry> list_spreadsheets_in(const std::filesystem::path& folder);

// The files of the workspace folder; fails only when there is no workspace folder.
Result<std::vector<FileEntry>> list_local_spreadsheets(workspace::ConnectorState& state);

}  // namespace vorn::workspace
