#pragma once
// The per-user folders of the operating system.

#include <filesystem>

#include "base/result.h"

namespace vorn::system {

// Where applications keep their per-user configuration: $XDG_CONFIG_HOME when it names an
// absolute folder (a relative one is invalid and ignored), else $HOME/.config. Fails when
// neither names an absolute folder.
Result<std::filesystem::path> user_config_root();

}  // namespace vorn::system
