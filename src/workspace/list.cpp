#include "workspace/list.h"

#include <algorithm>

#include "platform/fs/paths.h"
#include "platform/fs/walk.h"
#include "platform/json/writer.h"
#include "platform/text/utf8.h"
#include "workspace/folder.h"
#include "workspace/names.h"

namespace vorn::workspace {

void write_file_entry_json(std::string& out, const FileEntry& entry) {
    out.append("{\"id\":");
    json::write_json_string(out, entry.id);
    out.append(",\"name\":");
    json::write_json_string(out, entry.name);
    out.append(",\"relativePath\":");
    json::write_json_string(out, entry.relative_path);
    out.append(",\"size\":");
    json::write_json_u64(out, entry.size);
    out.append(",\"modifiedMs\":");
    json::write_json_u64(out, entry.modified_ms);
    out.push_back('}');
}

std::string file_entry_to_json(const FileEntry& entry) {
    std::string out;
    out.reserve(128);
    write_file_entry_json(out, entry);
    return out;
}

std::string to_answer_json(const FileEntry& entry) {
    return file_entry_to_json(entry);
}

std::string to_answer_json(const std::vector<FileEntry>& entries) {
    std::string out;
    out.reserve(2 + entries.size() * 128);
    out.push_back('[');
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i != 0) {
            out.push_back(',');
        }
        write_file_entry_json(out, entries[i]);
    }
    out.push_back(']');
    return out;
}

bool file_entry_order(const FileEntry& a, const FileEntry& b) {
    if (a.modified_ms != b.modified_ms) {
        return a.modified_ms > b.modified_ms;
    }
    // std::char_traits<char> compares as unsigned char, a prefix before the longer name.
    return std::string_view(a.name) < std::string_view(b.name);
}

void sort_file_entries(std::vector<FileEntry>& entries) {
    std::stable_sort(entries.begin(), entries.end(), file_entry_order);
}

std::vector<FileEntry> list_spreadsheets_in(const std::filesystem::path& folder) {
    std::vector<FileEntry> entries;
    const fs::WalkSettings settings{.min_depth = 0, .max_depth = MAX_WALK_DEPTH, .max_open = 10};
    fs::walk_folder(folder, settings, [&](const Result<fs::WalkEntry>& item) {
        if (!item || item->kind() != fs::FileStatus::Kind::RegularFile ||
            !is_supported_spreadsheet(std::filesystem::path(item->name()))) {
            return;
        }
        const auto status = item->status();
        if (!status || status->kind != fs::FileStatus::Kind::RegularFile ||
            status->size > MAX_FILE_BYTES || item->relative_path().empty()) {
            return;
        }
        FileEntry entry;
        entry.relative_path = text::utf8_lossy(item->relative_path());
        std::replace(entry.relative_path.begin(), entry.relative_path.end(), '\\', '/');
        entry.id.reserve(FILE_ID_PREFIX.size() + entry.relative_path.size());
        entry.id.append(FILE_ID_PREFIX).append(entry.relative_path);
        entry.name = text::utf8_lossy(item->name());
        entry.size = status->size;
        entry.modified_ms = epoch_millis(status->modified);
        entries.push_back(std::move(entry));
    });
    sort_file_entries(entries);
    return entries;
}

Result<std::vector<FileEntry>> list_local_spreadsheets(shell::ConnectorState& state) {
    const std::filesystem::path folder = VORN_TRY(current_workspace(state));
    return list_spreadsheets_in(folder);
}

}  // namespace vorn::workspace
