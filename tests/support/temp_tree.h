#pragma once
// A fresh folder tree for one test: files, folders, links and times made in a few words, a
// snapshot of everything in it, and removal afterwards; and folders nested past the longest path.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace vorn::testing {

class TempTree {
  public:
    explicit TempTree(std::string_view tag = "vorn-files") {
        std::string pattern = (std::filesystem::temp_directory_path() / tag).native() + "-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        m_root = std::filesystem::canonical(pattern);
        // As a plain new folder would be: tests that act as another user still reach it.
        std::filesystem::permissions(
            m_root, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                        std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                        std::filesystem::perms::others_exec);
    }
    ~TempTree() {
        std::error_code ignored;
        // Folders made unreadable by a test must be readable again to be removed.
        for (auto it = std::filesystem::recursive_directory_iterator(
                 m_root, std::filesystem::directory_options::skip_permission_denied, ignored);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
            if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
                std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                             std::filesystem::perm_options::add, ignored);
            }
        }
        std::filesystem::remove_all(m_root, ignored);
    }
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    const std::filesystem::path& root() const { return m_root; }
    std::filesystem::path operator/(std::string_view relative) const { return m_root / relative; }

    std::filesystem::path write(std::string_view relative, std::string_view content) const {
        const auto path = m_root / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        if (!out) {
            throw std::runtime_error("cannot write " + path.native());
        }
        return path;
    }
    std::filesystem::path write_bytes(std::string_view relative,
                                      const std::vector<std::uint8_t>& bytes) const {
        return write(relative,
                     std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
    // A file of `size` bytes that takes no room (a hole).
    std::filesystem::path write_size(std::string_view relative, std::uint64_t size) const {
        const auto path = write(relative, "");
        std::filesystem::resize_file(path, size);
        return path;
    }
    std::filesystem::path folder(std::string_view relative) const {
        const auto path = m_root / relative;
        std::filesystem::create_directories(path);
        return path;
    }
    // A symbolic link at `relative` whose text is `target` (relative to the link or absolute).
    std::filesystem::path link(std::string_view relative,
                               const std::filesystem::path& target) const {
        const auto path = m_root / relative;
        std::filesystem::create_directories(path.parent_path());
        std::filesystem::create_symlink(target, path);
        return path;
    }
    // The last-write time, seconds and nanoseconds since 1970 (the link itself for a link).
    void set_time(std::string_view relative, std::int64_t seconds, long nanoseconds = 0) const {
        const timespec times[2] = {{static_cast<time_t>(seconds), nanoseconds},
                                   {static_cast<time_t>(seconds), nanoseconds}};
        if (::utimensat(AT_FDCWD, (m_root / relative).c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
            throw std::runtime_error("utimensat failed");
        }
    }
    std::string read(std::string_view relative) const { return read_path(m_root / relative); }
    bool exists(std::string_view relative) const {
        std::error_code ignored;
        return std::filesystem::symlink_status(m_root / relative, ignored).type() !=
               std::filesystem::file_type::not_found;
    }

    static std::string read_path(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Every item below the root (links not followed): its kind, size, time and, for a file, its
    // content; two snapshots are equal when nothing was written, created or removed.
    std::map<std::string, std::string> snapshot() const { return snapshot_of(m_root); }

    static std::map<std::string, std::string> snapshot_of(const std::filesystem::path& root) {
        std::map<std::string, std::string> items;
        std::error_code ignored;
        for (auto it = std::filesystem::recursive_directory_iterator(root, ignored);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
            struct stat info {};
            ::lstat(it->path().c_str(), &info);
            std::string description =
                std::to_string(info.st_mode) + " " + std::to_string(info.st_size) + " " +
                std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec);
            if (S_ISREG(info.st_mode)) {
                description += " " + read_path(it->path());
            } else if (S_ISLNK(info.st_mode)) {
                description += " -> " + std::filesystem::read_symlink(it->path(), ignored).native();
            }
            items[std::filesystem::relative(it->path(), root).native()] = description;
        }
        return items;
    }

  private:
    std::filesystem::path m_root;
};

// A chain of folders, each inside the one before, made through handles so that it may reach past
// the longest path the system takes in one call (PATH_MAX). The deepest folder stays open, and
// what a test puts in it goes through that handle.
class NestedFolders {
  public:
    // `depth` folders named `name` below `parent`.
    NestedFolders(const std::filesystem::path& parent, int depth, std::string_view name = "d")
        : NestedFolders(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), depth, name) {}
    ~NestedFolders() { ::close(m_fd); }
    NestedFolders(const NestedFolders&) = delete;
    NestedFolders& operator=(const NestedFolders&) = delete;

    // The deepest folder relative to the parent: "d/d/.../d".
    const std::filesystem::path& chain() const { return m_chain; }

    // `depth` more folders named `name` in the deepest one.
    NestedFolders below(int depth, std::string_view name = "d") const {
        return NestedFolders(::openat(m_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC), depth, name);
    }
    // Appends `content` to the file `file` in the deepest folder, made when missing.
    void write(std::string_view file, std::string_view content = {}) const {
        const int fd = ::openat(m_fd, std::string(file).c_str(),
                                O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        const bool written =
            fd >= 0 && ::write(fd, content.data(), content.size()) == ssize_t(content.size());
        if (fd >= 0) {
            ::close(fd);
        }
        if (!written) {
            throw std::runtime_error("cannot write in the nested folders");
        }
    }

  private:
    // Takes `fd`, the folder the chain begins in.
    NestedFolders(int fd, int depth, std::string_view name) : m_fd(fd) {
        const std::string own(name);
        for (int i = 0; i < depth && m_fd >= 0; ++i) {
            const int next =
                ::mkdirat(m_fd, own.c_str(), 0755) == 0
                    ? ::openat(m_fd, own.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                    : -1;
            ::close(m_fd);
            m_fd = next;
            m_chain /= own;
        }
        if (m_fd < 0) {
            throw std::runtime_error("cannot make the nested folders");
        }
    }

    int m_fd = -1;
    std::filesystem::path m_chain;
};

}  // namespace vorn::testing
