#pragma once
// The page-to-shell bridge: page calls arrive as POST requests on the shell's URI scheme.

#include "platform/webshell/shell_gtk.h"

namespace vorn::webshell::gtk {

// Registers the scheme on `context` as secure and CORS-enabled, served by `shell`.
void register_bridge(Shell& shell, WebKitWebContext* context);

// Serves the requests that arrived before the shell was ready.
void release_held_requests(Shell& shell);

}  // namespace vorn::webshell::gtk
