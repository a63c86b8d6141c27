#pragma once
// The running GTK shell: what run_shell, the windows and the bridge share. UI thread only,
// except post_to_ui_thread.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <vector>

#include "platform/webshell/app_context.h"
#include "platform/webshell/app_core.h"
#include "platform/webshell/builder.h"

namespace vorn::webshell::gtk {

class GtkShellWindow;

struct Shell {
    ShellBuilder builder;
    AppContext context;
    std::shared_ptr<detail::AppCore> core;
    AppHandle app;
    GtkApplication* application = nullptr;
    // One context for persistent web data, one for incognito windows; made when first needed.
    WebKitWebContext* persistent_context = nullptr;
    WebKitWebContext* ephemeral_context = nullptr;
    std::vector<std::shared_ptr<GtkShellWindow>> windows;
    // Page commands wait until the setup hook has run.
    bool ready = false;
    std::vector<WebKitURISchemeRequest*> held_requests;
};

bool on_ui_thread();
// Runs `task` on the UI thread: at once when already there, else from the main loop.
void post_to_ui_thread(std::function<void()> task);

// The web context for persistent (or, for incognito windows, ephemeral) web data, with the
// bridge registered; made on first use. Null when it cannot be made.
WebKitWebContext* web_context_for(Shell& shell, bool incognito);

// The window whose web view is `view`, or null.
GtkShellWindow* window_of_view(const Shell& shell, WebKitWebView* view);

}  // namespace vorn::webshell::gtk
