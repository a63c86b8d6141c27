#pragma once
// The one-shot HTTP receiver of the browser's redirect on the loopback callback port.

#include <array>
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/net/net.h"

namespace vorn::oauth {

inline constexpr int OAUTH_CALLBACK_TIMEOUT_SECS = 300;
inline constexpr int OAUTH_ACCEPT_POLL_MS = 50;
inline constexpr int OAUTH_READ_TIMEOUT_SECS = 5;
inline constexpr std::size_t OAUTH_REQUEST_BUFFER_BYTES = 16384;
inline constexpr int OAUTH_PAGE_CLOSE_DELAY_MS = 1200;

// What the receiver gives back: this origin followed by the requested target.
inline constexpr std::string_view OAUTH_CALLBACK_ORIGIN = "http://localhost:51121";

inline constexpr std::string_view OAUTH_CALLBACK_PAGE =
    "<!doctype html><html lang=\"id\"><meta charset=\"utf-8\"><title>Vorn AI</title><body "
    "style=\"font-family:system-ui;background:#071a36;color:white;display:grid;place-items:"
    "center;min-height:100vh;margin:0\"><main style=\"text-align:center\"><h1>Koneksi "
    "diterima</h1><p>Koneksi dilanjutkan otomatis. Anda dapat menutup jendela ini dan kembali ke "
    "Vorn AI Desktop.</p><script>window.setTimeout(()=>window.close(),1200)</script></main></"
    "body></html>";

namespace detail {

// The delay of the page's `window.close()` timer in milliseconds; -1 when it has none.
constexpr int page_close_delay_ms(std::string_view page) {
    constexpr std::string_view timer = "window.close(),";
    const std::size_t start = page.find(timer);
    if (start == std::string_view::npos) {
        return -1;
    }
    std::size_t at = start + timer.size();
    int delay = 0;
    for (; at < page.size() && page[at] >= '0' && page[at] <= '9'; ++at) {
        delay = delay * 10 + (page[at] - '0');
    }
    const bool closed = at > start + timer.size() && at < page.size() && page[at] == ')';
    return closed ? delay : -1;
}

static_assert(page_close_delay_ms(OAUTH_CALLBACK_PAGE) == OAUTH_PAGE_CLOSE_DELAY_MS,
              "the page closes itself after OAUTH_PAGE_CLOSE_DELAY_MS");

inline constexpr std::string_view RESPONSE_HEAD =
    "HTTP/1.1 200 OK\r\n"
    "Content-Type: text/html; charset=utf-8\r\n"
    "Content-Length: ";
inline constexpr std::string_view RESPONSE_HEAD_END =
    "\r\n"
    "Connection: close\r\n"
    "Cache-Control: no-store\r\n"
    "\r\n";

constexpr std::size_t decimal_digits(std::size_t n) {
    std::size_t digits = 1;
    for (; n >= 10; n /= 10) {
        ++digits;
    }
    return digits;
}

// The head with the page's byte length in decimal, then the page.
constexpr auto callback_response_bytes() {
    constexpr std::size_t length_digits = decimal_digits(OAUTH_CALLBACK_PAGE.size());
    std::array<char, RESPONSE_HEAD.size() + length_digits + RESPONSE_HEAD_END.size() +
                         OAUTH_CALLBACK_PAGE.size()>
        bytes{};
    std::size_t at = 0;
    for (const char c : RESPONSE_HEAD) {
        bytes[at++] = c;
    }
    for (std::size_t n = OAUTH_CALLBACK_PAGE.size(), i = 0; i < length_digits; ++i, n /= 10) {
        bytes[at + length_digits - 1 - i] = static_cast<char>('0' + n % 10);
    }
    at += length_digits;
    for (const char c : RESPONSE_HEAD_END) {
        bytes[at++] = c;
    }
    for (const char c : OAUTH_CALLBACK_PAGE) {
        bytes[at++] = c;
    }
    return bytes;
}

inline constexpr auto CALLBACK_RESPONSE_BYTES = callback_response_bytes();

}  // namespace detail

// The whole answer to the callback request: status line, five headers, the page.
inline constexpr std::string_view OAUTH_CALLBACK_RESPONSE(detail::CALLBACK_RESPONSE_BYTES.data(),
                                                          detail::CALLBACK_RESPONSE_BYTES.size());

inline constexpr std::string_view OAUTH_ACCEPT_FAILED_TEXT = "Callback OAuth lokal gagal: ";
inline constexpr std::string_view OAUTH_TIMED_OUT_TEXT =
    "Waktu login Google berakhir. Coba hubungkan kembali.";
inline constexpr std::string_view OAUTH_READ_FAILED_TEXT = "Hasil OAuth lokal tidak dapat dibaca: ";
inline constexpr std::string_view OAUTH_INVALID_REQUEST_TEXT = "Callback OAuth lokal tidak valid";
inline constexpr std::string_view OAUTH_ANSWER_FAILED_TEXT =
    "Jawaban callback OAuth tidak dapat dikirim: ";

// Waits for the first connection on any of `listeners` (non-blocking listening sockets, in
// order of preference), reads one request from it, answers a request for the callback with
// OAUTH_CALLBACK_PAGE and gives OAUTH_CALLBACK_ORIGIN followed by the requested target. Every
// socket is closed when it returns, on every path: the connection first, then the listeners.
//
// Passes over the listeners every OAUTH_ACCEPT_POLL_MS; after a pass without a connection it
// ends once `deadline` (OAUTH_CALLBACK_TIMEOUT_SECS from its start; tests pass less) has passed.
// Blocks the calling thread until then.
Result<std::string> wait_for_oauth_callback(
    std::vector<net::Socket> listeners,
    std::chrono::milliseconds deadline = std::chrono::seconds(OAUTH_CALLBACK_TIMEOUT_SECS));

}  // namespace vorn::oauth
