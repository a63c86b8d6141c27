// The callback receiver over real loopback sockets, on listeners of the test's own (free ports),
// so that these tests may run beside each other and beside a real capture.

#include "oauth/receiver.h"

#include <cerrno>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/system/os_error.h"

namespace vorn::oauth {
namespace {

using namespace std::chrono_literals;

// The answer, written out independently of the program's constants.
constexpr std::string_view EXPECTED_PAGE =
    R"(<!doctype html><html lang="id"><meta charset="utf-8"><title>Vorn AI</title><body style="font-family:system-ui;background:#071a36;color:white;display:grid;place-items:center;min-height:100vh;margin:0"><main style="text-align:center"><h1>Koneksi diterima</h1><p>Koneksi dilanjutkan otomatis. Anda dapat menutup jendela ini dan kembali ke Vorn AI Desktop.</p><script>window.setTimeout(()=>window.close(),1200)</script></main></body></html>)";
// The headers and the page must agree: `Content-Length` 436 is the page's byte count, which the
// first test checks against the program's page constant.
const std::string EXPECTED_RESPONSE =
    "HTTP/1.1 200 OK\r\n"
    "Content-Type: text/html; charset=utf-8\r\n"
    "Content-Length: 436\r\n"
    "Connection: close\r\n"
    "Cache-Control: no-store\r\n"
    "\r\n" +
    std::string(EXPECTED_PAGE);

// A bound listening socket together with the text address used to connect to it or to bind it
// again.
struct Listener {
    net::Socket socket;
    std::string address;  // "127.0.0.1:<port>" or "[::1]:<port>"
};

// Binding port 0 lets the system pick a free port, so parallel tests never collide. The socket is
// made non-blocking for the receiver's passes, and the chosen port is read back into the address.
// A failed bind or port lookup is recorded as a test failure.
Listener listen_on(const std::string& host) {
    auto bound = net::bind_tcp_listener(host + ":0", 128);
    EXPECT_TRUE(bound) << bound.error();
    EXPECT_TRUE(net::set_socket_nonblocking(*bound));
    const auto port = net::local_port(*bound);
    return {std::move(*bound), host + ":" + std::to_string(port.value_or(0))};
}

// A receiver on the loopback listeners of both families, run on a thread of its own.
class Receiver {
  public:
    // The IPv6 listener is pushed first, so it is the first listener in the receiver's vector.
    // Passing `start = false` lets a test queue connections and bytes before the receiver's first
    // pass.
    explicit Receiver(std::chrono::milliseconds deadline = 20s, bool start = true)
        : m_deadline(deadline) {
        Listener v6 = listen_on("[::1]");
        Listener v4 = listen_on("127.0.0.1");
        v6_address = v6.address;
        v4_address = v4.address;
        m_listeners.push_back(std::move(v6.socket));
        m_listeners.push_back(std::move(v4.socket));
        if (start) {
            this->start();
        }
    }

    // The listeners are moved out here, so a second call would hand the receiver none. The future
    // from `std::async` blocks in its destructor until the receiver returns, so a `Receiver` never
    // outlives its thread.
    void start() {
        m_result = std::async(std::launch::async, [this] {
            return wait_for_oauth_callback(std::move(m_listeners), m_deadline);
        });
    }

    // The 30 s bound is longer than the default 20 s deadline, so a receiver that keeps its
    // deadline is always ready in time. `get` can be called only once.
    Result<std::string> result() {
        EXPECT_EQ(m_result.wait_for(30s), std::future_status::ready);
        return m_result.get();
    }

    // Once the receiver has ended, both ports can be listened on again at once.
    void expect_ports_free() {
        // Each bind succeeds only if the receiver has closed both of its listeners.
        for (const std::string& address : {v6_address, v4_address}) {
            const auto again = net::bind_tcp_listener(address, 128);
            EXPECT_TRUE(again) << address << ": " << again.error();
        }
    }

    std::string v6_address;
    std::string v4_address;

  private:
    std::chrono::milliseconds m_deadline;
    std::vector<net::Socket> m_listeners;
    std::future<Result<std::string>> m_result;
};

// The 20 s read time-out keeps `read_to_end` from hanging on a peer that never closes. When the
// connect fails, an empty socket is returned after the failure is recorded.
net::Socket connect_to(const std::string& address) {
    auto connected = net::connect_tcp(address);
    EXPECT_TRUE(connected) << address << ": " << connected.error();
    EXPECT_TRUE(net::set_socket_read_timeout(*connected, 20s));
    return connected ? std::move(*connected) : net::Socket();
}

// Everything the peer sends until it closes; the error text when the connection breaks.
Result<std::string> read_to_end(net::Socket& socket) {
    std::string all;
    char buffer[4096];
    for (;;) {
        // A failed receive, such as a reset, ends the read with its error text, and any bytes
        // gathered so far are dropped.
        const auto n = net::socket_receive(socket, buffer);
        if (!n) {
            return fail(n.error());
        }
        // Zero bytes means the peer closed in order, so all the bytes gathered so far are the
        // answer.
        if (*n == 0) {
            return all;
        }
        all.append(buffer, *n);
    }
}

// Sends `request` as a browser would and gives what came back.
Result<std::string> send_request(const std::string& address, std::string_view request) {
    net::Socket client = connect_to(address);
    EXPECT_TRUE(net::socket_write_all(client, request));
    return read_to_end(client);
}

TEST(Receiver, AnswersTheCallbackWithThePageAndGivesTheFullAddress) {
    EXPECT_EQ(OAUTH_CALLBACK_RESPONSE, EXPECTED_RESPONSE);
    EXPECT_EQ(OAUTH_CALLBACK_PAGE.size(), 436u);

    Receiver receiver;
    const auto answer = send_request(receiver.v4_address,
                                     "GET /oauth-callback?state=a&code=b HTTP/1.1\r\n"
                                     "Host: localhost:51121\r\n"
                                     "User-Agent: test\r\n"
                                     "Accept: text/html\r\n\r\n");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, EXPECTED_RESPONSE);
    const auto result = receiver.result();
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, "http://localhost:51121/oauth-callback?state=a&code=b");
    receiver.expect_ports_free();
}

