/*
 * Serves the shell's built-in commands for a page call. run_builtin_command guards the dispatch so
 * that an exception still rejects the call. run_builtin splits the "<group>:<command>" key and
 * hands the command part to one handler per group. Each handler decodes its arguments, reads or
 * changes the application's windows, listeners or config, and returns an InvokeResponse, which is
 * then settled through respond_to_invoke. The opener's address check tests a URL against the glob
 * entries of a scope's deny and allow lists.
 */
#include "platform/webshell/builtins.h"

#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "base/json/arguments.h"
#include "base/json/record_writer.h"
#include "base/json/writer.h"
#include "base/text/glob.h"
#include "platform/webshell/app_core.h"
#include "platform/webshell/catalogue.h"

namespace vorn::webshell {
namespace {

struct Key {
    std::string_view group;
    std::string_view command;
};

// Splits at the first colon only: "window:title" gives group "window" and command "title", and
// "a:b:c" gives "a" and "b:c". A key with no colon gets an empty group, which run_builtin answers
// as not found.
Key split_key(std::string_view key) {
    const auto colon = key.find(':');
    if (colon == std::string_view::npos) {
        return {{}, key};
    }
    return {key.substr(0, colon), key.substr(colon + 1)};
}

// A successful, not rejected, answer whose text is taken as JSON as it stands; the helpers below
// build that text for each kind of value.
InvokeResponse value_of(std::string json_text) {
    return InvokeResponse{false, std::move(json_text)};
}

InvokeResponse null_value() {
    return value_of("null");
}

InvokeResponse text_value(std::string_view text) {
    return value_of(json::to_json_text(text));
}

InvokeResponse bool_value(bool value) {
    return value_of(value ? "true" : "false");
}

// JSON has no NaN or infinity, so those become null. std::to_chars without a format writes the
// shortest text that reads back as the same double, so 1.5 gives "1.5".
InvokeResponse number_value(double value) {
    if (!std::isfinite(value)) {
        return null_value();
    }
    char digits[32];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    return value_of(std::string(digits, end));
}

template <class Record>
InvokeResponse record_value(const Record& record) {
    return value_of(json::to_json(record));
}

InvokeResponse rejection(std::string_view text) {
    return error_text_to_rejection(text);
}

// Compares each window's label with the call's window label; null when none matches, which the
// window and webview handlers reject.
ShellWindow* window_of(const CommandCall& call) {
    for (const auto& window : call.app.core()->windows) {
        if (window->label() == call.window_label) {
            return window.get();
        }
    }
    return nullptr;
}

// The payload under "payload" as JSON text; an absent one is null.
std::string payload_of(CommandCall& call) {
    // raw_argument also yields nothing when the arguments are not a parsable JSON object, so such
    // a call emits null rather than failing.
    const auto raw = raw_argument(call, "payload");
    return raw ? std::string(*raw) : std::string("null");
}

// "target" is a label, or an object whose "label" is one.
Result<std::string> target_of(CommandCall& call) {
    // A plain string is tried first. If that fails and the raw value parses as an object with a
    // text "label", that label is used; otherwise the string decode's error is returned.
    auto label = decode_text_argument(call, "target");
    if (label) {
        return label;
    }
    if (const auto raw = raw_argument(call, "target")) {
        const std::string object(*raw);
        if (auto target = json::ArgumentObject::parse(object)) {
            if (auto inner = target->text(object, "label")) {
                return inner;
            }
        }
    }
    return label;
}

// check_event_name's failure is reported as an argument error on "event" that names the command.
Result<std::string> checked_event_name(CommandCall& call) {
    auto name = decode_text_argument(call, "event");
    if (!name) {
        return name;
    }
    if (auto checked = check_event_name(*name); !checked) {
        return fail(argument_error_text("event", call.command, checked.error()));
    }
    return name;
}

InvokeResponse run_event(std::string_view command, CommandCall& call) {
    detail::AppCore& core = *call.app.core();
    // The event name is checked before the command is matched, so every event command, an unknown
    // one included, first needs a valid "event" argument.
    auto name = checked_event_name(call);
    if (!name) {
        return rejection(name.error());
    }
    if (command == "listen") {
        // The handler id is registered for this webview and event, and the same id is echoed back
        // as the answer.
        const auto handler = decode_u64_argument(call, "handler");
        if (!handler) {
            return rejection(handler.error());
        }
        core.listeners.listen(call.webview_label, *name, *handler);
        return value_of(std::to_string(*handler));
    }
    if (command == "unlisten") {
        // unlisten reads its id from "eventId", not from "handler".
        const auto handler = decode_u64_argument(call, "eventId");
        if (!handler) {
            return rejection(handler.error());
        }
        core.listeners.unlisten(call.webview_label, *name, *handler);
        return null_value();
    }
    if (command == "emit" || command == "emit_to") {
        // emit leaves the target empty, which reaches deliver_event as no target; emit_to fills it
        // from target_of.
        std::optional<std::string> target;
        if (command == "emit_to") {
            auto label = target_of(call);
            if (!label) {
                return rejection(label.error());
            }
            target = std::move(*label);
        }
        core.backend->deliver_event(std::move(target), std::move(*name), payload_of(call));
        return null_value();
    }
    return rejection(not_found_text(call.command));
}

InvokeResponse run_app(std::string_view command, const CommandCall& call) {
    // The answers come from the application's config, plus the shell's own version constant; no
    // arguments are read.
    const detail::AppCore& core = *call.app.core();
    if (command == "name") {
        return text_value(core.config.product_name);
    }
    if (command == "version") {
        return text_value(core.config.version);
    }
    if (command == "identifier") {
        return text_value(core.config.identifier);
    }
    if (command == "shell_version") {
        return text_value(SHELL_VERSION);
    }
    return rejection(not_found_text(call.command));
}

InvokeResponse run_window(std::string_view command, CommandCall& call) {
    // The window lookup runs before the command is matched, so an unknown command on a missing
    // window is rejected with the window text, not not-found.
    ShellWindow* window = window_of(call);
    if (window == nullptr) {
        return rejection("window `" + call.window_label + "` not found");
    }
    if (command == "title") {
        return text_value(window->title());
    }
    if (command == "inner_size") {
        return record_value(window->inner_size());
    }
    if (command == "outer_size") {
        return record_value(window->outer_size());
    }
    if (command == "inner_position") {
        return record_value(window->inner_position());
    }
    if (command == "outer_position") {
        return record_value(window->outer_position());
    }
    if (command == "scale_factor") {
        return number_value(window->scale_factor());
    }
    if (command == "is_maximized") {
        return bool_value(window->is_maximized());
    }
    if (command == "is_minimized") {
        return bool_value(window->is_minimized());
    }
    if (command == "is_focused") {
        return bool_value(window->is_focused());
    }
    if (command == "is_visible") {
        return bool_value(window->is_visible());
    }
    if (command == "is_resizable") {
        return bool_value(window->is_resizable());
    }
    return rejection(not_found_text(call.command));
}

InvokeResponse run_webview(std::string_view command, CommandCall& call) {
    if (command == "list") {
        // The list needs no window of the call. Because "[" alone has size 1, a comma goes only
        // before the second and later labels, so two windows give ["main","aux"].
        std::string list = "[";
        for (const auto& window : call.app.core()->windows) {
            if (list.size() > 1) {
                list += ',';
            }
            json::write_json_string(list, window->webview_label());
        }
        list += ']';
        return value_of(std::move(list));
    }
    ShellWindow* window = window_of(call);
    if (window == nullptr) {
        return rejection("webview `" + call.webview_label + "` not found");
    }
    if (command == "url") {
        return text_value(window->url());
    }
    return rejection(not_found_text(call.command));
}

InvokeResponse run_opener(std::string_view command, CommandCall& call) {
    if (command == "open_url") {
        // The URL is checked against the scope resolved for this call before anything is launched;
        // a refused URL is rejected with the URL in the text.
        auto url = decode_text_argument(call, "url");
        if (!url) {
            return rejection(url.error());
        }
        if (!opener_scope_allows(call.resolution.scope, *url)) {
            return rejection("Not allowed to open url " + *url);
        }
        const auto launched = open_with_default_app(call.app, *url);
        return launched ? null_value() : rejection(launched.error());
    }
    return rejection(not_found_text(call.command));
}

// Each entry is a JSON object with a "url" glob; an entry that does not parse or has no text "url"
// is skipped and matches nothing.
bool any_entry_matches(const std::vector<std::string>& entries, std::string_view url) {
    for (const std::string& entry : entries) {
        auto object = json::ArgumentObject::parse(entry);
        if (!object) {
            continue;
        }
        if (const auto pattern = object->text(entry, "url");
            pattern && text::glob_matches(*pattern, url)) {
            return true;
        }
    }
    return false;
}

void run_builtin(CommandCall& call) {
    const Key key = split_key(call.command);
    InvokeResponse response;
    // A call with no application gets not-found for any key, before its group is looked at.
    if (!call.app) {
        response = rejection(not_found_text(call.command));
    } else if (key.group == "event") {
        response = run_event(key.command, call);
    } else if (key.group == "app") {
        response = run_app(key.command, call);
    } else if (key.group == "window") {
        response = run_window(key.command, call);
    } else if (key.group == "webview") {
        response = run_webview(key.command, call);
    } else if (key.group == "opener") {
        response = run_opener(key.command, call);
    } else {
        response = rejection(not_found_text(call.command));
    }
    // Every branch above sets response, so the call is answered once here.
    respond_to_invoke(call, std::move(response));
}

}  // namespace

std::string not_found_text(std::string_view command) {
    return "command " + std::string(command) + " not found";
}

// Deny wins: a URL matched by any deny entry is refused even when an allow entry also matches, and
// an empty allow list refuses every URL.
bool opener_scope_allows(const Scope& scope, std::string_view url) {
    return !any_entry_matches(scope.deny, url) && any_entry_matches(scope.allow, url);
}

void run_builtin_command(CommandCall call) {
    // The call is taken by value, so this function owns it. If anything throws,
    // reject_for_exception rejects the call with the exception's text; when the call was already
    // answered, the responder drops that rejection.
    try {
        run_builtin(call);
    } catch (...) {
        reject_for_exception(call);
    }
}

}  // namespace vorn::webshell
