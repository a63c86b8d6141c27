#include "platform/webshell/window_gtk.h"

#include <cmath>

#include "base/url/url.h"

namespace vorn::webshell::gtk {
namespace {

GdkPixbuf* icon_pixbuf(const Icon& icon) {
    if (icon.width <= 0 || icon.height <= 0 ||
        icon.rgba.size() !=
            static_cast<std::size_t>(icon.width) * static_cast<std::size_t>(icon.height) * 4) {
        return nullptr;
    }
    GBytes* pixels = g_bytes_new(icon.rgba.data(), icon.rgba.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                                  icon.height, icon.width * 4);
    g_bytes_unref(pixels);
    return pixbuf;
}

void add_page_script(WebKitUserContentManager* content, std::string_view source) {
    const std::string text(source);  // WebKit wants a terminated string
    WebKitUserScript* script =
        webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
}

std::int64_t physical(int logical, int scale) {
    return static_cast<std::int64_t>(logical) * scale;
}

// Files and links dragged onto the view from elsewhere are the shell's: WebKit would open a
// dropped URI list in place of the page. A drag that starts in the view itself stays WebKit's,
// which never loads it but drops it into the page's fields. WebKit answers the view's drag
// signals in handlers connected after the ordinary ones, so these see every drag first; a
// handled drag-motion or drag-drop ends the emission, and WebKit takes no part in that drag
// (no data asked for, no events to the page). The drop is refused, so that the source (a file
// manager's move) does nothing either.
bool shell_takes_drag(GtkWidget* view, GdkDragContext* context) {
    static const GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
    return gtk_drag_get_source_widget(context) != view &&
           g_list_find(gdk_drag_context_list_targets(context), uri_list) != nullptr;
}

gboolean on_drag_motion(GtkWidget* view, GdkDragContext* context, gint /*x*/, gint /*y*/,
                        guint time, gpointer /*unused*/) {
    if (!shell_takes_drag(view, context)) {
        return FALSE;
    }
    gdk_drag_status(context, static_cast<GdkDragAction>(0), time);
    return TRUE;
}

gboolean on_drag_drop(GtkWidget* view, GdkDragContext* context, gint /*x*/, gint /*y*/, guint time,
                      gpointer /*unused*/) {
    if (!shell_takes_drag(view, context)) {
        return FALSE;
    }
    gtk_drag_finish(context, FALSE, FALSE, time);
    return TRUE;
}

}  // namespace

Result<std::shared_ptr<GtkShellWindow>> GtkShellWindow::create(Shell& shell,
                                                               const WindowConfig& config) {
    for (const auto& existing : shell.windows) {
        if (existing->label() == config.label) {
            return fail("a window labelled `" + config.label + "` exists already");
        }
    }
    const auto address = url::parse_url(config.url);
    if (!address || (address->scheme() != "http" && address->scheme() != "https")) {
        return fail("window `" + config.label + "`: `" + config.url +
                    "` is not an http(s) address");
    }
    WebKitWebContext* context = web_context_for(shell, config.incognito);
    if (context == nullptr) {
        return fail("window `" + config.label + "`: the web view's data folder cannot be set up");
    }
    std::shared_ptr<GtkShellWindow> window(new GtkShellWindow(shell, config.label));

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    if (shell.context.config.global_page_interface) {
        for (const std::string_view script : shell.context.page_scripts) {
            add_page_script(content, script);
        }
    }
    for (const Plugin& plugin : shell.builder.plugins) {
        for (const std::string& script : plugin.page_scripts) {
            add_page_script(content, script);
        }
    }
    WebKitSettings* settings = webkit_settings_new();
    if (!config.user_agent.empty()) {
        webkit_settings_set_user_agent(settings, config.user_agent.c_str());
    }
    window->m_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                                  "user-content-manager", content, "settings",
                                                  settings, nullptr));
    g_object_unref(content);
    g_object_unref(settings);

    window->m_window = GTK_WINDOW(gtk_application_window_new(shell.application));
    GtkWindow* gtk_window = window->m_window;
    gtk_window_set_title(gtk_window, config.title.c_str());
    gtk_window_set_default_size(gtk_window, config.width, config.height);
    if (config.min_width > 0 || config.min_height > 0) {
        GdkGeometry limits{};
        limits.min_width = config.min_width;
        limits.min_height = config.min_height;
        gtk_window_set_geometry_hints(gtk_window, nullptr, &limits, GDK_HINT_MIN_SIZE);
    }
    if (config.center) {
        gtk_window_set_position(gtk_window, GTK_WIN_POS_CENTER);
    }
    gtk_window_set_resizable(gtk_window, config.resizable);
    gtk_window_set_decorated(gtk_window, config.decorations);
    gtk_window_set_keep_above(gtk_window, config.always_on_top);
    gtk_window_set_focus_on_map(gtk_window, config.focus);
    if (GdkPixbuf* icon = icon_pixbuf(shell.context.default_window_icon)) {
        gtk_window_set_icon(gtk_window, icon);
        g_object_unref(icon);
    }
    if (config.maximized) {
        gtk_window_maximize(gtk_window);
    }
    if (config.fullscreen) {
        gtk_window_fullscreen(gtk_window);
    }

    GtkShellWindow* self = window.get();
    g_signal_connect(gtk_window, "destroy", G_CALLBACK(on_destroy), self);
    g_signal_connect(window->m_view, "decide-policy", G_CALLBACK(on_decide_policy), self);
    g_signal_connect(window->m_view, "create", G_CALLBACK(on_create), self);
    g_signal_connect(window->m_view, "load-changed", G_CALLBACK(on_load_changed), self);
    g_signal_connect(window->m_view, "load-failed", G_CALLBACK(on_load_failed), self);
    g_signal_connect(window->m_view, "resource-load-started", G_CALLBACK(on_resource_load_started),
                     self);
    g_signal_connect(window->m_view, "drag-motion", G_CALLBACK(on_drag_motion), nullptr);
    g_signal_connect(window->m_view, "drag-drop", G_CALLBACK(on_drag_drop), nullptr);

    gtk_container_add(GTK_CONTAINER(gtk_window), GTK_WIDGET(window->m_view));
    // The page's request goes out before the window is mapped, which then happens meanwhile.
    webkit_web_view_load_uri(window->m_view, address->href().c_str());
    gtk_widget_show(GTK_WIDGET(window->m_view));
    if (config.visible) {
        gtk_widget_show(GTK_WIDGET(gtk_window));
    }
    return window;
}

