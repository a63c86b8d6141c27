#include <unistd.h>

#include <cerrno>

#include "platform/fs/unique_fd.h"

namespace vorn::fs {

void UniqueFd::reset(int fd) noexcept {
    const int old = std::exchange(m_fd, fd < 0 ? -1 : fd);
    if (old >= 0 && old != m_fd) {
        const int saved = errno;
        ::close(old);  // on Linux the descriptor is gone even when close reports an error
        errno = saved;
    }
}

}  // namespace vorn::fs
