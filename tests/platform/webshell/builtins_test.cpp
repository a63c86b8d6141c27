/*
 * Drives run_builtin_command through a FakeApp for the opener, event, window, webview and app
 * commands, and reads each answer from the response the fake records. The opener tests pin how a
 * scope's allow and deny entries decide which addresses may be opened; each entry is a JSON object
 * with a url glob. They also pin what happens when the launch itself fails. The event tests follow
 * one listener from listen through emit_to to unlisten. The window tests use a FakeWindow with
 * fixed geometry to check the JSON each query returns and that a throwing command still settles
 * its call once.
 */
#include "platform/webshell/builtins.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "platform/webshell/app_core.h"
#include "platform/webshell/shell_window.h"
#include "support/fake_app.h"

namespace vorn::webshell {
namespace {

using testing::FakeApp;

// Builds a Scope from allow and deny entry texts; deny defaults to empty.
Scope scope(std::vector<std::string> allow, std::vector<std::string> deny = {}) {
    return Scope{std::move(allow), std::move(deny)};
}

TEST(OpenerScope, AnAddressNeedsAnAllowedEntryAndNoDeniedOne) {
    // The usual allow set: web, mail and phone addresses.
    const Scope defaults = scope({R"({"url":"http://*"})", R"({"url":"https://*"})",
                                  R"({"url":"mailto:*"})", R"({"url":"tel:*"})"});
    const struct {
        Scope scope;
        const char* url;
        bool allowed;
    } cases[] = {
        {scope({}), "https://example.com/", false},
        {scope({}, {R"({"url":"*"})"}), "https://example.com/", false},
        {defaults, "https://example.com/a?b#c", true},
        {defaults, "mailto:someone@example.com", true},
        {defaults, "file:///etc/passwd", false},
        {defaults, "javascript:alert(1)", false},
        {defaults, "HTTPS://example.com/", false},
        {scope({R"({"url":"https://*.example.com/*"})"}), "https://a.example.com/x", true},
        {scope({R"({"url":"https://*.example.com/*"})"}), "https://example.com/x", false},
        {scope({R"({"url":"https://?.com"})"}), "https://a.com", true},
        {scope({R"({"url":"https://?.com"})"}), "https://ab.com", false},
        {scope({R"({"url":"https://*"})"}, {R"({"url":"https://evil.*"})"}), "https://evil.com/",
         false},
        {scope({R"({"url":"https://*"})"}, {R"({"url":"https://evil.*"})"}), "https://good.com/",
         true},
        {scope({"not json", R"({"path":"*"})", R"({"url":5})"}), "https://example.com/", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(opener_scope_allows(c.scope, c.url), c.allowed) << c.url;
    }
}

TEST(OpenerCommands, OpenOnlyWhatTheScopeAllows) {
    FakeApp app;
    // This call carries no scope, so the open is refused with a JSON string that names the URL,
    // and nothing is launched.
    auto [refused, refused_answer] =
        app.make_call("opener:open_url", R"({"url":"https://example.com/"})");
    run_builtin_command(std::move(refused));
    ASSERT_TRUE(refused_answer->response);
    EXPECT_TRUE(refused_answer->response->rejected);
    EXPECT_EQ(refused_answer->response->json_text,
              "\"Not allowed to open url https://example.com/\"");
    EXPECT_TRUE(app.launches().empty());

    auto [allowed, allowed_answer] =
        app.make_call("opener:open_url", R"({"url":"https://example.com/"})");
    // Setting the resolved scope on the call is what lets the same request through.
    allowed.resolution.scope = scope({R"({"url":"https://*"})"});
    run_builtin_command(std::move(allowed));
    EXPECT_EQ(allowed_answer->response->json_text, "null");
    // The launch is recorded as the argument list xdg-open followed by the URL.
    const std::vector<std::vector<std::string>> expected = {{"xdg-open", "https://example.com/"}};
    EXPECT_EQ(app.launches(), expected);

    // Makes later launches fail; the launcher's error text comes back unchanged as the rejection
    // string.
    app.fail_launches("Failed to execute child process “xdg-open” (No such file or directory)");
    auto [failed, failed_answer] =
        app.make_call("opener:open_url", R"({"url":"https://example.com/"})");
    failed.resolution.scope = scope({R"({"url":"https://*"})"});
    run_builtin_command(std::move(failed));
    EXPECT_TRUE(failed_answer->response->rejected);
    EXPECT_EQ(
        failed_answer->response->json_text,
        R"json("Failed to execute child process “xdg-open” (No such file or directory)")json");
}

TEST(EventCommands, ListenersAreKeptPerWebView) {
    FakeApp app;
    auto [listen, listen_answer] =
        app.make_call("event:listen", R"({"event":"vorn://tick","handler":7})");
    run_builtin_command(std::move(listen));
    EXPECT_EQ(listen_answer->response->json_text, "7");
    EventListeners& listeners = app.handle().core()->listeners;
    EXPECT_TRUE(listeners.listens("main", "vorn://tick"));
    EXPECT_FALSE(listeners.listens("other", "vorn://tick"));

    // Event names are checked here as well, so a name with a space is rejected.
    auto [bad, bad_answer] = app.make_call("event:listen", R"({"event":"no spaces","handler":8})");
    run_builtin_command(std::move(bad));
    EXPECT_TRUE(bad_answer->response->rejected);

    // emit_to with a label target records one event for that webview, and the payload JSON is kept
    // exactly as written.
    auto [emit, emit_answer] = app.make_call(
        "event:emit_to",
        R"({"target":{"label":"main"},"event":"vorn://tick","payload":[1,{"a":null}]})");
    run_builtin_command(std::move(emit));
    EXPECT_EQ(emit_answer->response->json_text, "null");
    const auto events = app.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].webview, "main");
    EXPECT_EQ(events[0].payload_json, R"([1,{"a":null}])");

    // unlisten takes the id as eventId; afterwards main no longer listens for the event.
    auto [unlisten, unlisten_answer] =
        app.make_call("event:unlisten", R"({"event":"vorn://tick","eventId":7})");
    run_builtin_command(std::move(unlisten));
    EXPECT_EQ(unlisten_answer->response->json_text, "null");
    EXPECT_FALSE(listeners.listens("main", "vorn://tick"));
}

// A ShellWindow with fixed answers: the window and its webview share the label main, and setting
// broken makes title() throw.
class FakeWindow final : public ShellWindow {
  public:
    const std::string& label() const override { return m_label; }
    const std::string& webview_label() const override { return m_label; }
    std::string title() const override {
        if (broken) {
            throw std::runtime_error("the window is gone");
        }
        return m_title;
    }
    PhysicalSize inner_size() const override { return {2760, 1720}; }
    PhysicalSize outer_size() const override { return {2760, 1780}; }
    PhysicalPosition inner_position() const override { return {-5, 60}; }
    PhysicalPosition outer_position() const override { return {-5, 0}; }
    double scale_factor() const override { return 2; }
    bool is_maximized() const override { return false; }
    bool is_minimized() const override { return false; }
    bool is_focused() const override { return true; }
    bool is_visible() const override { return true; }
    bool is_resizable() const override { return true; }
    std::string url() const override { return "https://ai.example/chat"; }

    bool broken = false;

  private:
    std::string m_label = "main";
    std::string m_title = "Vorn \"AI\"";
};

TEST(WindowCommands, AnswerForTheCallingWindow) {
    FakeApp app;
    auto window = std::make_shared<FakeWindow>();
    // Registers the window under main, the label the fake's calls come from by default.
    app.add_window(window);
    // Answers are serialised as JSON: sizes as width and height, positions as x and y, and the
    // title with its quotes escaped. Unknown commands, updater ones included, answer with a
    // not-found string.
    const struct {
        const char* command;
        const char* answer;
    } cases[] = {
        {"window:title", R"("Vorn \"AI\"")"},
        {"window:inner_size", R"({"width":2760,"height":1720})"},
        {"window:outer_position", R"({"x":-5,"y":0})"},
        {"window:scale_factor", "2"},
        {"window:is_focused", "true"},
        {"window:is_maximized", "false"},
        {"webview:list", R"(["main"])"},
        {"webview:url", R"("https://ai.example/chat")"},
        {"app:name", R"("Vorn Test")"},
        {"app:shell_version", R"("0.1.0")"},
        {"window:unknown", R"("command window:unknown not found")"},
        {"updater:check", R"("command updater:check not found")"},
    };
    for (const auto& c : cases) {
        auto [call, answer] = app.make_call(c.command);
        run_builtin_command(std::move(call));
        ASSERT_TRUE(answer->response) << c.command;
        EXPECT_EQ(answer->response->json_text, c.answer) << c.command;
    }

    auto [other, other_answer] = app.make_call("window:title");
    // No window is labelled second, so this call is rejected rather than answered for main.
    other.window_label = "second";
    run_builtin_command(std::move(other));
    EXPECT_TRUE(other_answer->response->rejected);
}

TEST(WindowCommands, AThrowingCommandRejectsItsCall) {
    FakeApp app;
    auto window = std::make_shared<FakeWindow>();
    window->broken = true;
    app.add_window(window);
    auto [call, answer] = app.make_call("window:title");
    run_builtin_command(std::move(call));
    ASSERT_TRUE(answer->response);
    // The exception must settle the call exactly once, as a rejection that appends the exception
    // text to the no-answer message.
    EXPECT_EQ(answer->settle_count, 1);
    EXPECT_TRUE(answer->response->rejected);
    EXPECT_EQ(answer->response->json_text,
              R"("command window:title ended without an answer: the window is gone")");
}

}  // namespace
}  // namespace vorn::webshell
