#pragma once

#include "platform/webshell/app_context.h"

namespace vorn::config {

// The 32 x 32 window icon: a near-black rounded square with a light "V" on a near-white margin.
webshell::Icon default_window_icon();

}  // namespace vorn::config