GtkShellWindow::~GtkShellWindow() {
    if (m_window != nullptr) {
        g_signal_handlers_disconnect_by_data(m_window, this);
        g_signal_handlers_disconnect_by_data(m_view, this);
    }
}

void GtkShellWindow::on_destroy(GtkWidget* /*widget*/, gpointer self) {
    auto* window = static_cast<GtkShellWindow*>(self);
    window->m_window = nullptr;
    window->m_view = nullptr;
    window->m_shell.core->listeners.forget_webview(window->m_label);
    // The main window's end is the application's end.
    const bool main = window->m_label == MAIN_WINDOW_LABEL;
    bool any_left = false;
    for (const auto& other : window->m_shell.windows) {
        any_left = any_left || other->m_window != nullptr;
    }
    if (main || !any_left) {
        g_application_quit(G_APPLICATION(window->m_shell.application));
    }
}

gboolean GtkShellWindow::on_decide_policy(WebKitWebView* /*view*/, WebKitPolicyDecision* decision,
                                          WebKitPolicyDecisionType type, gpointer /*self*/) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    return FALSE;
}

GtkWidget* GtkShellWindow::on_create(WebKitWebView* /*view*/, WebKitNavigationAction* /*action*/,
                                     gpointer /*self*/) {
    return nullptr;
}

void GtkShellWindow::on_load_changed(WebKitWebView* /*view*/, WebKitLoadEvent event,
                                     gpointer self) {
    auto* window = static_cast<GtkShellWindow*>(self);
    if (event == WEBKIT_LOAD_COMMITTED) {
        window->m_shell.core->listeners.forget_webview(window->m_label);
    } else if (event == WEBKIT_LOAD_FINISHED) {
        window->m_refused_load = false;
    }
}

// A refused load may fail on its own before the stop takes effect (a host that does not
// resolve fails at once). WebKit would then show its error page in place of the current page;
// the window stays on its page instead.
gboolean GtkShellWindow::on_load_failed(WebKitWebView* /*view*/, WebKitLoadEvent /*event*/,
                                        gchar* /*failing_uri*/, GError* /*error*/, gpointer self) {
    auto* window = static_cast<GtkShellWindow*>(self);
    const bool refused = window->m_refused_load;
    window->m_refused_load = false;
    return refused ? TRUE : FALSE;
}

// A navigation action in WebKitGTK does not tell the main frame from an iframe (its frame name
// is only a link's target), and load-changed does not give the new address of a page-initiated
// load. The main resource does both: it starts only for the main frame's navigations, with the
// address (and later each redirect's). Its request may already be on its way by then: only the
// web process sees a request before it is sent.
void GtkShellWindow::on_resource_load_started(WebKitWebView* view, WebKitWebResource* resource,
                                              WebKitURIRequest* request, gpointer self) {
    if (resource != webkit_web_view_get_main_resource(view)) {
        return;
    }
    auto* window = static_cast<GtkShellWindow*>(self);
    g_signal_connect(resource, "sent-request", G_CALLBACK(on_main_resource_sent_request), self);
    window->guard_navigation(request);
}

