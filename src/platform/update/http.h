#pragma once
// The update facility's HTTP client: one GET over https, its answer delivered as it arrives.
//
// Certificates and host names are always checked against the system's certificate store; only
// https is spoken, redirects included (at most 10 of them).

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace vorn::update {

struct HttpHeader {
    std::string name;
    std::string value;
};

struct HttpRequest {
    std::string url;
    std::vector<HttpHeader> headers;
    std::string user_agent;
    // The body is read to its end (the connection's close, or its chunked framing) and its
    // Content-Length, whatever it holds, is only reported in the head: an answer whose length
    // is malformed is still delivered. The request asks for the connection to be closed.
    bool read_to_end = false;
    // Bounds on the waits, each ending the request with the client's reason; none: no bound of
    // this client's own. Connecting, the TLS handshake included:
    std::optional<std::chrono::milliseconds> connect_timeout;
    // The whole request, its answer included:
    std::optional<std::chrono::milliseconds> total_timeout;
    // No byte of the answer's body arriving for this long, counted from the connection (so a
    // server that never answers fails too); however slowly it moves, it never fails while bytes
    // keep coming:
    std::optional<std::chrono::milliseconds> stall_timeout;
    // Tests only: one more certificate (PEM) that is trusted beside the system's store.
    std::optional<std::string> extra_ca_pem;
};

// The final answer's status line and headers (after any redirect).
struct HttpResponseHead {
    long status = 0;
    std::string reason;  // the status line's phrase, or the standard one when it has none
    std::vector<HttpHeader> headers;

    // The value of the first header named `name` (compared without regard to case).
    std::optional<std::string_view> header(std::string_view name) const;
};

// Called once, before any body byte: an error ends the request and is what http_get gives.
using HeadHandler = std::function<Result<void>(const HttpResponseHead& head)>;
// What the body handler wants after a piece: the rest of the answer, or nothing more (the body
// is complete; the request then ends as a success without reading further).
enum class BodyNext { more, done };
// Called for each piece of the body as the connection delivers it; an error ends the request.
using BodyHandler = std::function<Result<BodyNext>(std::span<const std::uint8_t> chunk)>;

// Sends the request and blocks until the answer has ended or `on_body` has had enough. `on_head`
// always runs once when an answer arrived (also for one without a body); `on_body` runs for every
// piece of the body.
// A request that cannot be sent or whose answer cannot be read fails with the client's text.
Result<void> http_get(const HttpRequest& request, const HeadHandler& on_head,
                      const BodyHandler& on_body);

// "Not Found" for 404 and the like; empty for a code without a standard phrase.
std::string_view standard_reason_phrase(long status);

// "404 Not Found", or "599" when the code has no phrase.
std::string status_text(const HttpResponseHead& head);

}  // namespace vorn::update