// The cases cover runs of spaces or tabs between fields, lines ending in LF alone, a POST with a
// body, a missing HTTP version, and no line end at all. Percent escapes and `+` are kept exactly
// as sent.
TEST(Receiver, RequestLinesAreReadTheSameWhateverTheirSpacing) {
    const std::pair<const char*, const char*> cases[] = {
        {"GET /oauth-callback?code=lf HTTP/1.1\nHost: localhost\n\n", "/oauth-callback?code=lf"},
        {"GET\t/oauth-callback?code=tab\tHTTP/1.1\r\n\r\n", "/oauth-callback?code=tab"},
        {"GET   /oauth-callback?code=runs    HTTP/1.1\r\n\r\n", "/oauth-callback?code=runs"},
        {"POST /oauth-callback?code=post HTTP/1.1\r\nContent-Length: 3\r\n\r\na=b",
         "/oauth-callback?code=post"},
        {"GET /oauth-callback\r\n", "/oauth-callback"},
        {"GET /oauth-callback?%41+%20=%zz", "/oauth-callback?%41+%20=%zz"},
    };
    for (const auto& [request, target] : cases) {
        // A new receiver is needed for each case, because each receiver ends after a single
        // request.
        Receiver receiver;
        const auto answer = send_request(receiver.v6_address, request);
        ASSERT_TRUE(answer) << request << ": " << answer.error();
        EXPECT_EQ(*answer, EXPECTED_RESPONSE) << request;
        EXPECT_EQ(receiver.result().value_or("error"),
                  std::string("http://localhost:51121") + target)
            << request;
    }
}

// Only the exact path `/oauth-callback`, alone or followed by `?`, is accepted. A trailing slash,
// a longer name, a fragment, other letter case, the root, the absolute form, a missing method and
// a leading blank line are all refused.
TEST(Receiver, OtherTargetsAreClosedUnanswered) {
    for (const char* request : {
             "GET /oauth-callback/ HTTP/1.1\r\n\r\n",
             "GET /oauth-callbackx?code=a HTTP/1.1\r\n\r\n",
             "GET /oauth-callback#a HTTP/1.1\r\n\r\n",
             "GET /OAUTH-CALLBACK?code=a HTTP/1.1\r\n\r\n",
             "GET / HTTP/1.1\r\n\r\n",
             "GET http://localhost:51121/oauth-callback?code=a HTTP/1.1\r\n\r\n",
             "/oauth-callback?code=a\r\n\r\n",
             "\r\nGET /oauth-callback HTTP/1.1\r\n\r\n",
         }) {
        Receiver receiver;
        const auto answer = send_request(receiver.v4_address, request);
        // Closed without a word: the end of the stream, or a reset when the close found
        // request bytes that nobody read.
        if (answer) {
            EXPECT_EQ(*answer, "") << request;
        }
        // One bad request ends the wait with the invalid-callback error; the receiver does not go
        // on to wait for another connection.
        const auto result = receiver.result();
        ASSERT_FALSE(result) << request;
        EXPECT_EQ(result.error(), "Callback OAuth lokal tidak valid") << request;
        receiver.expect_ports_free();
    }
}

// An empty connection, closed before any byte was sent, is refused like a malformed request.
TEST(Receiver, AConnectionClosedBeforeSendingIsNoRequest) {
    Receiver receiver;
    { net::Socket client = connect_to(receiver.v4_address); }
    const auto result = receiver.result();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Callback OAuth lokal tidak valid");
    receiver.expect_ports_free();
}

TEST(Receiver, ASilentConnectionEndsWithTheReadErrorAfterFiveSeconds) {
    Receiver receiver;
    net::Socket client = connect_to(receiver.v6_address);
    const auto started = std::chrono::steady_clock::now();
    const auto result = receiver.result();
    const auto waited = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(),
              "Hasil OAuth lokal tidak dapat dibaca: " + system::os_error_text(EAGAIN));
    // The lower bound is one second under the receive time-out, to leave room for timing slack.
    EXPECT_GE(waited, 4s) << "the receive time-out is 5 s";
    // After the failed read the receiver only closes the connection, so the client reads an end of
    // stream with no bytes.
    const auto rest = read_to_end(client);
    EXPECT_EQ(rest.value_or(""), "") << "nothing was written";
    receiver.expect_ports_free();
}