void GtkShellWindow::on_main_resource_sent_request(WebKitWebResource* /*resource*/,
                                                   WebKitURIRequest* request,
                                                   WebKitURIResponse* redirected_response,
                                                   gpointer self) {
    if (redirected_response != nullptr) {
        static_cast<GtkShellWindow*>(self)->guard_navigation(request);
    }
}

void GtkShellWindow::guard_navigation(WebKitURIRequest* request) {
    if (m_view != nullptr && !navigation_allowed(webkit_uri_request_get_uri(request))) {
        m_refused_load = true;
        webkit_web_view_stop_loading(m_view);
    }
}

bool GtkShellWindow::navigation_allowed(const char* uri) const {
    if (uri == nullptr) {
        return true;
    }
    const auto target = url::parse_url(uri);
    if (!target) {
        return true;
    }
    const PageRef page{m_label, m_label, m_shell.app};
    for (const Plugin& plugin : m_shell.builder.plugins) {
        if (!plugin.navigation_hook) {
            continue;
        }
        try {
            if (!plugin.navigation_hook(page, *target)) {
                return false;
            }
        } catch (...) {
            return false;  // a hook that cannot answer does not let the navigation through
        }
    }
    return true;
}

std::string GtkShellWindow::title() const {
    const char* text = m_window != nullptr ? gtk_window_get_title(m_window) : nullptr;
    return text != nullptr ? text : "";
}

PhysicalSize GtkShellWindow::inner_size() const {
    if (m_window == nullptr) {
        return {};
    }
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(m_window));
    GtkWidget* view = GTK_WIDGET(m_view);
    if (gtk_widget_get_realized(view)) {
        return {physical(gtk_widget_get_allocated_width(view), scale),
                physical(gtk_widget_get_allocated_height(view), scale)};
    }
    int width = 0;
    int height = 0;
    gtk_window_get_size(m_window, &width, &height);
    return {physical(width, scale), physical(height, scale)};
}

PhysicalSize GtkShellWindow::outer_size() const {
    if (m_window == nullptr) {
        return {};
    }
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(m_window));
    if (surface == nullptr) {
        return inner_size();
    }
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(m_window));
    GdkRectangle frame{};
    gdk_window_get_frame_extents(surface, &frame);
    return {physical(frame.width, scale), physical(frame.height, scale)};
}

PhysicalPosition GtkShellWindow::inner_position() const {
    if (m_window == nullptr) {
        return {};
    }
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(m_view));
    if (surface == nullptr) {
        return outer_position();
    }
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(m_window));
    int x = 0;
    int y = 0;
    gdk_window_get_origin(surface, &x, &y);
    return {physical(x, scale), physical(y, scale)};
}

PhysicalPosition GtkShellWindow::outer_position() const {
    if (m_window == nullptr) {
        return {};
    }
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(m_window));
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(m_window));
    if (surface == nullptr) {
        int x = 0;
        int y = 0;
        gtk_window_get_position(m_window, &x, &y);
        return {physical(x, scale), physical(y, scale)};
    }
    GdkRectangle frame{};
    gdk_window_get_frame_extents(surface, &frame);
    return {physical(frame.x, scale), physical(frame.y, scale)};
}

double GtkShellWindow::scale_factor() const {
    return m_window != nullptr ? gtk_widget_get_scale_factor(GTK_WIDGET(m_window)) : 1.0;
}

bool GtkShellWindow::is_maximized() const {
    return m_window != nullptr && gtk_window_is_maximized(m_window);
}

bool GtkShellWindow::is_minimized() const {
    if (m_window == nullptr) {
        return false;
    }
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(m_window));
    return surface != nullptr && (gdk_window_get_state(surface) & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

bool GtkShellWindow::is_focused() const {
    return m_window != nullptr && gtk_window_is_active(m_window);
}

bool GtkShellWindow::is_visible() const {
    return m_window != nullptr && gtk_widget_get_visible(GTK_WIDGET(m_window));
}

bool GtkShellWindow::is_resizable() const {
    return m_window != nullptr && gtk_window_get_resizable(m_window);
}

std::string GtkShellWindow::url() const {
    const char* uri = m_view != nullptr ? webkit_web_view_get_uri(m_view) : nullptr;
    return uri != nullptr ? uri : "";
}

}  // namespace vorn::webshell::gtk
