#include "commands/dispatch.h"

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "oauth/capture.h"
#include "oauth/handoff.h"
#include "platform/async/runtime.h"
#include "updater/update_check.h"
#include "updater/update_install.h"
#include "workspace/connector_state.h"
#include "workspace/folder.h"
#include "workspace/list.h"
#include "workspace/read_write.h"

namespace vorn::commands {
namespace {

using config::CommandEntry;
using config::CommandId;
using config::CommandMode;
using webshell::CommandCall;
using webshell::InvokeResponse;
using workspace::ConnectorState;

// The argument kinds. Each decodes one argument of the call; the shell's error text names its
// key. "state" and "app" are never read from the page's arguments.
struct Text {
    std::string_view key;
    Result<std::string> decode(CommandCall& call) const {
        return webshell::decode_text_argument(call, key);
    }
};
struct Bytes {
    std::string_view key;
    Result<std::vector<std::uint8_t>> decode(CommandCall& call) const {
        return webshell::decode_bytes_argument(call, key);
    }
};
struct U64 {
    std::string_view key;
    Result<std::uint64_t> decode(CommandCall& call) const {
        return webshell::decode_u64_argument(call, key);
    }
};
struct State {
    Result<std::reference_wrapper<ConnectorState>> decode(CommandCall& call) const {
        ConnectorState* state = VORN_TRY(webshell::state_argument<ConnectorState>(call, "state"));
        return std::ref(*state);
    }
};
struct App {
    Result<webshell::AppHandle> decode(CommandCall& call) const {
        return webshell::app_handle_argument(call);
    }
};

// Decodes `decoder` into `slot`; on failure answers the call with the decoder's error.
template <class Decoder, class Slot>
bool decode_into(CommandCall& call, const Decoder& decoder, Slot& slot) {
    auto value = decoder.decode(call);
    if (!value) {
        webshell::respond_to_invoke(call, webshell::error_text_to_rejection(value.error()));
        return false;
    }
    slot.emplace(std::move(*value));
    return true;
}

// Decodes the arguments one by one in the given order. At the first that fails the call is
// answered with that decoder's error, the later ones are not decoded, and nothing is given.
template <class... Decoders>
auto decode_arguments(CommandCall& call, const Decoders&... decoders)
    -> std::optional<std::tuple<typename decltype(decoders.decode(call))::value_type...>> {
    std::tuple<std::optional<typename decltype(decoders.decode(call))::value_type>...> slots;
    const bool decoded = [&]<std::size_t... I>(std::index_sequence<I...>) {
        return (decode_into(call, decoders, std::get<I>(slots)) && ...);
    }
    (std::index_sequence_for<Decoders...>{});
    if (!decoded) {
        return std::nullopt;
    }
    return std::apply([](auto&... slot) { return std::tuple(std::move(*slot)...); }, slots);
}

// Runs `body` with the decoded arguments and answers with its result.
template <class Body, class... Decoders>
void run(CommandCall& call, Body&& body, const Decoders&... decoders) {
    auto arguments = decode_arguments(call, decoders...);
    if (!arguments) {
        return;
    }
    webshell::respond_to_invoke(call, answer_of(std::apply(body, std::move(*arguments))));
}

// As run, for a body that answers later from another task: after its decoded arguments it gets
// the answer, a callback that settles the call once with the body's Result<Value>. A body that
// drops the answer unsettled leaves the call to the responder's abandoned-call rejection.
template <class Value, class Body, class... Decoders>
void run_later(CommandCall& call, Body&& body, const Decoders&... decoders) {
    auto arguments = decode_arguments(call, decoders...);
    if (!arguments) {
        return;
    }
    std::function<void(Result<Value>)> answer = [responder =
                                                     call.responder](Result<Value> result) mutable {
        responder.settle(answer_of(std::move(result)));
    };
    std::apply([&](auto&&... values) { body(std::move(values)..., std::move(answer)); },
               std::move(*arguments));
}

// Neither switch has a default: a new CommandId does not compile until both name it. The ids of
// the other mode never come to either (dispatch_command goes by the table's mode).
void run_synchronous(CommandId id, CommandCall& call) {
    switch (id) {
        case CommandId::DesktopStatus:
            return run(
                call,
                [](ConnectorState& state) -> Result<workspace::DesktopStatus> {
                    return workspace::desktop_status(state);
                },
                State{});
        case CommandId::OpenExternalOauth:
            return run(
                call,
                [](std::string url, const webshell::AppHandle& app) {
                    return oauth::open_external_oauth(app, url);
                },
                Text{"url"}, App{});
        case CommandId::SelectLocalWorkspace:
            return run(call, workspace::select_local_workspace, App{}, State{});
        case CommandId::ReadLocalSpreadsheet:
            return run(call, workspace::read_local_spreadsheet, Text{"relativePath"}, State{});
        case CommandId::ListLocalSpreadsheets:
            return run(call, workspace::list_local_spreadsheets, State{});
        case CommandId::WriteLocalSpreadsheet:
            // The box of the write is shown through the caller's application.
            return run(call, workspace::write_local_spreadsheet, Text{"relativePath"},
                       Bytes{"data"}, U64{"expectedModifiedMs"}, State{}, App{});
        case CommandId::DisconnectLocalWorkspace:
            return run(call, workspace::disconnect_local_workspace, App{}, State{});
        case CommandId::DesktopInstallUpdate:
        case CommandId::DesktopCheckForUpdate:
        case CommandId::CaptureAntigravityOauth:
            return;
    }
}

// Runs inside the task: decodes its own arguments, runs the body, answers once.
void run_asynchronous(CommandId id, CommandCall& call) {
    switch (id) {
        case CommandId::CaptureAntigravityOauth:
            return run_later<std::string>(
                call,
                [](std::string url, const webshell::AppHandle& app, oauth::CaptureAnswer answer) {
                    oauth::capture_antigravity_oauth(app, std::move(url), std::move(answer));
                },
                Text{"url"}, App{});
        case CommandId::DesktopCheckForUpdate:
            return run_later<std::optional<updater::UpdateInfo>>(
                call, updater::desktop_check_for_update, App{});
        case CommandId::DesktopInstallUpdate:
            return run_later<void>(call, updater::desktop_install_update, App{},
                                   Text{"expectedVersion"});
        case CommandId::DesktopStatus:
        case CommandId::OpenExternalOauth:
        case CommandId::SelectLocalWorkspace:
        case CommandId::ReadLocalSpreadsheet:
        case CommandId::ListLocalSpreadsheets:
        case CommandId::WriteLocalSpreadsheet:
        case CommandId::DisconnectLocalWorkspace:
            return;
    }
}

}  // namespace

webshell::InvokeResponse answer_of(Result<void>&& result) {
    if (!result) {
        return webshell::error_text_to_rejection(result.error());
    }
    return {false, "null"};
}

const CommandEntry* match_command(std::string_view name) {
    if (name.size() < config::SHORTEST_COMMAND || name.size() > config::LONGEST_COMMAND) {
        return nullptr;
    }
    for (const CommandEntry& entry : config::COMMAND_TABLE) {
        if (entry.name.size() == name.size() && entry.name == name) {
            return &entry;
        }
    }
    return nullptr;
}

bool dispatch_command(CommandCall call) {
    const CommandEntry* entry = match_command(call.command);
    if (entry == nullptr) {
        webshell::release_command_call(std::move(call));
        return false;
    }
    const CommandId id = entry->id;
    if (entry->mode == CommandMode::Asynchronous) {
        // Nothing waits for the task; the call travels inside it and is answered from there.
        auto moved = std::make_shared<CommandCall>(std::move(call));
        async::drop_task_handle(async::spawn_async_task([id, moved] {
            try {
                run_asynchronous(id, *moved);
            } catch (...) {
                webshell::reject_for_exception(*moved);
            }
        }));
        return true;
    }
    try {
        run_synchronous(id, call);
    } catch (...) {
        webshell::reject_for_exception(call);
    }
    webshell::release_command_call(std::move(call));
    return true;
}

}  // namespace vorn::commands
