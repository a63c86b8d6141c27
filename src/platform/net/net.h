#pragma once
// Loopback TCP: listeners with non-blocking accept, connections with a receive time-out.
// Every socket is created close-on-exec, so no started program inherits one.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"
#include "platform/fs/unique_fd.h"

namespace vorn::net {

// An open socket, closed when it goes away (or earlier with close_socket). Move-only.
class Socket {
  public:
    Socket() = default;
    explicit Socket(fs::UniqueFd fd) noexcept : m_fd(std::move(fd)) {}

    bool is_open() const { return static_cast<bool>(m_fd); }
    int native_handle() const { return m_fd.get(); }

  private:
    friend void close_socket(Socket& socket);
    fs::UniqueFd m_fd;
};

// A TCP socket of the address's family bound to `address` ("127.0.0.1:51121", "[::1]:51121";
// port 0 picks a free one) and listening with `backlog`. A port that another socket listens on
// at that address fails the bind; connections of the port that were closed and only wait out
// TIME_WAIT do not. The error is the system's text.
Result<Socket> bind_tcp_listener(std::string_view address, int backlog);

// The port a bound socket has (useful after binding port 0).
Result<std::uint16_t> local_port(const Socket& socket);

// Switches the socket to non-blocking (`on`) or blocking mode.
Result<void> set_socket_nonblocking(Socket& socket, bool on = true);

// A pending connection of a listener, or nothing when none is pending (the would-block case).
// Conditions that only mean "nothing to take now" (an interrupted call, a connection that the
// peer dropped before it was taken) also give nothing. The error is any other failure.
Result<std::optional<Socket>> accept_connection(Socket& listener);

// The longest a receive waits for data before it fails.
Result<void> set_socket_read_timeout(Socket& socket, std::chrono::milliseconds timeout);

// One receive into `buffer`: the number of bytes read, 0 when the peer closed the connection.
Result<std::size_t> socket_receive(Socket& socket, std::span<char> buffer);

// Sends all of `bytes`, resuming partial and interrupted sends.
Result<void> socket_write_all(Socket& socket, std::string_view bytes);

// Closes the socket now (no shutdown first); nothing when it is closed already.
void close_socket(Socket& socket);

// A TCP connection to `address` (tests use it to play the browser).
Result<Socket> connect_tcp(std::string_view address);

}  // namespace vorn::net
