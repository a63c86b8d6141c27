// The folder watcher on Linux inotify.
//
// Two threads per watcher. The reader drains the kernel's queue as fast as it can: it keeps the
// table of watched folders, watches each folder that appears at once and reads it (so what was
// made in it before its watch existed is still reported), and pairs the halves of moves. The
// sender hands the results to the callback one at a time, so a slow callback never makes the
// kernel's queue overflow. Both hold the shared state; dropping the watcher only flags it and
// wakes them.

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/fs/unique_fd.h"
#include "platform/fs/watcher.h"
#include "platform/system/os_error.h"
#include "platform/threads/named_thread.h"

namespace vorn::fs {
namespace {

namespace stdfs = std::filesystem;

// Names added, removed, moved, written or changed in their attributes; the folder's own events
// are not needed (a folder's parent reports it, and IN_IGNORED is always sent). Events of
// unlinked children are not wanted, links are not followed.
constexpr std::uint32_t WATCH_MASK = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM |
                                     IN_MOVED_TO | IN_EXCL_UNLINK | IN_ONLYDIR | IN_DONT_FOLLOW;

// Large enough for about 8,000 events per read; the kernel keeps at most max_queued_events
// (16,384 by default) waiting.
constexpr std::size_t READ_BUFFER_BYTES = 256 * 1024;

// The second half of a move is queued right after the first, within the same call, but the
// thread that renames can be preempted between the two on a loaded machine. When a read ends on a
// first half, this long is waited for the second before the move is taken for one out of the
// tree: only a name that really left the tree is reported that much later.
constexpr int MOVE_PAIR_WAIT_MS = 50;

constexpr const char* OVERFLOW_TEXT =
    "the system's queue of folder changes overflowed: changes were lost";

struct Shared {
    explicit Shared(WatchCallback callback) : callback(std::move(callback)) {}

    UniqueFd inotify_fd;
    UniqueFd wake_fd;  // an eventfd written when the watcher is dropped
    std::atomic<bool> stopping{false};

    // The reader and watch_recursively.
    std::mutex table_lock;
    std::vector<stdfs::path> roots;
    std::unordered_map<int, stdfs::path> folders;  // watch descriptor -> folder
    // Per watch: names a read of a new folder reported as created whose own creation event may
    // still be queued; that event is then not reported again. Emptied whenever the queue is.
    std::unordered_map<int, std::unordered_set<std::string>> scanned;

    // The reader and the sender.
    std::mutex queue_lock;
    std::condition_variable queue_changed;
    std::deque<Result<ChangeEvent>> queue;

    // The sender only.
    WatchCallback callback;

