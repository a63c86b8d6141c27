#pragma once
// The Antigravity sign-in: a strict check of the authorization URL, loopback listeners on the
// callback port, the browser, and the redirect address the browser brings back.

#include <array>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "oauth/receiver.h"
#include "platform/webshell/app_handle.h"

namespace vorn::oauth {

inline constexpr std::string_view OAUTH_CALLBACK_URL = "http://localhost:51121/oauth-callback";
inline constexpr std::string_view GOOGLE_OAUTH_AUTH_PATH = "/o/oauth2/v2/auth";
inline constexpr std::array<std::string_view, 2> OAUTH_CALLBACK_BIND_ADDRESSES = {
    "[::1]:51121", "127.0.0.1:51121"};
inline constexpr int OAUTH_LISTEN_BACKLOG = 128;

inline constexpr std::string_view ANTIGRAVITY_REFUSED_TEXT =
    "Alamat OAuth Antigravity tidak diizinkan";
inline constexpr std::string_view LISTENER_SETUP_FAILED_TEXT =
    "Callback OAuth lokal tidak dapat disiapkan pada ";
inline constexpr std::string_view PORT_UNAVAILABLE_TEXT =
    "Callback OAuth lokal tidak dapat dimulai. Port 51121 tidak tersedia (";
inline constexpr std::string_view RECEIVER_STOPPED_TEXT = "Penerima OAuth lokal berhenti: ";

// Whether `query` (without "?") holds a form pair named exactly "redirect_uri" whose decoded
// value is exactly OAUTH_CALLBACK_URL. Other pairs, and other redirect_uri pairs, do not matter.
bool has_callback_redirect_uri(std::string_view query);

// Whether `url` is an https URL on GOOGLE_OAUTH_HOST whose normalised path is exactly
// GOOGLE_OAUTH_AUTH_PATH and whose query has the callback redirect.
bool is_antigravity_oauth_url(std::string_view url);

using CaptureAnswer = std::function<void(Result<std::string>)>;

// The command. Checks `url`, binds the callback addresses, starts the browser (open_in_browser
// with `app`) and hands the listeners to wait_for_oauth_callback on the blocking pool; `answer`
// gets the callback URL or the error text, once, from a worker thread. Returns without waiting
// for the receiver. Every socket it opened is closed by the time `answer` runs.
// `receiver_deadline` is for tests.
void capture_antigravity_oauth(const webshell::AppHandle& app, std::string url,
                               CaptureAnswer answer,
                               std::chrono::milliseconds receiver_deadline =
                                   std::chrono::seconds(OAUTH_CALLBACK_TIMEOUT_SECS));

}  // namespace vorn::oauth
