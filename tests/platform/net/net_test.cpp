/*
 * Exercises the TCP socket layer on loopback: binding listeners, connecting, accepting, blocking
 * and timeout modes, close-on-exec, writes to a closed peer, and address parsing. Listeners bind
 * to port 0 so the system picks a free port, which local_port reads back. connect_on_loopback
 * builds the listener, then the client, then the accepted end. Failures are compared against
 * os_error_text of the expected errno, so the layer's messages must use exactly that formatting.
 */
#include "platform/net/net.h"

#include <fcntl.h>

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "platform/system/os_error.h"

namespace vorn::net {
namespace {

using namespace std::chrono_literals;

std::string loopback(std::uint16_t port) {
    return "127.0.0.1:" + std::to_string(port);
}

Socket listener_on(const std::string& address) {
    auto bound = bind_tcp_listener(address, 128);
    EXPECT_TRUE(bound) << address << ": " << bound.error();
    // On failure an empty Socket is returned, so the calling test keeps running and reports every
    // failed expectation.
    return bound ? std::move(*bound) : Socket();
}

std::uint16_t port_of(const Socket& socket) {
    const auto port = local_port(socket);
    EXPECT_TRUE(port) << port.error();
    return port.value_or(0);
}

// An accepted result holding no connection means nothing was pending yet, so the loop keeps
// polling until the limit (5 seconds by default) before recording a failure.
Socket accept_within(Socket& listener, std::chrono::milliseconds limit = 5s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        auto accepted = accept_connection(listener);
        EXPECT_TRUE(accepted) << accepted.error();
        // The outer check is the call's success; the inner one is whether a connection was
        // actually present.
        if (accepted && *accepted) {
            return std::move(**accepted);
        }
    }
    ADD_FAILURE() << "no connection";
    return Socket();
}

// A listener on a free loopback port, a client connected to it, and the accepted end.
struct Connection {
    Socket listener;
    Socket client;
    Socket accepted;
};

Connection connect_on_loopback() {
    // Aggregate initialisation fills only the listener. The client and accepted ends start as
    // empty sockets and stay that way if connecting fails.
    Connection connection{listener_on("127.0.0.1:0")};
    auto client = connect_tcp(loopback(port_of(connection.listener)));
    EXPECT_TRUE(client) << client.error();
    if (client) {
        connection.client = std::move(*client);
        connection.accepted = accept_within(connection.listener);
    }
    return connection;
}

bool close_on_exec(const Socket& socket) {
    // Reads the descriptor flags from the kernel with fcntl, so the check does not depend on
    // anything the Socket object records.
    return (::fcntl(socket.native_handle(), F_GETFD) & FD_CLOEXEC) != 0;
}

TEST(Net, AddressInUseWhileAnotherSocketListens) {
    // The IPv4 form and the bracketed IPv6 form both go through the same host:port parsing.
    for (const std::string host : {"127.0.0.1", "[::1]"}) {
        Socket first = listener_on(host + ":0");
        const std::string address = host + ":" + std::to_string(port_of(first));
        const auto second = bind_tcp_listener(address, 128);
        ASSERT_FALSE(second) << address;
        // The second bind must fail with the system's EADDRINUSE text. Closing the first socket
        // must then free the address and mark the Socket as closed.
        EXPECT_EQ(second.error(), system::os_error_text(EADDRINUSE));
        close_socket(first);
        EXPECT_FALSE(first.is_open());
        EXPECT_TRUE(bind_tcp_listener(address, 128)) << "free again once closed";
    }
}

TEST(Net, PortIsFreeAtOnceAfterAConnectionThatThisSideClosedFirst) {
    // The side that closes first keeps the connection in TIME_WAIT for a while; that must not
    // keep the port from being bound again.
    auto [listener, client, served] = connect_on_loopback();
    const std::string address = loopback(port_of(listener));
    ASSERT_TRUE(socket_write_all(client, "ping"));
    char buffer[16];
    // value_or(0) turns a failed receive into a size mismatch instead of an access to a missing
    // value.
    ASSERT_EQ(socket_receive(served, buffer).value_or(0), 4u);
    ASSERT_TRUE(socket_write_all(served, "pong"));
    // Closing the served end before the client puts the TIME_WAIT state on the side that owns the
    // listener's port.
    close_socket(served);
    EXPECT_EQ(socket_receive(client, buffer).value_or(0), 4u);
    // 99 is only a sentinel different from 0, so a failed receive cannot pass as end of stream.
    EXPECT_EQ(socket_receive(client, buffer).value_or(99), 0u) << "end of stream";
    close_socket(client);
    close_socket(listener);

    const auto again = bind_tcp_listener(address, 128);
    EXPECT_TRUE(again) << again.error();
}

TEST(Net, AcceptGivesNothingWhenNothingIsPending) {
    Socket listener = listener_on("127.0.0.1:0");
    // Without nonblocking mode the accept would wait forever, since no client ever connects.
    ASSERT_TRUE(set_socket_nonblocking(listener));
    const auto accepted = accept_connection(listener);
    ASSERT_TRUE(accepted) << accepted.error();
    // Success with an empty value is the "nothing pending" answer, which is distinct from an
    // error.
    EXPECT_FALSE(accepted->has_value());
}

TEST(Net, AcceptFailsOnASocketThatDoesNotListen) {
    // Nothing listens on port 1 here, so the connect attempt is refused.
    auto client = connect_tcp("127.0.0.1:1");
    EXPECT_FALSE(client);
    Socket listener = listener_on("127.0.0.1:0");
    auto connected = connect_tcp(loopback(port_of(listener)));
    ASSERT_TRUE(connected);
    // Accepting on a connected socket that is not listening fails with the system's EINVAL.
    const auto accepted = accept_connection(*connected);
    ASSERT_FALSE(accepted);
    EXPECT_EQ(accepted.error(), system::os_error_text(EINVAL));
}

TEST(Net, SocketsAreCloseOnExec) {
    // The accepted end is checked too, because descriptor flags such as FD_CLOEXEC are not
    // inherited from the listener through accept.
    const auto [listener, client, accepted] = connect_on_loopback();
    EXPECT_TRUE(close_on_exec(listener));
    EXPECT_TRUE(close_on_exec(client));
    EXPECT_TRUE(close_on_exec(accepted));
}

TEST(Net, BlockingModeAndReadTimeout) {
    auto [listener, client, accepted] = connect_on_loopback();
    ASSERT_TRUE(set_socket_nonblocking(accepted));
    EXPECT_NE(::fcntl(accepted.native_handle(), F_GETFL) & O_NONBLOCK, 0);
    // Passing false switches the socket back to blocking, and the O_NONBLOCK bit is checked after
    // each change.
    ASSERT_TRUE(set_socket_nonblocking(accepted, false));
    EXPECT_EQ(::fcntl(accepted.native_handle(), F_GETFL) & O_NONBLOCK, 0);
    ASSERT_TRUE(set_socket_read_timeout(accepted, 100ms));
    char buffer[8];
    // The socket is blocking but has a 100 ms receive timeout, so a silent peer yields EAGAIN
    // instead of hanging.
    const auto silent = socket_receive(accepted, buffer);
    ASSERT_FALSE(silent);
    EXPECT_EQ(silent.error(), system::os_error_text(EAGAIN));
}

TEST(Net, WritingToAGonePeerFailsWithoutASignal) {
    auto [listener, client, accepted] = connect_on_loopback();
    close_socket(client);
    // The first 64 KiB writes may simply be buffered by the kernel. The loop keeps writing, at
    // most 64 times (4 MiB), until the closed peer makes one fail.
    const std::string chunk(1 << 16, 'x');
    Result<void> written;
    for (int i = 0; i < 64 && written; ++i) {
        written = socket_write_all(accepted, chunk);
    }
    ASSERT_FALSE(written);
    // Timing decides whether EPIPE or ECONNRESET is reported. What matters is that an error comes
    // back rather than the process being stopped by SIGPIPE.
    EXPECT_TRUE(written.error() == system::os_error_text(EPIPE) ||
                written.error() == system::os_error_text(ECONNRESET))
        << written.error();
}

TEST(Net, AddressesThatAreNotSocketAddressesAreRefused) {
    // Refused inputs: empty text, a missing or empty port, a port above 65535, a host name,
    // unbracketed IPv6, bracketed IPv4, a bracketed address without a port, and trailing
    // non-digits.
    for (const char* text : {"", "127.0.0.1", "127.0.0.1:", "127.0.0.1:65536", "localhost:80",
                             "::1:80", "[::1]", "[127.0.0.1]:80", "127.0.0.1:8x"}) {
        const auto bound = bind_tcp_listener(text, 128);
        ASSERT_FALSE(bound) << text;
        EXPECT_EQ(bound.error(), system::os_error_text(EINVAL)) << text;
    }
}

}  // namespace
}  // namespace vorn::net