    void stop() {
        stopping.store(true);
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(wake_fd.get(), &one, sizeof one);
        std::lock_guard guard(queue_lock);
        queue_changed.notify_all();
    }
};

ChangeEvent change(ChangeKind kind, stdfs::path path) {
    ChangeEvent event{.kind = kind};
    event.paths.push_back(std::move(path));
    return event;
}

bool is_folder_at(int dir_fd, const char* name, unsigned char type) {
    if (type != DT_UNKNOWN) {
        return type == DT_DIR;
    }
    struct stat info {};
    return ::fstatat(dir_fd, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
}

// Why a folder below the watched one may fail to be watched or opened that concerns it alone:
// no permission, gone or replaced meanwhile (by a file or a link), or a path the system will not
// take.
bool is_folders_own_problem(int error) {
    return error == EACCES || error == EPERM || error == ENOENT || error == ENOTDIR ||
           error == ELOOP || error == ENAMETOOLONG;
}

// Opens the folder at `path` for reading, a link at its end not followed. A path too long for
// one call (PATH_MAX with its terminator) is opened piece by piece, each piece ending at a
// separator and resolved from the folder the one before it opened.
UniqueFd open_folder(const std::string& path) {
    constexpr int FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    UniqueFd at;
    std::size_t start = 0;
    while (path.size() - start >= PATH_MAX) {
        const std::size_t end = path.rfind('/', start + PATH_MAX - 1);
        if (end == std::string::npos || end <= start) {
            errno = ENAMETOOLONG;
            return {};
        }
        const std::string piece = path.substr(start, end - start);
        UniqueFd next(::openat(at ? at.get() : AT_FDCWD, piece.c_str(),
                               O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) {
            return {};
        }
        at = std::move(next);
        start = end + 1;
    }
    return UniqueFd(::openat(at ? at.get() : AT_FDCWD, path.c_str() + start, FLAGS));
}

// Watches the folder at `path`, open as `folder`. A path the system takes whole is watched by
// name; a longer one through the name /proc gives the open folder, a link that leads to the
// folder itself and must therefore be followed.
int add_watch(int inotify_fd, const std::string& path, const UniqueFd& folder) {
    if (path.size() < PATH_MAX) {
        return ::inotify_add_watch(inotify_fd, path.c_str(), WATCH_MASK);
    }
    const std::string handle = "/proc/self/fd/" + std::to_string(folder.get());
    return ::inotify_add_watch(inotify_fd, handle.c_str(), WATCH_MASK & ~IN_DONT_FOLLOW);
}

// The reader's view of one drain: the table (under table_lock) and the results made so far.
class Reader {
  public:
    explicit Reader(Shared& shared) : m_shared(shared) {}

    // Watches `folder` and every folder below it. With `report` (a folder that appeared), every
    // name found is reported as created and remembered in `scanned`, and errors are delivered;
    // without it (the watched folder itself) the first error is returned once the walk is done,
    // and an error of `folder` ends it. A folder below that cannot be watched or read for a
    // reason of its own is left out, its siblings still watched: only the watched folder itself
    // and the system's limits (the watch limit, descriptors, memory) are errors.
    Result<void> watch_tree(const stdfs::path& folder, bool report) {
        std::optional<std::string> first_error;
        std::unordered_set<int> visited;
        std::vector<stdfs::path> pending{folder};
        bool top = true;
        while (!pending.empty()) {
            stdfs::path current = std::move(pending.back());
            pending.pop_back();
            const bool is_top = std::exchange(top, false);
            const bool is_watched_folder = is_top && !report;
            // Opened before it is watched, and read after: what appears in it meanwhile is
            // still seen, by the read or by its own event.
            UniqueFd opened = open_folder(current.native());
            const int wd =
                opened ? add_watch(m_shared.inotify_fd.get(), current.native(), opened) : -1;
            if (wd < 0) {
                const int error = errno;
                if (!is_watched_folder && is_folders_own_problem(error)) {
                    continue;  // unreadable, or gone again (its removal follows)
                }
                note_error(first_error, system::os_error_text(error), report);
                if (is_top) {
                    break;
                }
                continue;
            }
            if (!visited.insert(wd).second) {
                continue;  // the same folder seen again through a mount: no cycle
            }
            m_shared.folders[wd] = current;
            DIR* dir = ::fdopendir(opened.get());
            if (dir == nullptr) {
                note_error(first_error, system::last_os_error_text(), report);
                continue;
            }
            const int dir_fd = opened.release();  // closed with the listing
            while (const dirent* entry = ::readdir(dir)) {
                const char* name = entry->d_name;
                if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
                    continue;
                }
                stdfs::path child = current / name;
                if (is_folder_at(dir_fd, name, entry->d_type)) {
                    pending.push_back(child);
                }
                if (report) {
                    m_shared.scanned[wd].insert(name);
                    emit(change(ChangeKind::Create, std::move(child)));
                }
            }
            ::closedir(dir);
        }
        if (first_error && !report) {
            return fail(std::move(*first_error));
        }
        return {};
    }

    void handle(const inotify_event& event) {
        if ((event.mask & IN_Q_OVERFLOW) != 0) {
            settle_pending_move();
            emit(fail(OVERFLOW_TEXT));
            // Folders made while events were lost may be unwatched: watch them now.
            for (const stdfs::path& root : std::vector<stdfs::path>(m_shared.roots)) {
                (void)watch_tree(root, false);
            }
            return;
        }
        if ((event.mask & IN_IGNORED) != 0) {
            m_shared.folders.erase(event.wd);
            m_shared.scanned.erase(event.wd);
            return;
        }
        if (m_pending_move &&
            !((event.mask & IN_MOVED_TO) != 0 && event.cookie == m_pending_move->cookie)) {
            settle_pending_move();
        }
        const auto folder = m_shared.folders.find(event.wd);
        if (folder == m_shared.folders.end() || event.len == 0 || event.name[0] == '\0') {
            return;  // a folder no longer watched, or an event of the watched folder itself
        }
        const std::string name(event.name);
        stdfs::path path = folder->second / name;
        const bool is_folder = (event.mask & IN_ISDIR) != 0;

        if ((event.mask & IN_MOVED_FROM) != 0) {
            forget_scanned(event.wd, name);
            m_pending_move = PendingMove{event.cookie, std::move(path), is_folder};
        } else if ((event.mask & IN_MOVED_TO) != 0) {
            if (m_pending_move) {
                PendingMove from = std::move(*m_pending_move);
                m_pending_move.reset();
                forget_scanned(event.wd, name);
                if (from.is_folder) {
                    retarget(from.path, path);
                }
                emit(change(ChangeKind::RenameFrom, std::move(from.path)));
                emit(change(ChangeKind::RenameTo, std::move(path)));
            } else {
                appeared(event.wd, name, std::move(path), is_folder);
            }
        } else if ((event.mask & IN_CREATE) != 0) {
            appeared(event.wd, name, std::move(path), is_folder);
        } else if ((event.mask & IN_DELETE) != 0) {
            forget_scanned(event.wd, name);
            emit(change(ChangeKind::Remove, std::move(path)));
        } else if ((event.mask & (IN_MODIFY | IN_ATTRIB)) != 0) {
            emit(change(ChangeKind::Modify, std::move(path)));
        }
    }

    bool has_pending_move() const { return m_pending_move.has_value(); }

    // A first half with no second: the name left the tree.
    void settle_pending_move() {
        if (!m_pending_move) {
            return;
        }
        PendingMove from = std::move(*m_pending_move);
        m_pending_move.reset();
        if (from.is_folder) {
            unwatch(from.path);
        }
        emit(change(ChangeKind::Remove, std::move(from.path)));
    }

    // Hands what was gathered to the sender.
    void flush() {
        if (m_results.empty()) {
            return;
        }
        {
            std::lock_guard guard(m_shared.queue_lock);
            for (auto& result : m_results) {
                m_shared.queue.push_back(std::move(result));
            }
        }
        m_results.clear();
        m_shared.queue_changed.notify_one();
    }

    void emit(Result<ChangeEvent> result) { m_results.push_back(std::move(result)); }

  private:
    struct PendingMove {
        std::uint32_t cookie = 0;
        stdfs::path path;
        bool is_folder = false;
    };

    void note_error(std::optional<std::string>& first, std::string text, bool deliver) {
        if (deliver) {
            emit(fail(std::move(text)));
        } else if (!first) {
            first = std::move(text);
        }
    }

    // A name created in, or moved into, a watched folder.
    void appeared(int wd, const std::string& name, stdfs::path path, bool is_folder) {
        if (const auto seen = m_shared.scanned.find(wd); seen != m_shared.scanned.end()) {
            if (seen->second.erase(name) > 0) {
                return;  // already reported (and, for a folder, watched) by a read
            }
        }
        emit(change(ChangeKind::Create, path));
        if (is_folder) {
            (void)watch_tree(path, true);
        }
    }

    void forget_scanned(int wd, const std::string& name) {
        if (const auto seen = m_shared.scanned.find(wd); seen != m_shared.scanned.end()) {
            seen->second.erase(name);
        }
    }

    static bool is_within(const stdfs::path& path, const stdfs::path& folder) {
        auto p = path.begin();
        for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
            if (p == path.end() || *p != *f) {
                return false;
            }
        }
        return true;
    }

    // A folder moved inside the tree: its watches, and those below it, now have new paths.
    void retarget(const stdfs::path& from, const stdfs::path& to) {
        for (auto& [wd, folder] : m_shared.folders) {
            if (folder == from) {
                folder = to;
            } else if (is_within(folder, from)) {
                folder = to / folder.lexically_relative(from);
            }
        }
    }

    // A folder moved out of the tree: nothing in it is watched any more.
    void unwatch(const stdfs::path& gone) {
        for (auto it = m_shared.folders.begin(); it != m_shared.folders.end();) {
            if (is_within(it->second, gone)) {
                ::inotify_rm_watch(m_shared.inotify_fd.get(), it->first);
                m_shared.scanned.erase(it->first);
                it = m_shared.folders.erase(it);
            } else {
                ++it;
            }
        }
    }

    Shared& m_shared;
    std::optional<PendingMove> m_pending_move;
    std::vector<Result<ChangeEvent>> m_results;
};

// Waits for inotify or the wake-up; false once the watcher is dropped.
bool wait_readable(Shared& shared, int timeout_ms, bool& readable) {
    pollfd fds[2] = {{shared.inotify_fd.get(), POLLIN, 0}, {shared.wake_fd.get(), POLLIN, 0}};
    for (;;) {
        if (shared.stopping.load()) {
            return false;
        }
        const int ready = ::poll(fds, 2, timeout_ms);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (shared.stopping.load()) {
            return false;
        }
        readable = ready > 0 && (fds[0].revents & POLLIN) != 0;
        return true;
    }
}

void read_loop(const std::shared_ptr<Shared>& shared) {
    std::vector<char> buffer(READ_BUFFER_BYTES);
    Reader reader(*shared);
    bool readable = false;
    int timeout_ms = -1;
    while (wait_readable(*shared, timeout_ms, readable)) {
        std::lock_guard table(shared->table_lock);
        if (!readable) {
            // Waited for the second half of a move that did not come.
            reader.settle_pending_move();
        }
        for (;;) {
            const ssize_t got = ::read(shared->inotify_fd.get(), buffer.data(), buffer.size());
            if (got < 0) {
                if (errno == EINTR) {
                    continue;
                }
                if (errno != EAGAIN) {
                    reader.emit(fail(system::last_os_error_text()));
                }
                break;
            }
            for (std::size_t offset = 0; offset + sizeof(inotify_event) <= std::size_t(got);) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + offset);
                reader.handle(*event);
                offset += sizeof(inotify_event) + event->len;
            }
            reader.flush();
        }
        // The queue is empty: every creation event that a read of a new folder could have seen
        // first has been read.
        shared->scanned.clear();
        timeout_ms = reader.has_pending_move() ? MOVE_PAIR_WAIT_MS : -1;
        reader.flush();
    }
}

