#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "platform/net/net.h"
#include "platform/system/os_error.h"

namespace vorn::net {
namespace {

// A socket address from its text: "a.b.c.d:port" or "[v6]:port".
struct Address {
    sockaddr_storage storage{};
    socklen_t length = 0;
    int family = AF_UNSPEC;
};

std::optional<Address> parse_address(std::string_view text) {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view host = text.substr(0, colon);
    const std::string_view port_text = text.substr(colon + 1);
    unsigned port = 0;
    const auto [end, error] =
        std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    if (port_text.empty() || error != std::errc() || end != port_text.data() + port_text.size() ||
        port > 65535) {
        return std::nullopt;
    }
    Address address;
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        const std::string inner(host.substr(1, host.size() - 2));
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&address.storage);
        if (::inet_pton(AF_INET6, inner.c_str(), &v6->sin6_addr) != 1) {
            return std::nullopt;
        }
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<std::uint16_t>(port));
        address.length = sizeof(sockaddr_in6);
        address.family = AF_INET6;
        return address;
    }
    const std::string inner(host);
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address.storage);
    if (::inet_pton(AF_INET, inner.c_str(), &v4->sin_addr) != 1) {
        return std::nullopt;
    }
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<std::uint16_t>(port));
    address.length = sizeof(sockaddr_in);
    address.family = AF_INET;
    return address;
}

Result<Address> address_of(std::string_view text) {
    if (auto address = parse_address(text)) {
        return *address;
    }
    return fail(system::os_error_text(EINVAL));
}

int fd_of(const Socket& socket) {
    return socket.native_handle();
}

// A new TCP socket of `family`, close-on-exec.
Result<Socket> new_tcp_socket(int family) {
    Socket socket(fs::UniqueFd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP)));
    if (!socket.is_open()) {
        return fail(system::last_os_error_text());
    }
    return socket;
}

// Errors after which accept has nothing to give now but may have later (see accept(2): the
// network errors of a connection that went away before it was taken are passed on by accept).
bool nothing_to_take(int error) {
    switch (error) {
        case EAGAIN:
#if EWOULDBLOCK != EAGAIN
        case EWOULDBLOCK:
#endif
        case EINTR:
        case ECONNABORTED:
        case EPROTO:
        case ENETDOWN:
        case ENOPROTOOPT:
        case EHOSTDOWN:
        case ENONET:
        case EHOSTUNREACH:
        case ENETUNREACH:
            return true;
        default:
            return false;
    }
}

}  // namespace

void close_socket(Socket& socket) {
    socket.m_fd.reset();
}

Result<Socket> bind_tcp_listener(std::string_view address_text, int backlog) {
    const Address address = VORN_TRY(address_of(address_text));
    Socket socket = VORN_TRY(new_tcp_socket(address.family));
    // On POSIX systems SO_REUSEADDR only lets the port be bound again while connections that
    // this program closed wait out TIME_WAIT; a socket that listens on the address still makes
    // the bind fail, with or without it. Without it, one served callback would keep the port
    // unbindable for a minute. (Windows gives SO_REUSEADDR another meaning, taking over a bound
    // port: a backend there must not set it.)
    const int reuse = 1;
    if (::setsockopt(fd_of(socket), SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) != 0) {
        return fail(system::last_os_error_text());
    }
    if (::bind(fd_of(socket), reinterpret_cast<const sockaddr*>(&address.storage),
               address.length) != 0 ||
        ::listen(fd_of(socket), backlog) != 0) {
        return fail(system::last_os_error_text());
    }
    return socket;
}

Result<std::uint16_t> local_port(const Socket& socket) {
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    if (::getsockname(fd_of(socket), reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
        return fail(system::last_os_error_text());
    }
    if (storage.ss_family == AF_INET6) {
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_port);
    }
    return ntohs(reinterpret_cast<const sockaddr_in*>(&storage)->sin_port);
}

Result<void> set_socket_nonblocking(Socket& socket, bool on) {
    const int flags = ::fcntl(fd_of(socket), F_GETFL);
    if (flags < 0) {
        return fail(system::last_os_error_text());
    }
    const int wanted = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    if (wanted != flags && ::fcntl(fd_of(socket), F_SETFL, wanted) != 0) {
        return fail(system::last_os_error_text());
    }
    return {};
}

Result<std::optional<Socket>> accept_connection(Socket& listener) {
    const int fd = ::accept4(fd_of(listener), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
        return std::optional<Socket>(Socket(fs::UniqueFd(fd)));
    }
    const int error = errno;
    if (nothing_to_take(error)) {
        return std::optional<Socket>();
    }
    return fail(system::os_error_text(error));
}

Result<void> set_socket_read_timeout(Socket& socket, std::chrono::milliseconds timeout) {
    timeval value{};
    value.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    value.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    if (::setsockopt(fd_of(socket), SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value) != 0) {
        return fail(system::last_os_error_text());
    }
    return {};
}

Result<std::size_t> socket_receive(Socket& socket, std::span<char> buffer) {
    for (;;) {
        const ssize_t n = ::recv(fd_of(socket), buffer.data(), buffer.size(), 0);
        if (n >= 0) {
            return static_cast<std::size_t>(n);
        }
        if (errno != EINTR) {
            return fail(system::last_os_error_text());
        }
    }
}

Result<void> socket_write_all(Socket& socket, std::string_view bytes) {
    while (!bytes.empty()) {
        // No SIGPIPE for a peer that went away: the error comes back as EPIPE instead.
        const ssize_t n = ::send(fd_of(socket), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail(system::last_os_error_text());
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

Result<Socket> connect_tcp(std::string_view address_text) {
    const Address address = VORN_TRY(address_of(address_text));
    Socket socket = VORN_TRY(new_tcp_socket(address.family));
    if (::connect(fd_of(socket), reinterpret_cast<const sockaddr*>(&address.storage),
                  address.length) != 0) {
        return fail(system::last_os_error_text());
    }
    return socket;
}

}  // namespace vorn::net
