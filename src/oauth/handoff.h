#pragma once
// Google sign-in pages go to the default browser, never into the window.

#include <string>
#include <string_view>

#include "base/result.h"
#include "base/url/url.h"
#include "platform/webshell/builder.h"

namespace vorn::oauth {

// The plugin whose only hook is guard_oauth_navigation.
inline constexpr std::string_view OAUTH_GUARD_PLUGIN = "external-oauth-guard";

inline constexpr std::string_view GOOGLE_OAUTH_REFUSED_TEXT = "Alamat OAuth Google tidak diizinkan";
inline constexpr std::string_view BROWSER_FAILED_TEXT = "Browser default tidak dapat dibuka: ";
inline constexpr std::string_view GUARD_FAILED_TEXT =
    "OAuth Google tidak dapat dipindahkan ke browser: ";

// Whether `url` parses as an https URL whose host is exactly GOOGLE_OAUTH_HOST. Port, user
// information, path, query and fragment are not looked at.
bool is_google_oauth_url(std::string_view url);

// Starts the default browser on `url` through the shell of `app` (webshell's
// open_with_default_app) and returns at once; never waits for it. A start that fails (the
// opener missing included) gives BROWSER_FAILED_TEXT with the shell's text.
Result<void> open_in_browser(const webshell::AppHandle& app, std::string_view url);

// The command: opens a Google sign-in page in the browser.
Result<void> open_external_oauth(const webshell::AppHandle& app, std::string_view url);

// The navigation hook: a main-frame navigation to a Google sign-in page is cancelled (false)
// and the page goes to the browser of the page's application instead; every other navigation
// goes on (true). A browser that cannot be started is reported by one line on standard error.
bool guard_oauth_navigation(const webshell::PageRef& page, const url::Url& target);

}  // namespace vorn::oauth