void send_loop(const std::shared_ptr<Shared>& shared) {
    for (;;) {
        Result<ChangeEvent> next;
        {
            std::unique_lock guard(shared->queue_lock);
            shared->queue_changed.wait(
                guard, [&] { return shared->stopping.load() || !shared->queue.empty(); });
            if (shared->stopping.load()) {
                return;
            }
            next = std::move(shared->queue.front());
            shared->queue.pop_front();
        }
        try {
            shared->callback(next);
        } catch (...) {
            // A failing callback loses its own delivery only.
        }
    }
}

class InotifyWatcher final : public FolderWatcher {
  public:
    explicit InotifyWatcher(std::shared_ptr<Shared> shared) : m_shared(std::move(shared)) {}
    ~InotifyWatcher() override { m_shared->stop(); }
    InotifyWatcher(const InotifyWatcher&) = delete;
    InotifyWatcher& operator=(const InotifyWatcher&) = delete;

    Result<void> watch_recursively(const stdfs::path& folder) override {
        if (folder.native().find('\0') != std::string::npos) {
            return fail(system::os_error_text(EINVAL));  // would name a shorter path
        }
        std::lock_guard table(m_shared->table_lock);
        m_shared->roots.push_back(folder);
        Reader reader(*m_shared);
        return reader.watch_tree(folder, false);
    }

  private:
    std::shared_ptr<Shared> m_shared;
};

}  // namespace

Result<std::unique_ptr<FolderWatcher>> create_folder_watcher(WatchCallback callback) {
    auto shared = std::make_shared<Shared>(std::move(callback));
    shared->inotify_fd = UniqueFd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!shared->inotify_fd) {
        return fail(system::last_os_error_text());
    }
    shared->wake_fd = UniqueFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!shared->wake_fd) {
        return fail(system::last_os_error_text());
    }
    auto watcher = std::make_unique<InotifyWatcher>(shared);
    // A failure drops the watcher, which stops a thread already started.
    VORN_TRY(threads::spawn_detached_thread("folder-watch", threads::DEFAULT_STACK_BYTES,
                                            [shared] { read_loop(shared); }));
    VORN_TRY(threads::spawn_detached_thread("folder-events", threads::DEFAULT_STACK_BYTES,
                                            [shared] { send_loop(shared); }));
    return std::unique_ptr<FolderWatcher>(std::move(watcher));
}

}  // namespace vorn::fs
