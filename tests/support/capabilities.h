#pragma once
// Folders of mode 000 as an ordinary user meets them, also in tests that run as root: root reads
// any folder through CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH, which this drops from the calling
// thread's effective set (threads it starts afterwards inherit that) until it is destroyed.

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>

namespace vorn::testing {

class WithoutFolderOverride {
  public:
    WithoutFolderOverride() {
        if (::syscall(SYS_capget, &m_header, m_saved) != 0) {
            return;
        }
        __user_cap_data_struct reduced[2] = {m_saved[0], m_saved[1]};
        for (const int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
            reduced[capability / 32].effective &= ~(1u << (capability % 32));
        }
        m_dropped = ::syscall(SYS_capset, &m_header, reduced) == 0;
    }
    ~WithoutFolderOverride() {
        if (m_dropped) {
            ::syscall(SYS_capset, &m_header, m_saved);
        }
    }
    WithoutFolderOverride(const WithoutFolderOverride&) = delete;
    WithoutFolderOverride& operator=(const WithoutFolderOverride&) = delete;

    // Whether this thread now fails to open `folder` (a folder of mode 000) as another user would.
    static bool cannot_open(const std::filesystem::path& folder) {
        const int probe = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (probe >= 0) {
            ::close(probe);
        }
        return probe < 0;
    }

  private:
    __user_cap_header_struct m_header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct m_saved[2] = {};
    bool m_dropped = false;
};

}  // namespace vorn::testing
