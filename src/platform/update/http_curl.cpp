// The update facility's HTTP client on libcurl.

#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/system/library.h"
#include "platform/update/http.h"

namespace vorn::update {
namespace {

// Handed to CURLOPT_MAXREDIRS, so a longer redirect chain fails the request.
constexpr long MAX_REDIRECTS = 10;

// Folds ASCII case only, and strings of different lengths are never equal.
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

// Strips only spaces and tabs, the blanks HTTP allows around header values.
std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

// libcurl, opened on the first request: the program's start neither loads it nor the TLS stack
// and the other libraries it pulls in.
struct CurlLibrary {
    // Each pointer has the exact type of the libcurl function it stands for, and open_curl fills
    // it by name.
    decltype(&curl_global_init) global_init = nullptr;
    decltype(&curl_easy_init) easy_init = nullptr;
    decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&curl_easy_setopt) easy_setopt = nullptr;
    decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
    decltype(&curl_easy_perform) easy_perform = nullptr;
    decltype(&curl_easy_strerror) easy_strerror = nullptr;
    decltype(&curl_slist_append) slist_append = nullptr;
    decltype(&curl_slist_free_all) slist_free_all = nullptr;
};

constexpr const char* CURL_SONAME = "libcurl.so.4";

// Set once the library is open, bound and initialised; what follows a successful load_curl()
// uses it.
const CurlLibrary* g_curl = nullptr;

// Every symbol is bound before any is called, so one missing symbol fails the whole load;
// curl_global_init then runs once, because load_curl calls this only once. The struct is static,
// so the returned pointer stays valid for the program's life.
Result<const CurlLibrary*> open_curl() {
    void* library = VORN_TRY(system::open_library(CURL_SONAME));
    static CurlLibrary curl;
    const auto bind = [library](const char* name, auto& slot) {
        return system::bind_symbol(library, CURL_SONAME, name, slot);
    };
    VORN_TRY(bind("curl_global_init", curl.global_init));
    VORN_TRY(bind("curl_easy_init", curl.easy_init));
    VORN_TRY(bind("curl_easy_cleanup", curl.easy_cleanup));
    VORN_TRY(bind("curl_easy_setopt", curl.easy_setopt));
    VORN_TRY(bind("curl_easy_getinfo", curl.easy_getinfo));
    VORN_TRY(bind("curl_easy_perform", curl.easy_perform));
    VORN_TRY(bind("curl_easy_strerror", curl.easy_strerror));
    VORN_TRY(bind("curl_slist_append", curl.slist_append));
    VORN_TRY(bind("curl_slist_free_all", curl.slist_free_all));
    if (const CURLcode status = curl.global_init(CURL_GLOBAL_DEFAULT); status != CURLE_OK) {
        return fail(std::string("the HTTP client cannot be initialised: ") +
                    curl.easy_strerror(status));
    }
    return &curl;
}

Result<const CurlLibrary*> load_curl() {
    // A function-local static is initialised once, even with concurrent callers, so the outcome is
    // kept whether it succeeded or failed, and later calls neither retry nor initialise again.
    static const Result<const CurlLibrary*> loaded = [] {
        auto opened = open_curl();
        if (!opened) {
            return Result<const CurlLibrary*>(
                fail("the HTTP client cannot be loaded: " + opened.error()));
        }
        // g_curl is set only on success, before any handle or header list exists, and the deleters
        // below rely on that.
        g_curl = *opened;
        return opened;
    }();
    return loaded;
}

struct EasyDeleter {
    // Used only by http_get after load_curl has succeeded, so g_curl is set whenever this runs.
    void operator()(CURL* curl) const { g_curl->easy_cleanup(curl); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { g_curl->slist_free_all(list); }
};

// What one transfer has seen so far; the callbacks reach it through their user pointer.
struct Transfer {
    CURL* curl = nullptr;
    std::string_view url;
    const HeadHandler* on_head = nullptr;
    const BodyHandler* on_body = nullptr;
    HttpResponseHead head;
    // Limits on_head to one call; it is set before the handler runs, so it stays set even when the
    // handler fails.
    bool head_delivered = false;
    std::optional<std::string> error;  // a handler's error, which ended the transfer
    bool body_complete = false;        // the body handler wanted no more
    // The stall bound: when the body last grew (or the connection was made), and by how much.
    std::optional<std::chrono::milliseconds> stall_timeout;
    std::chrono::steady_clock::time_point last_progress;
    // The byte count libcurl reported at the last progress call that saw the body grow.
    curl_off_t received = 0;

