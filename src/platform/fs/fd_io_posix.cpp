/*
 * Implements the descriptor helpers with plain POSIX calls: each loop resumes a call interrupted
 * with EINTR, turns any other failure into the system's text and moves at most 1 GiB per call.
 * read_all builds on read_fully, sizing its buffer from fstat and growing it only while the limit
 * allows.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/fs/fd_io.h"
#include "platform/system/os_error.h"

namespace vorn::fs {
namespace {

// One write or read moves at most this much: Linux moves no more than about 2 GiB per call.
constexpr std::size_t MAX_TRANSFER = std::size_t{1} << 30;

}  // namespace

Result<std::string> plain_name(std::string_view name) {
    if (name.empty() || name == "." || name == ".." ||
        name.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) {
        return fail(system::os_error_text(EINVAL));
    }
    return std::string(name);
}

UniqueFd create_new_file(int folder_fd, const std::string& name, unsigned mode) {
    // O_EXCL with O_CREAT fails with EEXIST on any existing entry, a dangling link included, so
    // nothing is opened through it.
    return UniqueFd(::openat(folder_fd, name.c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                             static_cast<mode_t>(mode)));
}

Result<std::size_t> read_fully(int fd, std::span<std::uint8_t> buffer) {
    std::size_t filled = 0;
    while (filled < buffer.size()) {
        const ssize_t n =
            ::read(fd, buffer.data() + filled, std::min(buffer.size() - filled, MAX_TRANSFER));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail(system::last_os_error_text());
        }
        if (n == 0) {
            break;
        }
        filled += static_cast<std::size_t>(n);
    }
    return filled;
}

Result<std::vector<std::uint8_t>> read_all(int fd, std::size_t limit) {
    std::size_t expected = 0;
    // The size is taken only as a hint below the limit; an empty, unsized or too large file starts
    // from a one-byte buffer.
    if (struct stat info{}; ::fstat(fd, &info) == 0 && info.st_size > 0 &&
                            static_cast<std::uint64_t>(info.st_size) < limit) {
        expected = static_cast<std::size_t>(info.st_size);
    }
    // One byte past the expected size, so that the end is seen without growing.
    std::vector<std::uint8_t> out(std::min(limit, expected + 1));
    std::size_t filled = 0;
    for (;;) {
        const std::size_t got = VORN_TRY(read_fully(fd, std::span(out).subspan(filled)));
        filled += got;
        // With limit 5 and a 10-byte file: the buffer starts at 1 byte, is full, grows to min(5,
        // 65536) = 5, fills, and stops with 5 bytes, so the caller sees the limit reached.
        if (filled < out.size() || out.size() >= limit) {
            break;  // the end, or all that is accepted
        }
        out.resize(std::min(limit, std::max<std::size_t>(out.size() * 2, 64 * 1024)));
    }
    out.resize(filled);
    return out;
}

Result<void> write_all(int fd, std::span<const std::uint8_t> data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), std::min(data.size(), MAX_TRANSFER));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail(system::last_os_error_text());
        }
        data = data.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

Result<void> flush_to_storage(int fd) {
    while (::fsync(fd) != 0) {
        if (errno != EINTR) {
            return fail(system::last_os_error_text());
        }
    }
    return {};
}

Result<void> close_written(UniqueFd fd) {
    // release() hands the descriptor over, so the UniqueFd does not close it a second time.
    if (::close(fd.release()) != 0 && errno != EINTR) {
        return fail(system::last_os_error_text());
    }
    return {};
}

}  // namespace vorn::fs
