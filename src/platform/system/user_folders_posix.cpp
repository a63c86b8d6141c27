/*
 * Picks the per-user configuration root from the environment: XDG_CONFIG_HOME first, then HOME
 * joined with .config.
 */
#include <cstdlib>

#include "platform/system/user_folders.h"

namespace vorn::system {

Result<std::filesystem::path> user_config_root() {
    // An unset, empty or relative value falls through to the next choice; XDG_CONFIG_HOME=conf
    // with HOME=/home/u gives /home/u/.config.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg != '\0') {
        const std::filesystem::path root(xdg);
        if (root.is_absolute()) {
            return root;
        }
    }
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        const std::filesystem::path root(home);
        if (root.is_absolute()) {
            return root / ".config";
        }
    }
    return fail(
        "the configuration folder is unknown: neither XDG_CONFIG_HOME nor HOME names an absolute "
        "folder");
}

}  // namespace vorn::system
