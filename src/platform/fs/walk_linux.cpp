// The walk on Linux: walkers on threads of their own take the folders from a shared queue, each
// opening one folder at a time beneath the root's handle, reading all its names with getdents64
// and taking the statuses asked for while it holds the folder open; the calling thread walks too.
// What they find is kept per folder, and is given to the visitor in the walk's order afterwards.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/fs/beneath_linux.h"
#include "platform/fs/files_linux.h"
#include "platform/fs/walk.h"
#include "platform/system/os_error.h"
#include "platform/threads/named_thread.h"

namespace vorn::fs {
namespace {

// The handles one walker may hold at once: the portable road to a folder beneath the root holds
// two for a moment.
constexpr std::size_t HANDLES_PER_WALKER = 2;
constexpr std::size_t NAMES_BUFFER_BYTES = 64 * 1024;

Result<FileStatus> status_at(int folder_fd, const char* name) {
    struct stat info {};
    if (::fstatat(folder_fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return fail(system::last_os_error_text());
    }
    return detail::file_status_of(info);
}

FileStatus::Kind kind_of_type(unsigned char type) {
    switch (type) {
        case DT_REG:
            return FileStatus::Kind::RegularFile;
        case DT_DIR:
            return FileStatus::Kind::Directory;
        case DT_LNK:
            return FileStatus::Kind::Symlink;
        default:
            return FileStatus::Kind::Other;
    }
}

// One entry of a folder as its walker found it.
struct Item {
    std::uint32_t name = 0;  // offset of its NUL-terminated name in the folder's names
    FileStatus::Kind kind = FileStatus::Kind::Other;
    int error = 0;              // its kind could not be had: the error is given in its place
    std::int32_t taken = -1;    // its status in the folder's statuses, when the walker took it
    std::int32_t listing = -1;  // for a folder that is walked too: its listing
};

// One folder: what its walker found, or why it could not be opened or read.
struct Listing {
    std::string relative;  // below the root, "/" between components; empty for the root
    std::size_t depth = 0;
    int error = 0;
    std::string names;
    std::vector<Item> items;
    std::vector<Result<FileStatus>> statuses;
};

}  // namespace

Result<FileStatus> WalkEntry::status() const {
    if (m_taken != nullptr) {
        return *m_taken;
    }
    if (m_is_root) {
        struct stat info {};
        if (::fstat(m_root_fd, &info) != 0) {
            return fail(system::last_os_error_text());
        }
        return detail::file_status_of(info);
    }
    const std::string_view relative = relative_path();
    const std::size_t separator = relative.find_last_of('/');
    const std::string_view folder =
        separator == std::string_view::npos ? std::string_view() : relative.substr(0, separator);
    const UniqueFd parent = detail::open_beneath(m_root_fd, folder, O_PATH | O_DIRECTORY);
    if (!parent) {
        return fail(system::last_os_error_text());
    }
    return status_at(parent.get(), std::string(name()).c_str());
}

class Walker {
  public:
    Walker(const WalkSettings& settings, const std::function<void(const Result<WalkEntry>&)>& visit)
        : m_settings(settings), m_visit(visit) {}

    void run(const std::filesystem::path& root);

  private:
    // The queue of folders to list, and the handles the walkers may still open.
    struct Shared {
        std::mutex lock;
        std::condition_variable changed;
        std::deque<Listing> listings;  // stable: a deque never moves its elements
        std::vector<std::size_t> pending;
        std::size_t busy = 0;  // walkers listing a folder now
        std::size_t handles = 0;
    };

    void walk_queue();
    void list(Listing& listing, std::vector<char>& buffer);
    std::size_t add_listing(std::string relative, std::size_t depth);
    void report_error(int error) { m_visit(fail(system::os_error_text(error))); }
    void replay(const Listing& listing);
    void visit(std::size_t depth, FileStatus::Kind kind, std::size_t name_offset,
               const Result<FileStatus>* taken, bool is_root);

