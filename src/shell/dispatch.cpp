/*
 * Routes a command call from the web shell to its handler by name. dispatch_command looks the name
 * up in the command table, and an unknown name releases the call and reports false. Synchronous
 * commands run on the calling thread and the call is released right after. Asynchronous ones move
 * the call into a spawned task whose handle is dropped. Each handler decodes its arguments in a
 * fixed order through take, so the first failing argument answers the call with its error and the
 * handler stops; otherwise it answers through answer.
 */
#include "shell/dispatch.h"

#include <optional>
#include <string>
#include <utility>

#include "platform/async/runtime.h"
#include "shell/connector_state.h"

namespace vorn::shell {
namespace {

using webshell::CommandCall;

// A command whose body is still to come answers this instead.
Result<void> not_available(std::string_view name) {
    return fail("Perintah " + std::string(name) + " belum tersedia");
}

// Turns a Result<void> into the invoke response: success answers with the JSON text null, and a
// failure has its error text converted into a rejection.
void answer(CommandCall& call, const Result<void>& result) {
    if (result) {
        webshell::respond_to_invoke(call, {false, "null"});
    } else {
        webshell::respond_to_invoke(call, webshell::error_text_to_rejection(result.error()));
    }
}

// Gives the decoded argument, or answers the call with the decoder's error and gives nothing.
template <class T>
std::optional<T> take(CommandCall& call, Result<T> decoded) {
    // Answering here is what lets callers simply return on nullopt, because the call has already
    // received its rejection and must not be answered again.
    if (!decoded) {
        webshell::respond_to_invoke(call, webshell::error_text_to_rejection(decoded.error()));
        return std::nullopt;
    }
    return std::optional<T>(std::move(*decoded));
}

// Decodes the "state" argument and gives nullptr when decoding failed, in which case take has
// already answered the call.
ConnectorState* take_state(CommandCall& call) {
    auto state = take(call, webshell::state_argument<ConnectorState>(call, "state"));
    return state ? *state : nullptr;
}

void run_synchronous(CommandId id, CommandCall& call) {
    switch (id) {
        case CommandId::DesktopStatus: {
            if (take_state(call) == nullptr) {
                return;
            }
            answer(call, not_available(call.command));
            return;
        }
        case CommandId::OpenExternalOauth: {
            auto url = take(call, webshell::decode_text_argument(call, "url"));
            if (!url) {
                return;
            }
            answer(call, not_available(call.command));
            return;
        }
        case CommandId::SelectLocalWorkspace:
        case CommandId::DisconnectLocalWorkspace: {
            const webshell::AppHandle app = webshell::app_handle_argument(call);
            if (take_state(call) == nullptr) {
                return;
            }
            answer(call, not_available(call.command));
            return;
        }
        case CommandId::ReadLocalSpreadsheet: {
            auto relative_path = take(call, webshell::decode_text_argument(call, "relativePath"));
            // Short-circuiting keeps the state from being decoded once the path has failed, so no
            // second rejection is sent for the same call.
            if (!relative_path || take_state(call) == nullptr) {
                return;
            }
            answer(call, not_available(call.command));
            return;
        }
        case CommandId::ListLocalSpreadsheets: {
            if (take_state(call) == nullptr) {
                return;
            }
            answer(call, not_available(call.command));
            return;
        }
        // Arguments are decoded in the order relativePath, data, expectedModifiedMs, state, and
        // the first one that fails is the only error reported.
        case CommandId::WriteLocalSpreadsheet: {
            auto relative_path = take(call, webshell::decode_text_argument(call, "relativePath"));
            if (!relative_path) {
                return;
            }
            auto data = take(call, webshell::decode_bytes_argument(call, "data"));
            if (!data) {
                return;
            }
            auto expected_modified_ms =
                take(call, webshell::decode_u64_argument(call, "expectedModifiedMs"));
            if (!expected_modified_ms || take_state(call) == nullptr) {
                return;
            }
            answer(call, not_available(call.command));
            return;
        }
        // These ids have their bodies in run_asynchronous; reaching them here returns without
        // answering the call.
        case CommandId::DesktopInstallUpdate:
        case CommandId::DesktopCheckForUpdate:
        case CommandId::CaptureAntigravityOauth:
            return;
    }
}

// Runs inside the task: decodes its own arguments, runs the body, answers once.
void run_asynchronous(CommandId id, CommandCall& call) {
    switch (id) {
        case CommandId::CaptureAntigravityOauth: {
            auto url = take(call, webshell::decode_text_argument(call, "url"));
            if (!url) {
                return;
            }
            answer(call, not_available(call.command));
            return;
        }
        case CommandId::DesktopCheckForUpdate: {
            const webshell::AppHandle app = webshell::app_handle_argument(call);
            answer(call, not_available(call.command));
            return;
        }
        case CommandId::DesktopInstallUpdate: {
            const webshell::AppHandle app = webshell::app_handle_argument(call);
            auto expected_version =
                take(call, webshell::decode_text_argument(call, "expectedVersion"));
            if (!expected_version) {
                return;
            }
            answer(call, not_available(call.command));
            return;
        }
        // Ids with no asynchronous body return here without an answer.
        default:
            return;
    }
}

}  // namespace

const CommandEntry* match_command(std::string_view name) {
    // Names shorter or longer than any table entry are rejected before the linear scan over
    // COMMAND_TABLE.
    if (name.size() < SHORTEST_COMMAND || name.size() > LONGEST_COMMAND) {
        return nullptr;
    }
    for (const CommandEntry& entry : COMMAND_TABLE) {
        // Comparing sizes first skips the character comparison for entries of a different length;
        // the first matching entry wins.
        if (entry.name.size() == name.size() && entry.name == name) {
            return &entry;
        }
    }
    return nullptr;
}

bool dispatch_command(webshell::CommandCall call) {
    const CommandEntry* entry = match_command(call.command);
    // An unknown name still releases the call, and false tells the caller that no table entry
    // matched.
    if (entry == nullptr) {
        webshell::release_command_call(std::move(call));
        return false;
    }
    if (entry->mode == CommandMode::Asynchronous) {
        const CommandId id = entry->id;
        // The id is copied out of the entry and the call is moved into a shared_ptr that the
        // closure captures, so the task owns the call after this function returns; the task handle
        // is dropped, so nothing here waits for the task.
        async::drop_task_handle(
            async::spawn_async_task([id, moved = std::make_shared<CommandCall>(std::move(call))] {
                run_asynchronous(id, *moved);
            }));
        return true;
    }
    // The synchronous handler finishes before the call is released, so it always works on a call
    // that is still held.
    run_synchronous(entry->id, call);
    webshell::release_command_call(std::move(call));
    return true;
}

// Forwards to dispatch_command; the call is taken by value and moved on, so this call object is
// dispatched once.
bool dispatch_command_once(webshell::CommandCall call) {
    return dispatch_command(std::move(call));
}

}  // namespace vorn::shell
