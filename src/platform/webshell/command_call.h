#pragma once
// One page call: its command, arguments, caller and the one-shot responder that settles it.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/record_writer.h"
#include "base/result.h"
#include "platform/webshell/app_handle.h"
#include "platform/webshell/authority.h"

namespace vorn::json {
class ArgumentObject;
}

namespace vorn::webshell {

// Long byte arrays of a call's arguments that the page sent as raw bytes: in the arguments'
// text, the JSON string `marker` followed by the decimal index of an array stands for that
// array, as if its JSON form ("[1,2,255]") were written there.
struct PackedArrays {
    std::string marker;
    std::vector<std::vector<std::uint8_t>> arrays;
};

// The arguments as the page sent them: a JSON text (normally an object) or raw bytes.
struct InvokePayload {
    enum class Kind { Json, Raw };
    Kind kind = Kind::Json;
    std::string body;
    // Only with Kind::Json: the arrays that the body's marker strings stand for.
    std::shared_ptr<const PackedArrays> packed;
};

// A byte array of an answer kept as bytes: the answer's text has it at `offset`. The record
// writer's slots, so that an answer takes them as they are.
using AnswerByteArray = json::ByteArraySlot;

// How a call is settled: the page's Promise resolves with (or, when `rejected`, rejects with)
// the value that JSON.parse gives for the answer's text. That text is `json_text` with the JSON
// form of each of `byte_arrays` (by ascending offset) written in at its offset, so that a
// large byte array need not be spelled out in decimal before it travels.
struct InvokeResponse {
    bool rejected = false;
    std::string json_text;
    std::vector<AnswerByteArray> byte_arrays;
};

// The answer's whole JSON text, byte arrays written in.
std::string answer_text(InvokeResponse response);

namespace detail {
struct PendingInvoke;
}

// Settles the page's pending call once; copyable, may be settled from any thread. When the last
// copy goes away unsettled, the call is rejected with abandoned_call_text: a page call never
// stays pending because its handler lost it. (A process that ends does not reject anything.)
class Responder {
  public:
    Responder() = default;
    explicit Responder(std::shared_ptr<detail::PendingInvoke> pending)
        : m_pending(std::move(pending)) {}
    void settle(InvokeResponse response);
    bool settled() const { return m_pending == nullptr; }

  private:
    std::shared_ptr<detail::PendingInvoke> m_pending;
};

// A responder for a call of `command` whose first settlement (from any copy, on any thread)
// calls `deliver` once; later ones are dropped. `deliver` runs on the settling thread and must
// marshal itself.
Responder new_responder(std::string command, std::function<void(InvokeResponse)> deliver);

// The rejection of a call that ended without an answer: "command <name> ended without an
// answer", with ": <reason>" when one is known (the text of an exception).
std::string abandoned_call_text(std::string_view command, std::string_view reason = {});

struct CommandCall {
    std::string command;
    InvokePayload arguments;
    AppHandle app;
    std::string window_label;
    std::string webview_label;
    Resolution resolution;
    Responder responder;
    // The arguments object, parsed once on first use by the decoders.
    std::shared_ptr<json::ArgumentObject> parsed;
};

void respond_to_invoke(CommandCall& call, InvokeResponse response);
// An error text as the JSON string value that rejects the page's call.
InvokeResponse error_text_to_rejection(std::string_view text);
// Rejects the call, when it is still pending, for the exception in flight (call it from a
// catch block); an exception must not leave a page call unanswered.
void reject_for_exception(CommandCall& call);
// Drops a call without answering it: the shell's named way of releasing a call that is not
// handled, so that its own copy of the responder gives the page the not-found answer.
void release_command_call(CommandCall&& call);

// Argument decoders; the error is the shell's argument-error text naming key, command and reason.
Result<std::string> decode_text_argument(CommandCall& call, std::string_view key);
Result<std::vector<std::uint8_t>> decode_bytes_argument(CommandCall& call, std::string_view key);
Result<std::uint64_t> decode_u64_argument(CommandCall& call, std::string_view key);
AppHandle app_handle_argument(const CommandCall& call);
// The raw JSON text of the value under `key`; nothing when it is absent or the arguments are not
// a JSON object.
std::optional<std::string_view> raw_argument(CommandCall& call, std::string_view key);
std::string argument_error_text(std::string_view key, std::string_view command,
                                std::string_view reason);

template <class T>
Result<T*> state_argument(const CommandCall& call, std::string_view key) {
    if (T* state = get_managed_state<T>(call.app)) {
        return state;
    }
    return fail(argument_error_text(key, call.command, "state not managed"));
}

}  // namespace vorn::webshell
