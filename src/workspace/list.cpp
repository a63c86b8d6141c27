#include "workspace/list.h"

#include <algorithm>
#include <cstdint>
#include <deque>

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
    // Room for the texts and the keys, so that a long list is written without moving it.
    std::size_t size = 2;
    for (const FileEntry& entry : entries) {
        size += entry.id.size() + entry.name.size() + entry.relative_path.size() + 96;
    }
    std::string out;
    out.reserve(size);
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

namespace {

// An entry's sort keys in a few bytes: the time, and the name's first 16 bytes as two
// big-endian numbers (names hold no NUL, so the zeros after a short name sort it first).
struct SortKey {
    std::uint64_t modified_ms;
    std::uint64_t head;
    std::uint64_t tail;
    std::uint32_t index;
};

std::uint64_t big_endian_word(std::string_view name, std::size_t offset) {
    std::uint64_t word = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        const std::size_t at = offset + i;
        word = (word << 8) | (at < name.size() ? static_cast<unsigned char>(name[at]) : 0u);
    }
    return word;
}

// Sorts compact keys, then moves each entry once: cheaper than comparing and moving whole
// entries while merging. The order is file_entry_order's.
template <class Entries>
std::vector<FileEntry> sorted(Entries& entries) {
    std::vector<SortKey> keys;
    keys.reserve(entries.size());
    for (std::uint32_t i = 0; i < entries.size(); ++i) {
        keys.push_back({entries[i].modified_ms, big_endian_word(entries[i].name, 0),
                        big_endian_word(entries[i].name, 8), i});
    }
    std::stable_sort(keys.begin(), keys.end(), [&](const SortKey& a, const SortKey& b) {
        if (a.modified_ms != b.modified_ms) {
            return a.modified_ms > b.modified_ms;
        }
        if (a.head != b.head) {
            return a.head < b.head;
        }
        if (a.tail != b.tail) {
            return a.tail < b.tail;
        }
        return file_entry_order(entries[a.index], entries[b.index]);
    });
    std::vector<FileEntry> out;
    out.reserve(entries.size());
    for (const SortKey& key : keys) {
        out.push_back(std::move(entries[key.index]));
    }
    return out;
}

}  // namespace

void sort_file_entries(std::vector<FileEntry>& entries) {
    entries = sorted(entries);
}

std::vector<FileEntry> list_spreadsheets_in(const std::filesystem::path& folder) {
    std::deque<FileEntry> entries;  // grows without moving what it holds
    std::filesystem::path name;     // reused, to spare an allocation per item
    const fs::WalkSettings settings{.min_depth = 0, .max_depth = MAX_WALK_DEPTH, .max_open = 10};
    fs::walk_folder(folder, settings, [&](const Result<fs::WalkEntry>& item) {
        if (!item || item->kind() != fs::FileStatus::Kind::RegularFile) {
            return;
        }
        name.assign(item->name());
        if (!is_supported_spreadsheet(name)) {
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
    return sorted(entries);
}

Result<std::vector<FileEntry>> list_local_spreadsheets(shell::ConnectorState& state) {
    const std::filesystem::path folder = VORN_TRY(current_workspace(state));
    return list_spreadsheets_in(folder);
}

}  // namespace vorn::workspace
