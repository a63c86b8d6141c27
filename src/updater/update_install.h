#pragma once
// desktop_install_update: downloads, verifies and installs the version the page expects.

#include <functional>
#include <string>

#include "base/result.h"
#include "platform/webshell/app_handle.h"

namespace vorn::updater {

using InstallAnswer = std::function<void(Result<void>)>;

// Builds a new updater, checks again, and installs only when the offered version text is byte
// for byte `expected_version`, sending the progress events meanwhile. A successful installation
// restarts the program in place and never answers; every failure answers once with its text, on
// a worker of the async runtime (the network waits on the pool for blocking work).
void desktop_install_update(webshell::AppHandle app, std::string expected_version,
                            InstallAnswer answer);

}  // namespace vorn::updater
