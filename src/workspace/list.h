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

// One file of a FileList, its texts viewing the list's own: valid while the list is.
struct FileEntryView {
    std::string_view id;
    std::string_view name;
    std::string_view relative_path;
    std::uint64_t size = 0;
    std::uint64_t modified_ms = 0;

    explicit operator FileEntry() const {
        return {std::string(id), std::string(name), std::string(relative_path), size, modified_ms};
    }
};

// The members of the entry's JSON object, in order (base/json/record_writer.h).
template <class Fields, class Entry>
void write_file_entry_fields(Fields& out, const Entry& entry) {
    out.text("id", entry.id);
    out.text("name", entry.name);
    out.text("relativePath", entry.relative_path);
    out.u64("size", entry.size);
    out.u64("modifiedMs", entry.modified_ms);
}
template <class Fields>
void write_fields(Fields& out, const FileEntry& entry) {
    write_file_entry_fields(out, entry);
}
template <class Fields>
void write_fields(Fields& out, const FileEntryView& entry) {
    write_file_entry_fields(out, entry);
}

// Listed files in list order. Each one's id is one text in a buffer they share, its relative
// path and name the id's ends, so that a list of many files is a few large blocks; written as a
// JSON array of FileEntry objects.
class FileList {
  public:
    std::size_t size() const { return m_found.size(); }
    bool empty() const { return m_found.empty(); }
    FileEntryView operator[](std::size_t i) const;
    // The same entries as FileEntry values.
    std::vector<FileEntry> entries() const;

  private:
    friend FileList list_spreadsheet_files(const std::filesystem::path& folder);
    struct Found {
        std::uint64_t size;
        std::uint64_t modified_ms;
        std::size_t id_begin;
        std::size_t name_begin;
        std::size_t id_end;
    };
    std::string m_texts;
    std::vector<Found> m_found;  // in list order
};

// Every spreadsheet file at most MAX_WALK_DEPTH deep in `folder`, no larger than
// MAX_FILE_BYTES, reached without following a link, in list order: newest first, equal times by
// name, bytewise (unsigned, a prefix first), equal names in the walk's order. A problem of one item
// leaves it out; a folder that does not exist gives an empty list.
FileList list_spreadsheet_files(const std::filesystem::path& folder);
// The same list as FileEntry values.
std::vector<FileEntry> list_spreadsheets_in(const std::filesystem::path& folder);

// The files of the workspace folder; fails only when there is no workspace folder.
Result<FileList> list_local_spreadsheets(workspace::ConnectorState& state);

}  // namespace vorn::workspace
