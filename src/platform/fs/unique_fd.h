#pragma once
// An owned file descriptor: closed exactly once, when its owner drops or replaces it.

#include <utility>

namespace vorn::fs {

class UniqueFd {
  public:
    UniqueFd() = default;
    // Takes `fd`; a negative one is no descriptor.
    explicit UniqueFd(int fd) noexcept : m_fd(fd < 0 ? -1 : fd) {}
    UniqueFd(UniqueFd&& other) noexcept : m_fd(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    // The descriptor, still owned here; -1 for none.
    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }

    // Gives the descriptor up without closing it.
    int release() noexcept { return std::exchange(m_fd, -1); }

    // Closes the descriptor held (errno stays as it was, so that an error being reported is not
    // lost) and takes `fd` instead.
    void reset(int fd = -1) noexcept;

  private:
    int m_fd = -1;
};

}  // namespace vorn::fs