TEST(Receiver, OnlyOneReadIsMade) {
    // The request line arrives in two pieces; the first piece is all that is read.
    Receiver receiver;
    net::Socket client = connect_to(receiver.v4_address);
    ASSERT_TRUE(net::socket_write_all(client, "GET /oauth-callback?code=first"));
    // The pause lets the receiver's single read take the first piece alone, so the target stops at
    // `first`.
    std::this_thread::sleep_for(300ms);
    (void)net::socket_write_all(client, "part HTTP/1.1\r\n\r\n");
    EXPECT_EQ(receiver.result().value_or("error"),
              "http://localhost:51121/oauth-callback?code=first");
}

TEST(Receiver, ReadsAtMostTheBufferSize) {
    // The receiver is not started yet, so the whole request of more than 20 000 bytes is already
    // queued when the first read happens.
    Receiver receiver(20s, false);
    net::Socket client = connect_to(receiver.v4_address);
    const std::string target = "/oauth-callback?code=" + std::string(20000, 'x');
    // All of it has arrived before the receiver starts: it still reads no more than its buffer.
    ASSERT_TRUE(net::socket_write_all(client, "GET " + target + " HTTP/1.1\r\n\r\n"));
    receiver.start();
    const auto result = receiver.result();
    ASSERT_TRUE(result) << result.error();
    // The four bytes `GET ` take the front of the buffer, so the target fills the remaining
    // `OAUTH_REQUEST_BUFFER_BYTES - 4` bytes. With no line end inside the buffer, the target runs
    // to the buffer's end.
    EXPECT_EQ(*result, "http://localhost:51121" + target.substr(0, OAUTH_REQUEST_BUFFER_BYTES - 4));
}

// Both requests are pending before the receiver starts, and the IPv4 one was written first. Yet
// the IPv6 connection wins, because a pass checks the listeners in vector order and IPv6 is first.
TEST(Receiver, BothListenersPendingInOnePassTakesTheFirstListeners) {
    Receiver receiver(20s, false);
    net::Socket v6 = connect_to(receiver.v6_address);
    net::Socket v4 = connect_to(receiver.v4_address);
    ASSERT_TRUE(net::socket_write_all(v4, "GET /oauth-callback?from=v4 HTTP/1.1\r\n\r\n"));
    ASSERT_TRUE(net::socket_write_all(v6, "GET /oauth-callback?from=v6 HTTP/1.1\r\n\r\n"));
    receiver.start();
    EXPECT_EQ(receiver.result().value_or("error"), "http://localhost:51121/oauth-callback?from=v6");
    EXPECT_EQ(read_to_end(v6).value_or("error"), EXPECTED_RESPONSE);
    const auto other = read_to_end(v4);
    // The connection that was not taken ends with an end of stream or a reset, but never with
    // bytes.
    EXPECT_FALSE(other && !other->empty()) << "the other connection is never answered";
    receiver.expect_ports_free();
}

TEST(Receiver, NoConnectionByTheDeadlineEndsTheWait) {
    // A 150 ms deadline with no connection ends the wait with the time-out error, not an
    // invalid-callback error.
    Receiver receiver(150ms);
    const auto result = receiver.result();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Waktu login Google berakhir. Coba hubungkan kembali.");
    receiver.expect_ports_free();
}

TEST(Receiver, AConnectionPendingAtTheDeadlineIsStillTaken) {
    // The clock is read only after a pass: with the deadline already over, the first pass still
    // takes what is pending.
    Receiver receiver(0ms, false);
    net::Socket client = connect_to(receiver.v4_address);
    ASSERT_TRUE(net::socket_write_all(client, "GET /oauth-callback?late=1 HTTP/1.1\r\n\r\n"));
    receiver.start();
    EXPECT_EQ(receiver.result().value_or("error"), "http://localhost:51121/oauth-callback?late=1");
}

TEST(Receiver, AListenerThatFailsToAcceptEndsTheWait) {
    // A socket that is not listening cannot accept: any error but "nothing pending" ends it.
    auto plain = net::bind_tcp_listener("127.0.0.1:0", 1);
    ASSERT_TRUE(plain);
    // The `plain` listener stays open for the whole test so that this connection is made and stays
    // up.
    auto client = net::connect_tcp("127.0.0.1:" + std::to_string(net::local_port(*plain).value()));
    ASSERT_TRUE(client);
    std::vector<net::Socket> listeners;
    listeners.push_back(std::move(*client));  // connected, not listening
    const auto result = wait_for_oauth_callback(std::move(listeners), 1s);
    ASSERT_FALSE(result);
    // EINVAL is the error `accept` gives on a socket that is not listening.
    EXPECT_EQ(result.error(), "Callback OAuth lokal gagal: " + system::os_error_text(EINVAL));
}

}  // namespace
}  // namespace vorn::oauth
