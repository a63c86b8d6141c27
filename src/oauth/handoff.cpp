#include "oauth/handoff.h"

#include "config/app_config.h"
#include "platform/process/process.h"

namespace vorn::oauth {
namespace {

bool names_google_sign_in(const url::Url& url) {
    return url.scheme() == "https" && url.host() && *url.host() == config::GOOGLE_OAUTH_HOST;
}

}  // namespace

bool is_google_oauth_url(std::string_view url) {
    const auto parsed = url::parse_url(url);
    return parsed && names_google_sign_in(*parsed);
}

Result<void> open_in_browser(const webshell::AppHandle& app, std::string_view url) {
    if (auto started = webshell::open_with_default_app(app, url); !started) {
        return fail(std::string(BROWSER_FAILED_TEXT) + started.error());
    }
    return {};
}

Result<void> open_external_oauth(const webshell::AppHandle& app, std::string_view url) {
    const auto parsed = url::parse_url(url);
    if (!parsed || !names_google_sign_in(*parsed)) {
        return fail(std::string(GOOGLE_OAUTH_REFUSED_TEXT));
    }
    // The browser gets the address that was checked. The page's own text may differ from it by
    // white space and control characters that the parser drops, and the opener reads those its
    // own way (a leading blank makes xdg-open take the text for a file path).
    return open_in_browser(app, parsed->href());
}

bool guard_oauth_navigation(const webshell::PageRef& page, const url::Url& target) {
    if (!names_google_sign_in(target)) {
        return true;
    }
    if (auto opened = open_in_browser(page.app, target.href()); !opened) {
        process::write_error_line(std::string(GUARD_FAILED_TEXT) + opened.error());
    }
    return false;
}

}  // namespace vorn::oauth
