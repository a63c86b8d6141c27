#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "platform/fs/beneath_linux.h"
#include "platform/fs/files_linux.h"
#include "platform/fs/walk.h"
#include "platform/system/os_error.h"

namespace vorn::fs {

Result<FileStatus> WalkEntry::status() const {
    struct stat info {};
    const int done = m_is_root ? ::fstat(m_folder_fd, &info)
                               : ::fstatat(m_folder_fd, name().data(), &info, AT_SYMLINK_NOFOLLOW);
    if (done != 0) {
        return fail(system::last_os_error_text());
    }
    return detail::file_status_of(info);
}

class Walker {
  public:
    Walker(const WalkSettings& settings, const std::function<void(const Result<WalkEntry>&)>& visit)
        : m_settings(settings),
          m_max_open(std::max<std::size_t>(settings.max_open, 3)),
          m_visit(visit) {}

    void run(const std::filesystem::path& root);

  private:
    // One folder being walked: all its names, read when it was opened.
    struct Frame {
        UniqueFd fd;  // empty while closed to stay within the handle limit
        std::string names;
        std::vector<std::pair<std::size_t, unsigned char>> entries;  // name offset, d_type
        std::size_t next = 0;
        std::size_t path_length = 0;
        std::size_t depth = 0;
    };

    void report_error(int error) { m_visit(fail(system::os_error_text(error))); }
    bool read_names(Frame& frame);
    void close_frame(Frame& frame);
    // Closes the oldest handles (never the root's, nor the last frame's) until `needed` more fit.
    void make_room(std::size_t needed);
    bool reopen(Frame& frame);
    void descend(std::string_view name, std::size_t depth);
    void visit(std::size_t depth, FileStatus::Kind kind, int folder_fd, std::size_t name_offset,
               bool is_root);

    const WalkSettings& m_settings;
    const std::size_t m_max_open;
    const std::function<void(const Result<WalkEntry>&)>& m_visit;
    // A frame that is left keeps its buffers for the next one, so that a walk of many folders
    // does not allocate for each.
    Frame spare_frame();
    void keep_spare(Frame&& frame);

