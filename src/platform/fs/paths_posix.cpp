#include <cerrno>
#include <climits>
#include <system_error>

#include "base/text/utf8.h"
#include "platform/fs/paths.h"
#include "platform/system/os_error.h"

namespace vorn::fs {

Result<std::filesystem::path> canonicalize_path(const std::filesystem::path& path) {
    // The system takes a C string: a NUL byte would cut the path short and name another one.
    if (path.native().find('\0') != std::string::npos) {
        return fail(system::os_error_text(EINVAL));
    }
    // The system's calls take no path of PATH_MAX bytes or more, though the library would
    // resolve one component at a time.
    if (path.native().size() >= PATH_MAX) {
        return fail(system::os_error_text(ENAMETOOLONG));
    }
    std::error_code error;
    std::filesystem::path canonical = std::filesystem::canonical(path, error);
    if (error) {
        return fail(system::os_error_text(error.value()));
    }
    return canonical;
}

std::string os_string_lossy(const std::filesystem::path& path) {
    return text::utf8_lossy(path.native());
}

}  // namespace vorn::fs
