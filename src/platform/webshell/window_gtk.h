#pragma once
// One shell window: a GTK window holding one WebKit web view.

#include <memory>
#include <string>

#include "base/result.h"
#include "platform/webshell/shell_gtk.h"
#include "platform/webshell/shell_window.h"

namespace vorn::webshell::gtk {

class GtkShellWindow final : public ShellWindow {
  public:
    // Creates the window from its settings, adds the page scripts and starts loading its address.
    static Result<std::shared_ptr<GtkShellWindow>> create(Shell& shell, const WindowConfig& config);
    ~GtkShellWindow() override;

    WebKitWebView* web_view() const { return m_view; }
    GtkWindow* gtk_window() const { return m_window; }

    const std::string& label() const override { return m_label; }
    const std::string& webview_label() const override { return m_label; }
    std::string title() const override;
    PhysicalSize inner_size() const override;
    PhysicalSize outer_size() const override;
    PhysicalPosition inner_position() const override;
    PhysicalPosition outer_position() const override;
    double scale_factor() const override;
    bool is_maximized() const override;
    bool is_minimized() const override;
    bool is_focused() const override;
    bool is_visible() const override;
    bool is_resizable() const override;
    std::string url() const override;

  private:
    GtkShellWindow(Shell& shell, std::string label) : m_shell(shell), m_label(std::move(label)) {}

    static void on_destroy(GtkWidget* widget, gpointer self);
    static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer self);
    static GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer self);
    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
    static gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent event, gchar* failing_uri,
                                   GError* error, gpointer self);
    static void on_resource_load_started(WebKitWebView* view, WebKitWebResource* resource,
                                         WebKitURIRequest* request, gpointer self);
    static void on_main_resource_sent_request(WebKitWebResource* resource,
                                              WebKitURIRequest* request,
                                              WebKitURIResponse* redirected_response,
                                              gpointer self);

    // Asks every plugin's navigation hook about `uri`; false when one refuses.
    bool navigation_allowed(const char* uri) const;
    // Stops the main frame's load when a hook refuses its address.
    void guard_navigation(WebKitURIRequest* request);

    Shell& m_shell;
    std::string m_label;
    GtkWindow* m_window = nullptr;
    WebKitWebView* m_view = nullptr;
    bool m_refused_load = false;  // a hook refused the main frame's current load
};

}  // namespace vorn::webshell::gtk