    std::vector<Frame> m_frames;
    std::vector<Frame> m_spares;
    std::string m_path;
    std::size_t m_relative_offset = 0;
    std::size_t m_open = 0;
    std::vector<char> m_buffer = std::vector<char>(64 * 1024);
};

bool Walker::read_names(Frame& frame) {
    for (;;) {
        const ssize_t n = ::getdents64(frame.fd.get(), m_buffer.data(), m_buffer.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            report_error(errno);
            return false;
        }
        if (n == 0) {
            return true;
        }
        for (ssize_t pos = 0; pos < n;) {
            const auto* entry = reinterpret_cast<const dirent64*>(m_buffer.data() + pos);
            pos += entry->d_reclen;
            const std::string_view name(entry->d_name);
            if (name == "." || name == "..") {
                continue;
            }
            frame.entries.emplace_back(frame.names.size(), entry->d_type);
            frame.names.append(name).push_back('\0');
        }
    }
}

void Walker::close_frame(Frame& frame) {
    if (frame.fd) {
        frame.fd.reset();
        --m_open;
    }
}

Walker::Frame Walker::spare_frame() {
    if (m_spares.empty()) {
        return Frame();
    }
    Frame frame(std::move(m_spares.back()));
    m_spares.pop_back();
    return frame;
}

void Walker::keep_spare(Frame&& frame) {
    close_frame(frame);
    frame.names.clear();
    frame.entries.clear();
    frame.next = 0;
    m_spares.push_back(std::move(frame));
}

void Walker::make_room(std::size_t needed) {
    for (std::size_t i = 1; i + 1 < m_frames.size() && m_open + needed > m_max_open; ++i) {
        close_frame(m_frames[i]);
    }
}

bool Walker::reopen(Frame& frame) {
    make_room(2);  // the portable road holds two handles for a moment
    const std::string_view relative(m_path.data() + m_relative_offset,
                                    frame.path_length - m_relative_offset);
    frame.fd = detail::open_beneath(m_frames.front().fd.get(), relative, O_RDONLY | O_DIRECTORY);
    if (!frame.fd) {
        report_error(errno);
        return false;
    }
    ++m_open;
    return true;
}

void Walker::visit(std::size_t depth, FileStatus::Kind kind, int folder_fd, std::size_t name_offset,
                   bool is_root) {
    if (depth < m_settings.min_depth) {
        return;
    }
    WalkEntry entry;
    entry.m_path = m_path;
    entry.m_relative_offset = is_root ? m_path.size() : m_relative_offset;
    entry.m_name_offset = name_offset;
    entry.m_depth = depth;
    entry.m_kind = kind;
    entry.m_folder_fd = folder_fd;
    entry.m_is_root = is_root;
    m_visit(entry);
}

void Walker::descend(std::string_view name, std::size_t depth) {
    make_room(1);
    Frame frame = spare_frame();
    frame.fd = UniqueFd(::openat(m_frames.back().fd.get(), name.data(),
                                 O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!frame.fd) {
        report_error(errno);
        keep_spare(std::move(frame));
        return;
    }
    ++m_open;
    frame.path_length = m_path.size();
    frame.depth = depth;
    if (!read_names(frame)) {
        keep_spare(std::move(frame));
        return;
    }
    m_frames.push_back(std::move(frame));
}

void Walker::run(const std::filesystem::path& root) {
    m_path = root.native();
    const bool ends_in_separator = !m_path.empty() && m_path.back() == '/';
    m_relative_offset = m_path.size() + (ends_in_separator ? 0 : 1);

    Frame top;
    top.fd = UniqueFd(::open(m_path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!top.fd) {
        report_error(errno);
        return;
    }
    m_open = 1;
    const std::size_t last_separator = m_path.find_last_of('/', m_path.size() - 1);
    visit(0, FileStatus::Kind::Directory, top.fd.get(),
          last_separator == std::string::npos || ends_in_separator ? m_path.size()
                                                                   : last_separator + 1,
          true);
    if (m_settings.max_depth == 0 || !read_names(top)) {
        return;
    }
    top.path_length = m_path.size();
    m_frames.push_back(std::move(top));

    while (!m_frames.empty()) {
        Frame& folder = m_frames.back();
        if (folder.next == folder.entries.size()) {
            keep_spare(std::move(folder));
            m_frames.pop_back();
            continue;
        }
        if (!folder.fd && !reopen(folder)) {
            folder.next = folder.entries.size();
            continue;
        }
        const auto [offset, type] = folder.entries[folder.next++];
        const std::string_view name(folder.names.data() + offset);
        const std::size_t depth = folder.depth + 1;
        m_path.resize(folder.path_length);
        if (m_path.empty() || m_path.back() != '/') {
            m_path.push_back('/');
        }
        const std::size_t name_offset = m_path.size();
        m_path.append(name);

        FileStatus::Kind kind = FileStatus::Kind::Other;
        switch (type) {
            case DT_REG:
                kind = FileStatus::Kind::RegularFile;
                break;
            case DT_DIR:
                kind = FileStatus::Kind::Directory;
                break;
            case DT_LNK:
                kind = FileStatus::Kind::Symlink;
                break;
            case DT_UNKNOWN: {
                struct stat info {};
                if (::fstatat(folder.fd.get(), m_path.c_str() + name_offset, &info,
                              AT_SYMLINK_NOFOLLOW) != 0) {
                    report_error(errno);
                    continue;
                }
                kind = detail::file_status_of(info).kind;
                break;
            }
            default:
                break;
        }
        visit(depth, kind, folder.fd.get(), name_offset, false);
        if (kind == FileStatus::Kind::Directory && depth < m_settings.max_depth) {
            descend(std::string_view(m_path).substr(name_offset), depth);
        }
    }
}

void walk_folder(const std::filesystem::path& root, const WalkSettings& settings,
                 const std::function<void(const Result<WalkEntry>&)>& visit) {
    Walker walker(settings, visit);
    walker.run(root);
}

}  // namespace vorn::fs
