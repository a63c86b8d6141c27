#include "workspace/list.h"

#include <algorithm>
#include <cstdint>

#include "base/text/utf8.h"
#include "platform/fs/paths.h"
#include "platform/fs/walk.h"
#include "workspace/folder.h"
#include "workspace/names.h"

namespace vorn::workspace {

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

// The positions of `count` entries in list order (file_entry_order's, stable), given each
// one's time and name: compact keys are sorted, so that whole entries are moved once, after.
template <class TimeOf, class NameOf>
std::vector<std::uint32_t> list_order(std::size_t count, TimeOf time_of, NameOf name_of) {
    std::vector<SortKey> keys;
    keys.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::string_view name = name_of(i);
        keys.push_back({time_of(i), big_endian_word(name, 0), big_endian_word(name, 8), i});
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
        // std::char_traits<char> compares as unsigned char, a prefix before the longer name.
        return name_of(a.index) < name_of(b.index);
    });
    std::vector<std::uint32_t> order;
    order.reserve(count);
    for (const SortKey& key : keys) {
        order.push_back(key.index);
    }
    return order;
}

// A file the walk found, its texts kept in one buffer until the list is built in order.
struct Found {
    std::uint64_t size;
    std::uint64_t modified_ms;
    std::size_t relative_begin;
    std::size_t name_begin;  // the name follows the relative path in the buffer
    std::size_t name_end;
};

}  // namespace

void sort_file_entries(std::vector<FileEntry>& entries) {
    const auto order = list_order(
        entries.size(), [&](std::uint32_t i) { return entries[i].modified_ms; },
        [&](std::uint32_t i) { return std::string_view(entries[i].name); });
    std::vector<FileEntry> sorted;
    sorted.reserve(entries.size());
    for (const std::uint32_t i : order) {
        sorted.push_back(std::move(entries[i]));
    }
    entries = std::move(sorted);
}

std::vector<FileEntry> list_spreadsheets_in(const std::filesystem::path& folder) {
    std::vector<Found> found;
    std::string texts;
    // The walkers take the statuses of the files that may be listed while they hold the folder
    // open, several folders at once.
    const fs::WalkSettings settings{
        .min_depth = 0,
        .max_depth = MAX_WALK_DEPTH,
        .max_open = MAX_OPEN_FOLDERS,
        .walkers = LIST_WALKERS,
        .takes_status = [](std::string_view name, fs::FileStatus::Kind kind) {
            return kind == fs::FileStatus::Kind::RegularFile && is_supported_name(name);
        }};
    fs::walk_folder(folder, settings, [&](const Result<fs::WalkEntry>& item) {
        if (!item || item->kind() != fs::FileStatus::Kind::RegularFile ||
            !is_supported_name(item->name())) {
            return;
        }
        // A "\\" in a name below the folder would read as a separator: the page could not
        // name that file, and its path could be another file's.
        if (item->relative_path().empty() || !is_nameable_relative_path(item->relative_path())) {
            return;
        }
        const auto status = item->status();
        if (!status || status->kind != fs::FileStatus::Kind::RegularFile ||
            status->size > MAX_FILE_BYTES) {
            return;
        }
        const std::size_t relative_begin = texts.size();
        text::append_utf8_lossy(texts, item->relative_path());
        const std::size_t name_begin = texts.size();
        text::append_utf8_lossy(texts, item->name());
        found.push_back({status->size, epoch_millis(status->modified), relative_begin, name_begin,
                         texts.size()});
    });

    const auto name_of = [&](std::uint32_t i) {
        return std::string_view(texts).substr(found[i].name_begin,
                                              found[i].name_end - found[i].name_begin);
    };
    const auto order = list_order(
        found.size(), [&](std::uint32_t i) { return found[i].modified_ms; }, name_of);
    std::vector<FileEntry> entries;
    entries.reserve(found.size());
    for (const std::uint32_t i : order) {
        const Found& file = found[i];
        FileEntry& entry = entries.emplace_back();
        entry.relative_path.assign(texts, file.relative_begin,
                                   file.name_begin - file.relative_begin);
        entry.id.reserve(FILE_ID_PREFIX.size() + entry.relative_path.size());
        entry.id.append(FILE_ID_PREFIX).append(entry.relative_path);
        entry.name = name_of(i);
        entry.size = file.size;
        entry.modified_ms = file.modified_ms;
    }
    return entries;
}

Result<std::vector<FileEntry>> list_local_spreadsheets(workspace::ConnectorState& state) {
    const std::filesystem::path folder = VORN_TRY(current_workspace(state));
    return list_spreadsheets_in(folder);
}

}  // namespace vorn::workspace
