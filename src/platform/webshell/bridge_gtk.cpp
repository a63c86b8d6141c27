/*
 * Serves page-to-shell calls that arrive as requests on the shell's URI scheme. on_request queues
 * requests until the shell is ready. serve then parses the path, checks the calling view and its
 * Origin header with the command authority before it reads the body, reads and optionally unpacks
 * the arguments, and hands a CommandCall either to the built-in runner or to the program's
 * handler. The responder from responder_for may be settled on any thread: it packs the answer
 * there and posts finish to the UI thread. HeldRequest keeps the WebKit request referenced until
 * that happens.
 */
#include "platform/webshell/bridge_gtk.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "platform/webshell/builtins.h"
#include "platform/webshell/packed_answer.h"
#include "platform/webshell/packed_arguments.h"
#include "platform/webshell/page_scripts.h"
#include "platform/webshell/window_gtk.h"

namespace vorn::webshell::gtk {
namespace {

// The status is how the page tells a resolved answer from a rejected one; the body is sent the
// same way in both cases.
constexpr guint RESOLVED_STATUS = 200;
constexpr guint REJECTED_STATUS = 400;
// This is the smallest first reservation for a body, used even when the page gives no size hint.
constexpr std::size_t MIN_BODY_CHUNK = 64 * 1024;
// The page's size hint is only a reservation; larger bodies still grow past it.
constexpr std::size_t MAX_BODY_RESERVE = 128 * 1024 * 1024;

// Keeps a request alive until it is answered or dropped; released on the UI thread.
class HeldRequest {
  public:
    // Takes its own reference, so the request outlives the return of on_request and can be
    // answered later from the responder.
    explicit HeldRequest(WebKitURISchemeRequest* request)
        : m_request(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))) {}
    HeldRequest(const HeldRequest&) = delete;
    HeldRequest& operator=(const HeldRequest&) = delete;
    ~HeldRequest() {
        WebKitURISchemeRequest* request = m_request;
        // The final unref happens on the UI thread: a holder that is destroyed on another thread
        // posts the unref there.
        if (on_ui_thread()) {
            g_object_unref(request);
        } else {
            post_to_ui_thread([request] { g_object_unref(request); });
        }
    }
    WebKitURISchemeRequest* get() const { return m_request; }

  private:
    WebKitURISchemeRequest* m_request;
};

// GBytes that owns `data` (a string or byte vector): the bytes go to WebKit without a copy.
template <class Container>
GBytes* owned_bytes(Container data) {
    // The container moves to the heap, and the GBytes free function deletes it once WebKit drops
    // the bytes, so the data pointer stays valid for exactly as long as the bytes are alive.
    auto* held = new Container(std::move(data));
    return g_bytes_new_with_free_func(
        held->data(), held->size(), [](gpointer owned) { delete static_cast<Container*>(owned); },
        held);
}

