// run_shell on GTK 3 + WebKitGTK: the application, its windows, the bridge and the UI loop.

#include <glib/gstdio.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <string>

#include "base/json/byte_array.h"
#include "platform/dialogs/dialogs_gtk.h"
#include "platform/process/process.h"
#include "platform/system/memory_hint.h"
#include "platform/system/user_folders.h"
#include "platform/webshell/bridge_gtk.h"
#include "platform/webshell/builder.h"
#include "platform/webshell/page_scripts.h"
#include "platform/webshell/shell_gtk.h"
#include "platform/webshell/window_gtk.h"

namespace vorn::webshell {
namespace gtk {
namespace {

[[noreturn]] void stop(const Shell& shell, const std::string& text) {
    process::write_error_line(shell.context.config.product_name + ": " + text);
    process::exit_process(STARTUP_FAILURE_EXIT_CODE);
}

gboolean run_posted(gpointer task) {
    try {
        (*static_cast<std::function<void()>*>(task))();
    } catch (...) {
        // A posted task's failure stays with it; the loop goes on.
    }
    return G_SOURCE_REMOVE;
}

void delete_posted(gpointer task) {
    delete static_cast<std::function<void()>*>(task);
}

// The web view's own data lives beside the user's other application data, under our identifier.
std::string web_data_folder(const char* base, const Shell& shell) {
    return (std::filesystem::path(base) / shell.context.config.identifier / "webview").string();
}

// The window that dialogs are modal to: the main window while it exists.
GtkWindow* dialog_parent(const Shell& shell) {
    for (const auto& window : shell.windows) {
        if (window->label() == MAIN_WINDOW_LABEL && window->gtk_window() != nullptr) {
            return window->gtk_window();
        }
    }
    return nullptr;
}

void deliver_event(Shell& shell, const std::optional<std::string>& webview, const std::string& name,
                   const std::string& payload) {
    std::string script;
    for (const auto& window : shell.windows) {
        if (window->web_view() == nullptr) {
            continue;
        }
        if (webview && window->label() != *webview && window->webview_label() != *webview) {
            continue;
        }
        if (!shell.core->listeners.listens(window->webview_label(), name)) {
            continue;
        }
        if (script.empty()) {
            script = event_delivery_script(name, payload);
        }
        webkit_web_view_evaluate_javascript(window->web_view(), script.data(),
                                            static_cast<gssize>(script.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
    }
}

void on_activate(GApplication* /*application*/, gpointer data) {
    Shell& shell = *static_cast<Shell*>(data);
    if (!shell.windows.empty() || shell.ready) {
        return;
    }
    for (const WindowConfig& config : shell.context.config.windows) {
        if (!config.create) {
            continue;
        }
        auto window = GtkShellWindow::create(shell, config);
        if (!window) {
            stop(shell, "window `" + config.label + "` cannot be created: " + window.error());
        }
        shell.windows.push_back(*window);
        shell.core->windows.push_back(*window);
    }
    Result<void> setup;
    try {
        setup = shell.builder.setup_hook(shell.app);
    } catch (const std::exception& error) {
        setup = fail(error.what());
    } catch (...) {
        setup = fail("the setup hook ended abnormally");
    }
    if (!setup) {
        stop(shell, "setup failed: " + setup.error());
    }
    shell.ready = true;
    release_held_requests(shell);
}

// What the shell leaves in order before its process ends or is replaced: buffered output and the
// requests queued for the display. UI thread.
void clean_up() {
    std::fflush(nullptr);
    if (GdkDisplay* display = gdk_display_get_default()) {
        gdk_display_flush(display);
    }
}

// Runs `work` on the UI thread and waits for its result.
template <class T>
T on_ui_thread_and_wait(std::function<T()> work) {
    auto outcome = std::make_shared<std::promise<T>>();
    auto settled = outcome->get_future();
    post_to_ui_thread([outcome, work = std::move(work)] { outcome->set_value(work()); });
    return settled.get();
}

// Runs the executable anew in place of this process, from the UI thread so that no GTK work is
// under way; gives the reason when it cannot.
Result<void> restart() {
    return on_ui_thread_and_wait<Result<void>>([]() -> Result<void> {
        const auto executable = VORN_TRY(process::current_executable());
        const auto arguments = VORN_TRY(process::current_arguments());
        clean_up();
        return process::replace_process_image(executable, arguments);
    });
}

// The GTK shell as the application's backend.
class GtkBackend final : public ShellBackend {
  public:
    explicit GtkBackend(Shell& shell) : m_shell(shell) {}

    void deliver_event(std::optional<std::string> webview, std::string name,
                       std::string payload_json) override {
        post_to_ui_thread([shell = &m_shell, webview = std::move(webview), name = std::move(name),
                           payload = std::move(payload_json)] {
            gtk::deliver_event(*shell, webview, name, payload);
        });
    }

    std::optional<std::filesystem::path> pick_folder(std::string_view title) override {
        return dialogs::gtk::pick_folder(dialog_parent(m_shell), title);
    }

    bool confirm_yes_no(std::string_view title, std::string_view text,
                        dialogs::MessageLevel level) override {
        return dialogs::gtk::confirm_yes_no(dialog_parent(m_shell), title, text, level);
    }

    Result<void> launch_detached(const std::vector<std::string>& argv) override {
        return process::spawn_detached(argv);
    }

    Result<void> restart() override { return gtk::restart(); }

    Result<std::filesystem::path> config_root() const override {
        return system::user_config_root();
    }

    Result<std::filesystem::path> executable() const override {
        return process::current_executable();
    }

    Result<std::optional<std::string>> extra_update_certificates() const override {
#ifdef VORN_UPDATER_TEST_CA_FILE
        // A test build trusts its own update server; a product build names no file.
        std::ifstream in(VORN_UPDATER_TEST_CA_FILE, std::ios::binary);
        if (!in.is_open()) {
            return fail(std::string("the test certificate ") + VORN_UPDATER_TEST_CA_FILE +
                        " cannot be read");
        }
        return std::optional<std::string>(std::string(std::istreambuf_iterator<char>(in), {}));
#else
        return std::optional<std::string>();
#endif
    }

  private:
    Shell& m_shell;
};

}  // namespace

bool on_ui_thread() {
    return g_main_context_is_owner(g_main_context_default()) != FALSE;
}

void post_to_ui_thread(std::function<void()> task) {
    if (on_ui_thread()) {
        task();
        return;
    }
    g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(task)),
                    delete_posted);
}

GtkShellWindow* window_of_view(const Shell& shell, WebKitWebView* view) {
    for (const auto& window : shell.windows) {
        if (window->web_view() == view) {
            return window.get();
        }
    }
    return nullptr;
}

WebKitWebContext* web_context_for(Shell& shell, bool incognito) {
    WebKitWebContext*& slot = incognito ? shell.ephemeral_context : shell.persistent_context;
    if (slot != nullptr) {
        return slot;
    }
    WebKitWebsiteDataManager* data = nullptr;
    if (incognito) {
        data = webkit_website_data_manager_new_ephemeral();
    } else {
        const std::string data_folder = web_data_folder(g_get_user_data_dir(), shell);
        const std::string cache_folder = web_data_folder(g_get_user_cache_dir(), shell);
        if (g_mkdir_with_parents(data_folder.c_str(), 0700) != 0) {
            return nullptr;
        }
        data =
            webkit_website_data_manager_new("base-data-directory", data_folder.c_str(),
                                            "base-cache-directory", cache_folder.c_str(), nullptr);
        const std::string cookies =
            (std::filesystem::path(data_folder) / "cookies.sqlite").string();
        webkit_cookie_manager_set_persistent_storage(
            webkit_website_data_manager_get_cookie_manager(data), cookies.c_str(),
            WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    }
    slot = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    register_bridge(shell, slot);
    return slot;
}

}  // namespace gtk

Result<void> run_shell(ShellBuilder builder, AppContext context) {
    // Large answers and arguments (byte arrays, long lists) run to tens of megabytes.
    json::set_fresh_buffer_hint(system::advise_huge_pages);
    // Before anything can replace the file: a restart runs the file at this path.
    static_cast<void>(process::current_executable());
    for (const Plugin& plugin : builder.plugins) {
        if (plugin.init) {
            if (auto ready = plugin.init(context.config); !ready) {
                return ready;
            }
        }
    }
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* display = std::getenv("DISPLAY");
        return fail(std::string("cannot open the display") + (display != nullptr && *display != '\0'
                                                                  ? std::string(" ") + display
                                                                  : std::string()));
    }

    // Lives as long as the process: the loop ends the process, and tasks may still use it.
    auto* shell = new gtk::Shell{.builder = std::move(builder), .context = std::move(context)};
    shell->core = std::make_shared<detail::AppCore>();
    detail::AppCore& core = *shell->core;
    core.config = shell->context.config;
    core.package = shell->context.package;
    core.states = shell->builder.states;
    core.backend = std::make_shared<gtk::GtkBackend>(*shell);
    shell->app = AppHandle(shell->core);

    const std::string& identifier = shell->context.config.identifier;
    shell->application = gtk_application_new(
        g_application_id_is_valid(identifier.c_str()) ? identifier.c_str() : nullptr,
        G_APPLICATION_NON_UNIQUE);
    g_signal_connect(shell->application, "activate", G_CALLBACK(gtk::on_activate), shell);
    g_application_run(G_APPLICATION(shell->application), 0, nullptr);
    // The loop ends when the main window has closed.
    process::exit_process(0);
}

}  // namespace vorn::webshell
