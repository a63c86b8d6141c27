/*
 * Hands out the page scripts built into the program, and builds the script that passes one event
 * to a page. That script calls the page's delivery hook only when the page defines it, with the
 * event name and the payload JSON passed as a string literal.
 */
#include "platform/webshell/page_scripts.h"

#include "base/json/writer.h"
#include "platform/webshell/app_context.h"

namespace vorn::webshell {

namespace scripts {
extern const std::string_view CORE_JS;
extern const std::string_view OPENER_JS;
extern const std::string_view UPDATER_JS;
extern const std::string_view LINK_ROUTING_JS;
}  // namespace scripts

std::vector<std::string_view> shell_api_scripts() {
    return {scripts::CORE_JS, scripts::OPENER_JS, scripts::UPDATER_JS};
}

std::string_view link_click_routing_script() {
    return scripts::LINK_ROUTING_JS;
}

std::string event_delivery_script(std::string_view name, std::string_view payload_json) {
    std::string script = "window.__VORN_DELIVER__&&window.__VORN_DELIVER__(\"";
    // The name goes between the quotes as it is, with no escaping.
    script.append(name).append("\",");
    json::write_json_string(script, payload_json);
    // JSON strings may hold U+2028/U+2029 raw; script string literals accept them too (ES2019).
    script.append(");");
    return script;
}

}  // namespace vorn::webshell
