#pragma once
// The shell's own commands ("<group>:<command>", the ones the catalogue lists). They run on the UI
// thread, after the grant check, against the windows and services of the call's application.

#include <string_view>

#include "platform/webshell/authority.h"
#include "platform/webshell/command_call.h"

namespace vorn::webshell {

inline constexpr std::string_view SHELL_VERSION = "0.1.0";

// Answers the call once; an unknown key is answered with the not-found text.
void run_builtin_command(CommandCall call);

// The shell's answer to a command that nobody handles.
std::string not_found_text(std::string_view command);

// Whether the link opener may open `url`: some allowed entry matches and no denied entry does.
// Entries are JSON objects {"url": glob} (text::glob_matches).
bool opener_scope_allows(const Scope& scope, std::string_view url);

}  // namespace vorn::webshell