    const WalkSettings& m_settings;
    const std::function<void(const Result<WalkEntry>&)>& m_visit;
    UniqueFd m_root;
    Shared m_shared;
    std::string m_path;
    std::size_t m_relative_offset = 0;
};

std::size_t Walker::add_listing(std::string relative, std::size_t depth) {
    Listing& listing = m_shared.listings.emplace_back();
    listing.relative = std::move(relative);
    listing.depth = depth;
    m_shared.pending.push_back(m_shared.listings.size() - 1);
    return m_shared.listings.size() - 1;
}

// Takes folders from the queue until every folder is listed: the queue is empty and no walker
// is listing one (which could add more).
void Walker::walk_queue() {
    std::vector<char> buffer(NAMES_BUFFER_BYTES);
    std::unique_lock guard(m_shared.lock);
    for (;;) {
        m_shared.changed.wait(guard, [&] {
            return (!m_shared.pending.empty() && m_shared.handles >= HANDLES_PER_WALKER) ||
                   (m_shared.pending.empty() && m_shared.busy == 0);
        });
        if (m_shared.pending.empty()) {
            return;
        }
        Listing& listing = m_shared.listings[m_shared.pending.back()];
        m_shared.pending.pop_back();
        m_shared.handles -= HANDLES_PER_WALKER;
        ++m_shared.busy;
        guard.unlock();
        list(listing, buffer);
        guard.lock();
        m_shared.handles += HANDLES_PER_WALKER;
        --m_shared.busy;
        // The folders found below are queued in reverse, so that the next taken is the first.
        for (auto item = listing.items.rbegin(); item != listing.items.rend(); ++item) {
            if (item->kind == FileStatus::Kind::Directory &&
                listing.depth + 1 < m_settings.max_depth) {
                const char* name = listing.names.data() + item->name;
                item->listing = static_cast<std::int32_t>(add_listing(
                    listing.relative.empty() ? std::string(name) : listing.relative + '/' + name,
                    listing.depth + 1));
            }
        }
        m_shared.changed.notify_all();
    }
}

// Reads the folder's names and the kinds and statuses asked for. Runs without the lock: the
// listing is this walker's alone meanwhile.
void Walker::list(Listing& listing, std::vector<char>& buffer) {
    const UniqueFd folder =
        detail::open_beneath(m_root.get(), listing.relative, O_RDONLY | O_DIRECTORY);
    if (!folder) {
        listing.error = errno;
        return;
    }
    for (;;) {
        const ssize_t n = ::getdents64(folder.get(), buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            listing.error = errno;
            listing.items.clear();
            return;
        }
        if (n == 0) {
            break;
        }
        for (ssize_t pos = 0; pos < n;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer.data() + pos);
            pos += entry->d_reclen;
            const std::string_view name(entry->d_name);
            if (name == "." || name == "..") {
                continue;
            }
            Item& item = listing.items.emplace_back();
            item.name = static_cast<std::uint32_t>(listing.names.size());
            item.kind = kind_of_type(entry->d_type);
            if (entry->d_type == DT_UNKNOWN) {
                struct stat info {};
                if (::fstatat(folder.get(), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
                    item.error = errno;
                } else {
                    item.kind = detail::file_status_of(info).kind;
                }
            }
            listing.names.append(name).push_back('\0');
        }
    }
    if (!m_settings.takes_status) {
        return;
    }
    listing.statuses.reserve(listing.items.size());
    for (Item& item : listing.items) {
        const char* name = listing.names.data() + item.name;
        if (item.error == 0 && m_settings.takes_status(name, item.kind)) {
            item.taken = static_cast<std::int32_t>(listing.statuses.size());
            listing.statuses.push_back(status_at(folder.get(), name));
        }
    }
}

void Walker::visit(std::size_t depth, FileStatus::Kind kind, std::size_t name_offset,
                   const Result<FileStatus>* taken, bool is_root) {
    if (depth < m_settings.min_depth) {
        return;
    }
    WalkEntry entry;
    entry.m_path = m_path;
    entry.m_relative_offset = is_root ? m_path.size() : m_relative_offset;
    entry.m_name_offset = name_offset;
    entry.m_depth = depth;
    entry.m_kind = kind;
    entry.m_root_fd = m_root.get();
    entry.m_taken = taken;
    entry.m_is_root = is_root;
    m_visit(entry);
}

// Gives the folder's items in order, each folder's contents right after it.
void Walker::replay(const Listing& listing) {
    if (listing.error != 0) {
        report_error(listing.error);
        return;
    }
    const std::size_t folder_length = m_path.size();
    for (const Item& item : listing.items) {
        if (item.error != 0) {
            report_error(item.error);
            continue;
        }
        m_path.resize(folder_length);
        if (m_path.empty() || m_path.back() != '/') {
            m_path.push_back('/');
        }
        const std::size_t name_offset = m_path.size();
        m_path.append(listing.names.data() + item.name);
        visit(listing.depth + 1, item.kind, name_offset,
              item.taken < 0 ? nullptr : &listing.statuses[static_cast<std::size_t>(item.taken)],
              false);
        if (item.listing >= 0) {
            replay(m_shared.listings[static_cast<std::size_t>(item.listing)]);
        }
    }
    m_path.resize(folder_length);
}

void Walker::run(const std::filesystem::path& root) {
    m_path = root.native();
    const bool ends_in_separator = !m_path.empty() && m_path.back() == '/';
    m_relative_offset = m_path.size() + (ends_in_separator ? 0 : 1);

    m_root = UniqueFd(::open(m_path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!m_root) {
        report_error(errno);
        return;
    }
    const std::size_t last_separator = m_path.find_last_of('/', m_path.size() - 1);
    visit(0, FileStatus::Kind::Directory,
          last_separator == std::string::npos || ends_in_separator ? m_path.size()
                                                                   : last_separator + 1,
          nullptr, true);
    if (m_settings.max_depth == 0) {
        return;
    }

    // The root's own handle is one of the limit.
    const std::size_t handles = std::max<std::size_t>(m_settings.max_open, 3) - 1;
    m_shared.handles = handles;
    const std::size_t walkers =
        std::clamp<std::size_t>(m_settings.walkers, 1, handles / HANDLES_PER_WALKER);
    add_listing(std::string(), 0);
    std::vector<threads::ThreadHandle> helpers;
    for (std::size_t i = 1; i < walkers; ++i) {
        auto helper = threads::spawn_named_thread("folder-walk", threads::DEFAULT_STACK_BYTES,
                                                  [this] { walk_queue(); });
        if (!helper) {
            break;  // fewer walkers: the walk is slower, not different
        }
        helpers.push_back(std::move(*helper));
    }
    walk_queue();
    for (threads::ThreadHandle& helper : helpers) {
        (void)threads::join_thread(std::move(helper));
    }
    if (m_settings.on_listed) {
        WalkTotals totals;
        for (const Listing& listing : m_shared.listings) {
            const std::size_t prefix = listing.relative.empty() ? 0 : listing.relative.size() + 1;
            totals.items += listing.items.size();
            // The names are NUL-terminated.
            totals.relative_path_bytes +=
                listing.items.size() * prefix + listing.names.size() - listing.items.size();
        }
        m_settings.on_listed(totals);
    }
    replay(m_shared.listings.front());
}

void walk_folder(const std::filesystem::path& root, const WalkSettings& settings,
                 const std::function<void(const Result<WalkEntry>&)>& visit) {
    Walker walker(settings, visit);
    walker.run(root);
}

}  // namespace vorn::fs