// `packed`, when given, replaces the answer's text as the body.
void finish(WebKitURISchemeRequest* request, const std::string& allow_origin,
            InvokeResponse response, std::optional<PackedAnswer> packed = std::nullopt) {
    // The body is one GBytes (the JSON text) or two chained ones (the packed head, then the raw
    // bytes). `length` sums their sizes, so the response declares its exact length.
    GInputStream* stream = g_memory_input_stream_new();
    gint64 length = 0;
    const auto add = [&](GBytes* bytes) {
        length += static_cast<gint64>(g_bytes_get_size(bytes));
        g_memory_input_stream_add_bytes(G_MEMORY_INPUT_STREAM(stream), bytes);
        g_bytes_unref(bytes);
    };
    if (packed) {
        add(owned_bytes(std::move(packed->head)));
        add(owned_bytes(std::move(packed->bytes)));
    } else {
        add(owned_bytes(std::move(response.json_text)));
    }
    const std::string content_type(packed ? PACKED_ANSWER_TYPE : "application/json");
    WebKitURISchemeResponse* reply = webkit_uri_scheme_response_new(stream, length);
    webkit_uri_scheme_response_set_status(
        reply, response.rejected ? REJECTED_STATUS : RESOLVED_STATUS, nullptr);
    webkit_uri_scheme_response_set_content_type(reply, content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // An empty origin adds no allow header. Otherwise the caller's own origin is echoed back, so
    // only that origin may read the answer.
    if (!allow_origin.empty()) {
        soup_message_headers_append(headers, "Access-Control-Allow-Origin", allow_origin.c_str());
    }
    // The page-side script tells a packed body by this header.
    soup_message_headers_append(headers, "Content-Type", content_type.c_str());
    // The answer depends on the caller's origin and on that one call, so caches must neither share
    // it across origins nor keep it.
    soup_message_headers_append(headers, "Vary", "Origin");
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(reply, headers);
    webkit_uri_scheme_request_finish_with_response(request, reply);
    g_object_unref(reply);
    g_object_unref(stream);
}

struct Target {
    InvokePayload::Kind kind = InvokePayload::Kind::Json;
    bool packed = false;  // JSON arguments with long byte arrays as raw bytes
    std::string key;
    std::size_t size_hint = 0;
};

// "/<json|raw|packed>/<percent-encoded key>", with an optional "?size=<bytes>" in the URI.
std::optional<Target> parse_target(WebKitURISchemeRequest* request) {
    // For example, a request for `/json/fs%3Aread` gives a Json kind with the key `fs:read`. A
    // path with any other prefix is refused.
    const char* path = webkit_uri_scheme_request_get_path(request);
    if (path == nullptr) {
        return std::nullopt;
    }
    std::string_view rest(path);
    Target target;
    if (rest.starts_with("/json/")) {
        rest.remove_prefix(6);
    } else if (rest.starts_with("/raw/")) {
        target.kind = InvokePayload::Kind::Raw;
        rest.remove_prefix(5);
    } else if (rest.starts_with("/packed/")) {
        target.packed = true;
        rest.remove_prefix(8);
    } else {
        return std::nullopt;
    }
    // The "/" argument makes GLib refuse a key with an escaped slash by returning null. That case
    // and an empty key both end in refusal.
    char* key = g_uri_unescape_segment(rest.data(), rest.data() + rest.size(), "/");
    if (key == nullptr || *key == '\0') {
        g_free(key);
        return std::nullopt;
    }
    target.key = key;
    g_free(key);
    if (const char* uri = webkit_uri_scheme_request_get_uri(request)) {
        // from_chars reads only the leading digits, so `?size=12&x` gives 12. A value that is not
        // a number, or that overflows, leaves the hint at 0.
        if (const char* size = std::strstr(uri, "?size=")) {
            size += 6;
            std::from_chars(size, size + std::strlen(size), target.size_hint);
        }
    }
    return target;
}

Result<std::string> read_body(WebKitURISchemeRequest* request, std::size_t size_hint) {
    GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
    if (stream == nullptr) {
        return std::string();
    }
    std::string body;
    std::size_t filled = 0;
    GError* error = nullptr;
    const auto grow = [&body](std::size_t size) {
        body.resize_and_overwrite(size, [](char*, std::size_t n) { return n; });
    };
    // For example, a hint of 0 reserves 64 KiB, and a hint of 1 GiB reserves only 128 MiB; the
    // loop grows the buffer past either.
    grow(std::clamp(size_hint, MIN_BODY_CHUNK, MAX_BODY_RESERVE));
    for (;;) {
        // Say the hint was exactly 100000 and the body is that long: the probe reads 0 and the
        // loop stops without doubling. If more bytes follow, the buffer doubles to at least 128
        // KiB, so the probe's 4096 bytes always fit.
        if (filled == body.size()) {
            // Full: probe for more before doubling, so an exact reservation is never doubled.
            char probe[4096];
            const gssize n = g_input_stream_read(stream, probe, sizeof probe, nullptr, &error);
            if (n <= 0) {
                break;
            }
            grow(body.size() * 2);
            std::memcpy(body.data() + filled, probe, static_cast<std::size_t>(n));
            filled += static_cast<std::size_t>(n);
            continue;
        }
        const gssize n = g_input_stream_read(stream, body.data() + filled, body.size() - filled,
                                             nullptr, &error);
        // Zero means end of stream and a negative value means an error. Both end the loop, and an
        // error is reported only after the stream is released.
        if (n <= 0) {
            break;
        }
        filled += static_cast<std::size_t>(n);
    }
    g_object_unref(stream);
    if (error != nullptr) {
        std::string text = std::string("the request body cannot be read: ") + error->message;
        g_error_free(error);
        return fail(std::move(text));
    }
    // The reserved tail beyond the bytes actually read is cut off.
    body.resize(filled);
    return body;
}

Responder responder_for(WebKitURISchemeRequest* request, std::string command,
                        std::string allow_origin) {
    // `held` is shared, so every copy of the responder and the lambda posted to the UI thread all
    // keep the request alive.
    auto held = std::make_shared<HeldRequest>(request);
    return new_responder(std::move(command), [held, allow_origin = std::move(allow_origin)](
                                                 InvokeResponse response) {
        // Packed on the settling thread, so that an asynchronous command's scan stays off the
        // UI thread.
        std::optional<PackedAnswer> packed;
        // A resolved answer with byte arrays is split-packed. If packing gives nothing, or the
        // answer was rejected, the arrays are folded into the JSON text instead. Either way they
        // are cleared before the answer crosses threads.
        if (!response.byte_arrays.empty()) {
            if (!response.rejected) {
                packed = pack_split_answer(response, new_packing_marker());
            }
            if (!packed) {
                response.json_text = answer_text(std::move(response));
            }
            response.byte_arrays.clear();
        } else if (!response.rejected && response.json_text.size() >= MIN_PACKED_ANSWER_BYTES) {
            packed = pack_answer(response.json_text, new_packing_marker());
        }
        // A packed body replaces the text, so the text is emptied rather than carried to the UI
        // thread for nothing.
        if (packed) {
            response.json_text = std::string();
        }
        post_to_ui_thread([held, allow_origin, response = std::move(response),
                           packed = std::move(packed)]() mutable {
            finish(held->get(), allow_origin, std::move(response), std::move(packed));
        });
    });
}

void deliver_program_command(Shell& shell, CommandCall call) {
    // The shell's own copy: it answers a call that the handler does not take, or lost by an
    // exception.
    CommandCall fallback{.command = call.command, .responder = call.responder};
    bool handled = false;
    try {
        handled = shell.builder.command_handler(std::move(call));
    } catch (...) {
        reject_for_exception(fallback);
        return;
    }
    // A handler that returns false answers nothing itself. The shell rejects with the not-found
    // text so that the page's call still settles.
    if (!handled) {
        respond_to_invoke(fallback, error_text_to_rejection(not_found_text(fallback.command)));
    }
}

void serve(Shell& shell, WebKitURISchemeRequest* request) {
    const std::optional<Target> target = parse_target(request);
    const std::string key = target ? target->key : std::string();

    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    const char* origin_header =
        headers != nullptr ? soup_message_headers_get_one(headers, "Origin") : nullptr;
    const std::string origin = origin_header != nullptr ? origin_header : "";
    const auto refuse = [&](std::string text) {
        finish(request, origin, error_text_to_rejection(text));
    };
    // Every refusal echoes the request's origin, so a calling page can read the rejection.
    if (!target) {
        refuse("the shell's bridge has no such address");
        return;
    }

    // Who calls comes from the engine alone: the view that sent the request and the Origin
    // header WebKit set for the calling document. The body is not touched before the check.
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    GtkShellWindow* window = view != nullptr ? window_of_view(shell, view) : nullptr;
    // Requests from a view that belongs to no known window, with no Origin header, or with the
    // opaque origin `null` are refused before any lookup.
    if (window == nullptr || origin.empty() || origin == "null") {
        refuse(not_allowed_text(key));
        return;
    }
    auto resolution = shell.context.authority.resolve_command_access(
        key, window->label(), window->webview_label(), Caller{false, origin + "/"});
    if (!resolution) {
        refuse(not_allowed_text(key));
        return;
    }
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    // The method is checked after authorization, so a caller without a grant gets the not-allowed
    // text whatever method it used.
    if (method == nullptr || std::strcmp(method, "POST") != 0) {
        refuse("the shell's bridge takes POST requests only");
        return;
    }
    const bool builtin = key.find(':') != std::string::npos;
    if (target->packed && builtin) {
        refuse("the shell's bridge takes packed arguments for program commands only");
        return;
    }
    auto body = read_body(request, target->size_hint);
    if (!body) {
        refuse(body.error());
        return;
    }
    // A packed payload is replaced by its unpacked form, with long byte arrays restored into the
    // arguments.
    InvokePayload arguments{target->kind, std::move(*body)};
    if (target->packed) {
        auto unpacked = unpack_arguments(std::move(arguments.body));
        if (!unpacked) {
            refuse(unpacked.error());
            return;
        }
        arguments = std::move(*unpacked);
    }

    CommandCall call;
    call.command = key;
    call.arguments = std::move(arguments);
    call.app = shell.app;
    call.window_label = window->label();
    call.webview_label = window->webview_label();
    call.resolution = std::move(*resolution);
    // The responder is created only after every refusal, because the refusals above finish the
    // request directly without one.
    call.responder = responder_for(request, key, origin);
    if (builtin) {
        run_builtin_command(std::move(call));
    } else {
        deliver_program_command(shell, std::move(call));
    }
}

// Until the shell is ready, each request is queued with its own reference, and
// release_held_requests serves it later.
void on_request(WebKitURISchemeRequest* request, gpointer data) {
    Shell& shell = *static_cast<Shell*>(data);
    if (!shell.ready) {
        shell.held_requests.push_back(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)));
        return;
    }
    serve(shell, request);
}

}  // namespace

void register_bridge(Shell& shell, WebKitWebContext* context) {
    const std::string scheme(BRIDGE_SCHEME);
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_request, &shell, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // The secure and CORS-enabled registration lets pages of other origins call the scheme, and
    // finish's Access-Control-Allow-Origin echo lets them read the answer.
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

void release_held_requests(Shell& shell) {
    // The queue is taken out and emptied before any request is served, so the loop works on its
    // own list.
    std::vector<WebKitURISchemeRequest*> held = std::move(shell.held_requests);
    shell.held_requests.clear();
    for (WebKitURISchemeRequest* request : held) {
        serve(shell, request);
        // Drops the reference that on_request took when it queued the request.
        g_object_unref(request);
    }
}

}  // namespace vorn::webshell::gtk
