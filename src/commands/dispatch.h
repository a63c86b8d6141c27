#pragma once
// The command handler: matches a program command, decodes its arguments, runs it, answers.

#include <string_view>
#include <utility>

#include "base/json/record_writer.h"
#include "base/result.h"
#include "config/command_table.h"
#include "platform/webshell/command_call.h"

namespace vorn::commands {

// The answer of a command body's result: its error text as the JSON string that rejects the
// call, or its value as compact JSON (null for none), the value's byte arrays kept as bytes.
webshell::InvokeResponse answer_of(Result<void>&& result);
template <class Value>
webshell::InvokeResponse answer_of(Result<Value>&& result) {
    if (!result) {
        return webshell::error_text_to_rejection(result.error());
    }
    json::SlottedJson answer = json::to_slotted_json(std::move(*result));
    return {false, std::move(answer.text), std::move(answer.byte_arrays)};
}

// The entry of COMMAND_TABLE named exactly `name`, or null. Length first, then whole names.
const config::CommandEntry* match_command(std::string_view name);

// True when the call was answered or handed to a task; false (call released unanswered) when
// the name is not a program command.
// A body's error, an exception out of it, or a call lost on the way rejects the call: it never
// stays pending.
bool dispatch_command(webshell::CommandCall call);

}  // namespace vorn::commands