    Result<void> deliver_head() {
        head_delivered = true;
        // The status comes from libcurl and is the final answer's after redirects; the phrase was
        // parsed earlier by on_header_line.
        g_curl->easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &head.status);
        if (head.reason.empty()) {
            head.reason = std::string(standard_reason_phrase(head.status));
        }
        return (*on_head)(head);
    }
};

// One header line of the answer, or its status line; a status line starts a new answer (after a
// redirect or an interim 1xx answer).
std::size_t on_header_line(char* data, std::size_t size, std::size_t count, void* user) {
    // user is the Transfer that http_get passed through CURLOPT_HEADERDATA.
    auto& transfer = *static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    // Each line arrives with its CRLF, which is stripped before parsing.
    while (line.ends_with('\n') || line.ends_with('\r')) {
        line.remove_suffix(1);
    }
    if (line.starts_with("HTTP/")) {
        // Clearing head drops the headers and phrase of a redirect or 1xx answer, so only the
        // final answer's reach on_head. Example: "HTTP/1.1 404 Not Found" gives code_at 8,
        // phrase_at 12 and reason "Not Found"; "HTTP/2 200" has no second space and leaves reason
        // empty.
        transfer.head = {};
        // "HTTP/1.1 404 Not Found": the phrase follows the code.
        const std::size_t code_at = line.find(' ');
        if (code_at != std::string_view::npos) {
            const std::size_t phrase_at = line.find(' ', code_at + 1);
            if (phrase_at != std::string_view::npos) {
                transfer.head.reason = std::string(trim_blanks(line.substr(phrase_at + 1)));
            }
        }
        // Returning fewer bytes than were given would make libcurl abort the transfer.
        return size * count;
    }
    const std::size_t colon = line.find(':');
    // The blank line that ends the headers has no colon and is skipped, as is a line with an empty
    // name; names keep their spelling, while values lose the blanks around them.
    if (colon != std::string_view::npos && colon > 0) {
        transfer.head.headers.push_back(
            {std::string(line.substr(0, colon)), std::string(trim_blanks(line.substr(colon + 1)))});
    }
    return size * count;
}

std::size_t on_body_bytes(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    // The head goes out lazily at the first body callback, by which time every header of the final
    // answer has been seen.
    if (!transfer.head_delivered) {
        if (auto accepted = transfer.deliver_head(); !accepted) {
            transfer.error = std::move(accepted).error();
            // This return makes easy_perform fail, and http_get reports the stored error instead
            // of libcurl's.
            return CURL_WRITEFUNC_ERROR;
        }
    }
    // An empty piece is never handed to on_body.
    if (length == 0) {
        return 0;
    }
    auto taken =
        (*transfer.on_body)(std::span(reinterpret_cast<const std::uint8_t*>(data), length));
    if (!taken) {
        transfer.error = std::move(taken).error();
        return CURL_WRITEFUNC_ERROR;
    }
    if (*taken == BodyNext::done) {
        transfer.body_complete = true;
        // Stopping early also goes through the write error, and body_complete tells http_get to
        // treat it as a success.
        return CURL_WRITEFUNC_ERROR;
    }
    return length;
}

// Runs at least once a second while the transfer lasts: ends it when no body byte has arrived
// for the stall bound since the connection was made or the body last grew.
int on_progress(void* user, curl_off_t /*download_total*/, curl_off_t received,
                curl_off_t /*upload_total*/, curl_off_t /*uploaded*/) {
    auto& transfer = *static_cast<Transfer*>(user);
    const auto now = std::chrono::steady_clock::now();
    curl_off_t connected_after = 0;
    // The pre-transfer time stays 0 until the connection, TLS handshake included, is set up. Until
    // then, and whenever the body grows, the clock restarts, so the stall bound counts from the
    // connection or from the last byte.
    g_curl->easy_getinfo(transfer.curl, CURLINFO_PRETRANSFER_TIME_T, &connected_after);
    if (connected_after == 0 || received != transfer.received) {
        transfer.received = received;
        transfer.last_progress = now;
        return 0;
    }
    // stall_timeout always holds a value here, because http_get installs this callback only after
    // setting it.
    if (now - transfer.last_progress < *transfer.stall_timeout) {
        return 0;
    }
    const auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(now - transfer.last_progress);
    transfer.error = "the request to " + std::string(transfer.url) +
                     " failed: no data received for " + std::to_string(waited.count()) +
                     " milliseconds";
    // A nonzero return aborts the transfer, and the text set above replaces libcurl's.
    return 1;
}

// The certificates of the store libcurl uses by default, then `extra`: the store stays trusted
// and one more certificate joins it.
std::string certificates_with(CURL* curl, const std::string& extra) {
    std::string bundle;
    char* default_bundle = nullptr;
    // CURLINFO_CAINFO names the file libcurl trusts by default; when it is absent or unreadable,
    // the bundle holds only extra.
    if (g_curl->easy_getinfo(curl, CURLINFO_CAINFO, &default_bundle) == CURLE_OK &&
        default_bundle != nullptr) {
        std::ifstream in(default_bundle, std::ios::binary);
        bundle.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // A newline between the two keeps extra's first PEM line from joining the last line of the
    // store.
    if (!bundle.empty() && !bundle.ends_with('\n')) {
        bundle += '\n';
    }
    return bundle + extra;
}

}  // namespace

std::optional<std::string_view> HttpResponseHead::header(std::string_view name) const {
    // A linear search that returns the first match, so a repeated header yields its first value.
    for (const HttpHeader& entry : headers) {
        if (iequals(entry.name, name)) {
            return std::string_view(entry.value);
        }
    }
    return std::nullopt;
}

std::string_view standard_reason_phrase(long status) {
    switch (status) {
        case 100:
            return "Continue";
        case 101:
            return "Switching Protocols";
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 202:
            return "Accepted";
        case 203:
            return "Non-Authoritative Information";
        case 204:
            return "No Content";
        case 205:
            return "Reset Content";
        case 206:
            return "Partial Content";
        case 300:
            return "Multiple Choices";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 304:
            return "Not Modified";
        case 307:
            return "Temporary Redirect";
        case 308:
            return "Permanent Redirect";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 402:
            return "Payment Required";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 406:
            return "Not Acceptable";
        case 407:
            return "Proxy Authentication Required";
        case 408:
            return "Request Timeout";
        case 409:
            return "Conflict";
        case 410:
            return "Gone";
        case 411:
            return "Length Required";
        case 412:
            return "Precondition Failed";
        case 413:
            return "Content Too Large";
        case 414:
            return "URI Too Long";
        case 415:
            return "Unsupported Media Type";
        case 416:
            return "Range Not Satisfiable";
        case 417:
            return "Expectation Failed";
        case 421:
            return "Misdirected Request";
        case 422:
            return "Unprocessable Content";
        case 425:
            return "Too Early";
        case 426:
            return "Upgrade Required";
        case 428:
            return "Precondition Required";
        case 429:
            return "Too Many Requests";
        case 431:
            return "Request Header Fields Too Large";
        case 451:
            return "Unavailable For Legal Reasons";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        case 505:
            return "HTTP Version Not Supported";
        case 511:
            return "Network Authentication Required";
        // The empty phrase makes status_text print the bare code.
        default:
            return "";
    }
}

// Example: {404, "Not Found"} gives "404 Not Found"; {599, ""} gives "599".
std::string status_text(const HttpResponseHead& head) {
    std::string text = std::to_string(head.status);
    if (!head.reason.empty()) {
        text += ' ';
        text += head.reason;
    }
    return text;
}

Result<void> http_get(const HttpRequest& request, const HeadHandler& on_head,
                      const BodyHandler& on_body) {
    // The library is loaded before anything else, so every later use of g_curl finds it set.
    const CurlLibrary& lib = *VORN_TRY(load_curl());
    // The handle is cleaned up on every return, including each early failure.
    std::unique_ptr<CURL, EasyDeleter> curl(lib.easy_init());
    if (!curl) {
        return fail("the HTTP client cannot be built");
    }
    CURL* handle = curl.get();
    // transfer lives in this stack frame for the whole of easy_perform, which the callbacks' user
    // pointers require.
    Transfer transfer{.curl = handle, .url = request.url, .on_head = &on_head, .on_body = &on_body};
    // Zeroed, so an empty first character after a failure means libcurl wrote no message.
    char error_text[CURL_ERROR_SIZE] = {};

    // A copy, so the caller's request stays untouched when Connection: close is added.
    std::vector<HttpHeader> sent = request.headers;
    if (request.read_to_end) {
        // Without a length to go by, a kept-alive connection would never end the body.
        sent.push_back({"Connection", "close"});
    }
    std::unique_ptr<curl_slist, ListDeleter> headers;
    for (const HttpHeader& header : sent) {
        const std::string line = header.name + ": " + header.value;
        // When this fails, the list built so far is still owned by headers and is freed on return.
        curl_slist* extended = lib.slist_append(headers.get(), line.c_str());
        if (extended == nullptr) {
            return fail("the HTTP client cannot be built: out of memory");
        }
        // slist_append returns the same head once the list exists, so resetting without releasing
        // first would free the list it has just extended.
        static_cast<void>(headers.release());
        headers.reset(extended);
    }

    // With CURL_BLOB_NOCOPY libcurl reads bundle in place, so it must outlive easy_perform; it
    // lives until the end of this function.
    const std::string bundle =
        request.extra_ca_pem ? certificates_with(handle, *request.extra_ca_pem) : std::string();
    // The const_cast is there only because curl_blob's data member is not const.
    curl_blob ca_blob{const_cast<char*>(bundle.data()), bundle.size(), CURL_BLOB_NOCOPY};

    bool set = true;
    // Every option is still applied, and set records whether all of them succeeded.
    const auto option = [&set](CURLcode code) { set = set && code == CURLE_OK; };
    option(lib.easy_setopt(handle, CURLOPT_URL, request.url.c_str()));
    option(lib.easy_setopt(handle, CURLOPT_HTTPGET, 1L));
    // Only https is allowed, for the first URL and for every redirect target.
    option(lib.easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https"));
    option(lib.easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https"));
    option(lib.easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L));
    option(lib.easy_setopt(handle, CURLOPT_MAXREDIRS, MAX_REDIRECTS));
    // Both the peer's certificate and the host name are checked.
    option(lib.easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L));
    option(lib.easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L));
    // No signals are used for timeouts, as a multithreaded program requires.
    option(lib.easy_setopt(handle, CURLOPT_NOSIGNAL, 1L));
    option(lib.easy_setopt(handle, CURLOPT_USERAGENT, request.user_agent.c_str()));
    option(lib.easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get()));
    option(lib.easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text));
    option(lib.easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header_line));
    option(lib.easy_setopt(handle, CURLOPT_HEADERDATA, &transfer));
    option(lib.easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body_bytes));
    option(lib.easy_setopt(handle, CURLOPT_WRITEDATA, &transfer));
    if (request.extra_ca_pem) {
        option(lib.easy_setopt(handle, CURLOPT_CAINFO_BLOB, &ca_blob));
    }
    if (request.connect_timeout) {
        option(lib.easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS,
                               static_cast<long>(request.connect_timeout->count())));
    }
    if (request.total_timeout) {
        option(lib.easy_setopt(handle, CURLOPT_TIMEOUT_MS,
                               static_cast<long>(request.total_timeout->count())));
    }
    if (request.stall_timeout) {
        transfer.stall_timeout = request.stall_timeout;
        // The stall clock starts here, and on_progress keeps restarting it until the connection is
        // up.
        transfer.last_progress = std::chrono::steady_clock::now();
        option(lib.easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, on_progress));
        option(lib.easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer));
        // Progress callbacks run only with NOPROGRESS off.
        option(lib.easy_setopt(handle, CURLOPT_NOPROGRESS, 0L));
    }
    if (request.read_to_end) {
        // HTTP/1.1, where "Connection: close" is the way to end the body.
        option(lib.easy_setopt(handle, CURLOPT_IGNORE_CONTENT_LENGTH, 1L));
        option(lib.easy_setopt(handle, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1));
    }
    if (!set) {
        return fail("the HTTP client cannot be built: " + std::string(error_text));
    }

    const CURLcode done = lib.easy_perform(handle);
    // A handler's error or the stall's comes first, since libcurl's own code would only say that
    // the transfer was aborted.
    if (transfer.error) {
        return fail(std::move(*transfer.error));
    }
    // Checked before done, because in this case done holds the write error that ended the
    // transfer.
    if (transfer.body_complete) {
        return {};  // the transfer was cut short on purpose
    }
    if (done != CURLE_OK) {
        // libcurl's message for this transfer when it wrote one, otherwise the generic text for
        // the code.
        const std::string detail = error_text[0] != '\0' ? error_text : lib.easy_strerror(done);
        return fail("the request to " + request.url + " failed: " + detail);
    }
    if (!transfer.head_delivered) {
        // An answer without body bytes never reached on_body_bytes, so on_head runs here and its
        // result becomes the request's.
        return transfer.deliver_head();
    }
    return {};
}

}  // namespace vorn::update
