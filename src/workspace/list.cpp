#include "workspace/list.h"

#include <algorithm>
#include <cstdint>

#include "base/text/utf8.h"
#include "platform/fs/paths.h"
#include "platform/fs/walk.h"
#include "platform/system/memory_hint.h"
#include "workspace/folder.h"
#include "workspace/names.h"

namespace vorn::workspace {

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

// The positions of `count` entries in list order, given each one's time and name: compact keys
// are sorted, so that whole entries are moved once, after.
template <class TimeOf, class NameOf>
std::vector<std::uint32_t> list_order(std::size_t count, TimeOf time_of, NameOf name_of) {
    std::vector<SortKey> keys;
    keys.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::string_view name = name_of(i);
        keys.push_back({time_of(i), big_endian_word(name, 0), big_endian_word(name, 8), i});
    }
    // Entries equal in both keys keep their order by their positions: a stable order without
    // the stable sort's buffer.
    std::sort(keys.begin(), keys.end(), [&](const SortKey& a, const SortKey& b) {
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
        if (const int names = name_of(a.index).compare(name_of(b.index)); names != 0) {
            return names < 0;
        }
        return a.index < b.index;
    });
    std::vector<std::uint32_t> order;
    order.reserve(count);
    for (const SortKey& key : keys) {
        order.push_back(key.index);
    }
    return order;
}

}  // namespace

FileEntryView FileList::operator[](std::size_t i) const {
    const Found& file = m_found[i];
    const std::string_view id(m_texts.data() + file.id_begin, file.id_end - file.id_begin);
    return {id, id.substr(file.name_begin - file.id_begin), id.substr(FILE_ID_PREFIX.size()),
            file.size, file.modified_ms};
}

std::vector<FileEntry> FileList::entries() const {
    std::vector<FileEntry> entries;
    entries.reserve(size());
    for (std::size_t i = 0; i < size(); ++i) {
        entries.push_back(FileEntry((*this)[i]));
    }
    return entries;
}

FileList list_spreadsheet_files(const std::filesystem::path& folder) {
    FileList list;
    // The walkers take the statuses of the files that may be listed while they hold the folder
    // open, several folders at once.
    const fs::WalkSettings settings{
        .min_depth = 0,
        .max_depth = MAX_WALK_DEPTH,
        .max_open = MAX_OPEN_FOLDERS,
        .walkers = LIST_WALKERS,
        .takes_status =
            [](std::string_view name, fs::FileStatus::Kind kind) {
                return kind == fs::FileStatus::Kind::RegularFile && is_supported_name(name);
            },
        // Room for every item, each with the id's prefix: a large list is filled in place.
        .on_listed =
            [&](const fs::WalkTotals& totals) {
                list.m_found.reserve(totals.items);
                list.m_texts.reserve(totals.items * FILE_ID_PREFIX.size() +
                                     totals.relative_path_bytes);
                system::advise_huge_pages(list.m_found.data(),
                                          list.m_found.capacity() * sizeof(FileList::Found));
                system::advise_huge_pages(list.m_texts.data(), list.m_texts.capacity());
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
        // The id, whose end is the relative path, whose last component is the name: a '/' ends
        // every invalid sequence, so the name's text is the end of the path's.
        const std::size_t id_begin = list.m_texts.size();
        list.m_texts.append(FILE_ID_PREFIX);
        text::append_utf8_lossy(list.m_texts, item->relative_path());
        const std::size_t relative_begin = id_begin + FILE_ID_PREFIX.size();
        const std::size_t separator =
            std::string_view(list.m_texts).substr(relative_begin).rfind('/');
        const std::size_t name_begin =
            separator == std::string_view::npos ? relative_begin : relative_begin + separator + 1;
        list.m_found.push_back({status->size, epoch_millis(status->modified), id_begin, name_begin,
                                list.m_texts.size()});
    });
    auto order = list_order(
        list.m_found.size(), [&](std::uint32_t i) { return list.m_found[i].modified_ms; },
        [&](std::uint32_t i) {
            const FileList::Found& file = list.m_found[i];
            return std::string_view(list.m_texts.data() + file.name_begin,
                                    file.id_end - file.name_begin);
        });
    // Into list order in place, one cycle of the permutation at a time.
    for (std::size_t start = 0; start < order.size(); ++start) {
        if (order[start] == start) {
            continue;
        }
        const FileList::Found first = list.m_found[start];
        std::size_t at = start;
        while (order[at] != start) {
            const std::size_t next = order[at];
            list.m_found[at] = list.m_found[next];
            order[at] = static_cast<std::uint32_t>(at);
            at = next;
        }
        list.m_found[at] = first;
        order[at] = static_cast<std::uint32_t>(at);
    }
    return list;
}

std::vector<FileEntry> list_spreadsheets_in(const std::filesystem::path& folder) {
    return list_spreadsheet_files(folder).entries();
}

Result<FileList> list_local_spreadsheets(workspace::ConnectorState& state) {
    const std::filesystem::path folder = VORN_TRY(current_workspace(state));
    return list_spreadsheet_files(folder);
}

}  // namespace vorn::workspace
