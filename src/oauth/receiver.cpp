#include "oauth/receiver.h"

#include <optional>
#include <thread>
#include <utility>

#include "oauth/callback_request.h"

namespace vorn::oauth {
namespace {

// Closes the connection (if any), then the listeners in order, whenever the receiver ends:
// normally through close(), or by unwinding.
struct OpenSockets {
    std::vector<net::Socket> listeners;
    std::optional<net::Socket> connection;

    void close() {
        if (connection) {
            net::close_socket(*connection);
        }
        for (net::Socket& listener : listeners) {
            net::close_socket(listener);
        }
        listeners.clear();
    }
    ~OpenSockets() { close(); }
};

// The first connection on any listener, in list order per pass.
Result<void> wait_for_connection(OpenSockets& sockets, std::chrono::milliseconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        for (net::Socket& listener : sockets.listeners) {
            auto accepted = net::accept_connection(listener);
            if (!accepted) {
                return fail(std::string(OAUTH_ACCEPT_FAILED_TEXT) + accepted.error());
            }
            if (*accepted) {
                sockets.connection = std::move(**accepted);
                return {};
            }
        }
        // Read only after a pass: a connection pending at the deadline is still taken.
        if (std::chrono::steady_clock::now() >= end) {
            return fail(std::string(OAUTH_TIMED_OUT_TEXT));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(OAUTH_ACCEPT_POLL_MS));
    }
}

Result<std::string> serve_connection(net::Socket& connection) {
    // An accepted socket may inherit the listener's non-blocking mode. Failures here are not
    // reported: the read then fails with its own error.
    (void)net::set_socket_nonblocking(connection, false);
    (void)net::set_socket_read_timeout(connection, std::chrono::seconds(OAUTH_READ_TIMEOUT_SECS));

    std::string buffer(OAUTH_REQUEST_BUFFER_BYTES, '\0');
    const auto received = net::socket_receive(connection, buffer);
    if (!received) {
        return fail(std::string(OAUTH_READ_FAILED_TEXT) + received.error());
    }
    const auto target = accepted_callback_target(std::string_view(buffer).substr(0, *received));
    if (!target) {
        return fail(std::string(OAUTH_INVALID_REQUEST_TEXT));
    }
    if (auto written = net::socket_write_all(connection, OAUTH_CALLBACK_RESPONSE); !written) {
        return fail(std::string(OAUTH_ANSWER_FAILED_TEXT) + written.error());
    }
    return std::string(OAUTH_CALLBACK_ORIGIN) + *target;
}

}  // namespace

Result<std::string> wait_for_oauth_callback(std::vector<net::Socket> listeners,
                                            std::chrono::milliseconds deadline) {
    OpenSockets sockets{std::move(listeners), std::nullopt};
    auto result = [&]() -> Result<std::string> {
        VORN_TRY(wait_for_connection(sockets, deadline));
        return serve_connection(*sockets.connection);
    }();
    sockets.close();
    return result;
}

}  // namespace vorn::oauth
