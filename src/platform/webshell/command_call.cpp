/*
 * Carries a page call to its single answer and decodes its arguments. new_responder wraps the
 * delivery callback in a shared PendingInvoke. Any copy of the Responder may settle the call, an
 * atomic flag lets only the first settlement deliver, and the destructor of the last reference
 * rejects a call that nobody settled. The decoders parse the JSON body once into the call's shared
 * parsed object, use packed byte arrays in place of their marker strings, and turn each failure
 * into the shell's argument-error text.
 */
#include "platform/webshell/command_call.h"

#include <atomic>
#include <exception>
#include <utility>

#include "base/json/arguments.h"
#include "base/json/writer.h"
#include "platform/webshell/packed_arguments.h"

namespace vorn::webshell {

namespace detail {
// Shared by every copy of a Responder; its destruction when the last copy goes is what rejects an
// abandoned call.
struct PendingInvoke {
    std::string command;
    std::atomic<bool> settled{false};
    std::function<void(InvokeResponse)> deliver;

    ~PendingInvoke() {
        // The exchange both sets the flag and reports whether settle got there first, so a call is
        // never both answered and rejected. The catch keeps a throwing deliver from leaving a
        // destructor.
        if (settled.exchange(true) || !deliver) {
            return;
        }
        try {
            deliver(error_text_to_rejection(abandoned_call_text(command)));
        } catch (...) {
            // Nothing more can be done for a call whose answer cannot even be sent.
        }
    }
};
}  // namespace detail

namespace {

constexpr std::string_view RAW_PAYLOAD_REASON =
    "the arguments were sent as raw bytes, not as a JSON object";

// The parsed arguments of the call, parsed on first use; the error names `key`.
Result<const json::ArgumentObject*> parsed_arguments(CommandCall& call, std::string_view key) {
    // Raw-byte arguments have no keys, so every keyed decode on them fails with this same reason.
    if (call.arguments.kind == InvokePayload::Kind::Raw) {
        return fail(argument_error_text(key, call.command, RAW_PAYLOAD_REASON));
    }
    // The parse is kept only when it succeeds; a body that fails to parse is parsed again on each
    // decode.
    if (!call.parsed) {
        auto parsed = json::ArgumentObject::parse(call.arguments.body);
        if (!parsed) {
            return fail(argument_error_text(key, call.command, parsed.error()));
        }
        call.parsed = std::make_shared<json::ArgumentObject>(std::move(*parsed));
    }
    return call.parsed.get();
}

// The bytes of the packed array that the value under `key` stands for, if it is one.
const std::vector<std::uint8_t>* packed_value(const CommandCall& call,
                                              const json::ArgumentObject& arguments,
                                              std::string_view key) {
    if (!call.arguments.packed) {
        return nullptr;
    }
    // An absent key gives null, and the decoders then fall back to their JSON readers.
    const auto raw = arguments.raw(call.arguments.body, key);
    return raw ? packed_array_of(*call.arguments.packed, *raw) : nullptr;
}

// What the decoder of another kind says of an array, as for the array's JSON form.
Result<void> not_packed(const CommandCall& call, const json::ArgumentObject& arguments,
                        std::string_view key, std::string_view expected) {
    // Gives text and integer decoders the same "found an array" error for a packed array as they
    // give for its JSON form.
    if (packed_value(call, arguments, key) != nullptr) {
        return fail("expected " + std::string(expected) + ", found an array");
    }
    return {};
}

template <class T, class Read>
Result<T> decode(CommandCall& call, std::string_view key, Read read) {
    // A parse error already names the key and the command and is passed on unchanged; only the
    // reader's own error is wrapped here.
    const json::ArgumentObject* arguments = VORN_TRY(parsed_arguments(call, key));
    auto value = read(*arguments, call.arguments.body);
    if (!value) {
        return fail(argument_error_text(key, call.command, value.error()));
    }
    return value;
}

}  // namespace

void Responder::settle(InvokeResponse response) {
    // Moving the pointer out marks this copy as settled even when another copy settled first. The
    // atomic exchange then lets only the first settlement among all copies call deliver.
    const std::shared_ptr<detail::PendingInvoke> pending = std::move(m_pending);
    m_pending = nullptr;
    if (!pending || pending->settled.exchange(true)) {
        return;
    }
    if (pending->deliver) {
        pending->deliver(std::move(response));
    }
}

Responder new_responder(std::string command, std::function<void(InvokeResponse)> deliver) {
    auto pending = std::make_shared<detail::PendingInvoke>();
    pending->command = std::move(command);
    pending->deliver = std::move(deliver);
    return Responder(std::move(pending));
}

std::string abandoned_call_text(std::string_view command, std::string_view reason) {
    std::string text = "command ";
    text.append(command).append(" ended without an answer");
    if (!reason.empty()) {
        text.append(": ").append(reason);
    }
    return text;
}

void reject_for_exception(CommandCall& call) {
    std::string reason;
    try {
        // Rethrows the exception in flight so that its text can be read; called outside a catch
        // block, this would call std::terminate.
        throw;
    } catch (const std::exception& error) {
        reason = error.what();
    } catch (...) {
        reason = "an unknown exception";
    }
    // When the call was already settled, the responder drops this rejection.
    respond_to_invoke(call, error_text_to_rejection(abandoned_call_text(call.command, reason)));
}

std::string answer_text(InvokeResponse response) {
    return json::joined_json({std::move(response.json_text), std::move(response.byte_arrays)});
}

void respond_to_invoke(CommandCall& call, InvokeResponse response) {
    call.responder.settle(std::move(response));
}

InvokeResponse error_text_to_rejection(std::string_view text) {
    return InvokeResponse{true, json::to_json_text(text)};
}

void release_command_call(CommandCall&& call) {
    // The call is moved into a local that is destroyed on return, which drops this copy of the
    // responder and of the parsed arguments. If it held the last responder copy, the PendingInvoke
    // destructor rejects the call.
    const CommandCall released = std::move(call);
}

std::string argument_error_text(std::string_view key, std::string_view command,
                                std::string_view reason) {
    std::string text = "invalid args `";
    text.append(key).append("` for command `").append(command).append("`: ").append(reason);
    return text;
}

Result<std::string> decode_text_argument(CommandCall& call, std::string_view key) {
    return decode<std::string>(call, key,
                               [&call, key](const json::ArgumentObject& arguments,
                                            std::string_view body) -> Result<std::string> {
                                   VORN_TRY(not_packed(call, arguments, key, "a string"));
                                   return arguments.text(body, key);
                               });
}

Result<std::vector<std::uint8_t>> decode_bytes_argument(CommandCall& call, std::string_view key) {
    return decode<std::vector<std::uint8_t>>(
        call, key, [&call, key](const json::ArgumentObject& arguments, std::string_view body) {
            // A packed array is copied out of the shared packed arrays; otherwise the value must
            // be a JSON array of bytes.
            if (const auto* packed = packed_value(call, arguments, key)) {
                return Result<std::vector<std::uint8_t>>(*packed);
            }
            return arguments.bytes(body, key);
        });
}

Result<std::uint64_t> decode_u64_argument(CommandCall& call, std::string_view key) {
    return decode<std::uint64_t>(
        call, key,
        [&call, key](const json::ArgumentObject& arguments,
                     std::string_view body) -> Result<std::uint64_t> {
            VORN_TRY(not_packed(call, arguments, key, "an integer from 0 to 18446744073709551615"));
            return arguments.u64(body, key);
        });
}

AppHandle app_handle_argument(const CommandCall& call) {
    return call.app;
}

std::optional<std::string_view> raw_argument(CommandCall& call, std::string_view key) {
    // The parse error is discarded here, so the caller sees only an absent value.
    const auto arguments = parsed_arguments(call, key);
    if (!arguments) {
        return std::nullopt;
    }
    return (*arguments)->raw(call.arguments.body, key);
}

}  // namespace vorn::webshell
