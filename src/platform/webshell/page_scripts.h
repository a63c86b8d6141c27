#pragma once
// The shell's page-side scripts, embedded at build time from js/*.js.

#include <string>
#include <string_view>

namespace vorn::webshell {

// The link opener's page script: routes new-window link clicks to the open-URL command.
std::string_view link_click_routing_script();

// The page-side host of a web view's URI scheme bridge; the scripts call it at this address.
inline constexpr std::string_view BRIDGE_SCHEME = "vorn-ipc";

// A script that hands one event to the page's listeners. `name` must have passed
// check_event_name; the payload travels as a string literal, so any text is safe to inline.
std::string event_delivery_script(std::string_view name, std::string_view payload_json);

}  // namespace vorn::webshell
