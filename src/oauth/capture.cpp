#include "oauth/capture.h"

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "base/url/url.h"
#include "config/app_config.h"
#include "oauth/handoff.h"
#include "platform/async/runtime.h"
#include "platform/net/net.h"

namespace vorn::oauth {
namespace {

// The receiver's own outcome, kept apart from the runtime's report of a receiver that did not
// return normally.
struct ReceiverOutcome {
    Result<std::string> result;
};

std::string join_texts(const std::vector<std::string>& texts, std::string_view separator) {
    std::string joined;
    for (const std::string& text : texts) {
        if (!joined.empty()) {
            joined.append(separator);
        }
        joined.append(text);
    }
    return joined;
}

// The listeners on the callback addresses, in bind order; one suffices.
Result<std::vector<net::Socket>> bind_callback_listeners() {
    std::vector<net::Socket> listeners;
    std::vector<std::string> bind_failures;
    for (const std::string_view address : OAUTH_CALLBACK_BIND_ADDRESSES) {
        auto bound = net::bind_tcp_listener(address, OAUTH_LISTEN_BACKLOG);
        if (!bound) {
            bind_failures.push_back(std::string(address) + ": " + bound.error());
            continue;
        }
        if (auto switched = net::set_socket_nonblocking(*bound); !switched) {
            // This socket and the listeners already kept close as they go out of scope.
            return fail(std::string(LISTENER_SETUP_FAILED_TEXT) + std::string(address) + ": " +
                        switched.error());
        }
        listeners.push_back(std::move(*bound));
    }
    if (listeners.empty()) {
        return fail(std::string(PORT_UNAVAILABLE_TEXT) + join_texts(bind_failures, "; ") + ")");
    }
    return listeners;
}

}  // namespace

bool has_callback_redirect_uri(std::string_view query) {
    for (const auto& [name, value] : url::parse_form_pairs(query)) {
        if (name == "redirect_uri" && value == OAUTH_CALLBACK_URL) {
            return true;
        }
    }
    return false;
}

bool is_antigravity_oauth_url(std::string_view url) {
    const auto parsed = url::parse_url(url);
    if (!parsed || parsed->scheme() != "https" || !parsed->host() ||
        *parsed->host() != config::GOOGLE_OAUTH_HOST || parsed->path() != GOOGLE_OAUTH_AUTH_PATH) {
        return false;
    }
    return has_callback_redirect_uri(parsed->query().value_or(std::string_view()));
}

void capture_antigravity_oauth(const webshell::AppHandle& app, std::string url,
                               CaptureAnswer answer, std::chrono::milliseconds receiver_deadline) {
    const auto parsed = url::parse_url(url);
    if (!parsed || !is_antigravity_oauth_url(url)) {
        return answer(fail(std::string(ANTIGRAVITY_REFUSED_TEXT)));
    }
    auto listeners = bind_callback_listeners();
    if (!listeners) {
        return answer(fail(std::move(listeners).error()));
    }
    // The listeners are open before the browser starts, so the redirect always finds one.
    // The browser gets the address that was checked (see open_external_oauth).
    if (auto opened = open_in_browser(app, parsed->href()); !opened) {
        listeners->clear();  // closed before the answer: the port is free again at once
        return answer(fail(std::move(opened).error()));
    }
    // The receiver owns the listeners from here; should it never run, they close with it.
    async::run_blocking_task(
        [sockets = std::move(*listeners), receiver_deadline]() mutable {
            return ReceiverOutcome{wait_for_oauth_callback(std::move(sockets), receiver_deadline)};
        },
        [answer = std::move(answer)](Result<ReceiverOutcome> outcome) {
            if (!outcome) {
                return answer(fail(std::string(RECEIVER_STOPPED_TEXT) + outcome.error()));
            }
            answer(std::move(outcome->result));
        });
}

}  // namespace vorn::oauth
