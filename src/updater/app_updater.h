#pragma once
// The update facility of the running application, as the shell's updater plugin makes it.

#include "base/result.h"
#include "platform/webshell/app_handle.h"
#include "updater/updater.h"

namespace vorn::updater {

// A new updater from the configuration's "updater" plugin settings, the version of the package
// description, this build's platform and the running executable. The error is the facility's
// text.
Result<Updater> build_updater(const webshell::AppHandle& app);

}  // namespace vorn::updater
