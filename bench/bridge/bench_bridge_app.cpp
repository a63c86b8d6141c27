// Bridge benchmark application: the shell assembled as the program assembles it, with one window
// on a loopback benchmark page that may call read_local_spreadsheet, answered with a prepared
// 25 MiB answer (the JSON text of a spreadsheet read: a byte array of 26,214,400 numbers).
//
// usage: bench_bridge_app [--mib N] [--port N]          the window on http://localhost:N/ (3187)
//        bench_bridge_app [--mib N] --write-answer PATH write the answer text to PATH and exit
// --mib sets the answer's byte count in MiB (25).

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/byte_array.h"
#include "bench/common/bench_window.h"
#include "platform/process/process.h"
#include "platform/webshell/builder.h"

namespace {

constexpr std::size_t DEFAULT_ANSWER_MIB = 25;
constexpr std::size_t MAX_ANSWER_MIB = 256;
constexpr int DEFAULT_PORT = 3187;
constexpr int FAILURE_EXIT_CODE = 1;
constexpr std::string_view ANSWER_PREFIX = R"({"relativePath":"a.xlsx","modifiedMs":1,"data":)";

[[noreturn]] void stop(const std::string& report) {
    vorn::process::write_error_line("bench_bridge_app: " + report);
    vorn::process::exit_process(FAILURE_EXIT_CODE);
}

// The same bytes on every run (a 32-bit LCG's high byte), so the page can compare both routes.
std::string make_answer(std::size_t mib) {
    std::vector<std::uint8_t> bytes(mib * 1024 * 1024);
    std::uint32_t state = 0x2545F491u;
    for (std::uint8_t& byte : bytes) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<std::uint8_t>(state >> 24);
    }
    std::string answer;
    answer.reserve(ANSWER_PREFIX.size() + vorn::json::byte_array_json_length(bytes) + 1);
    answer.append(ANSWER_PREFIX);
    vorn::json::write_byte_array(answer, bytes);
    answer.push_back('}');
    return answer;
}

vorn::webshell::AppContext make_context(int port) {
    auto context =
        vorn::bench::bench_window_context({"bridge", port, {"allow-read-local-spreadsheet"}});
    if (!context) {
        stop(context.error());
    }
    return std::move(*context);
}

std::size_t parse_number(std::string_view text, std::size_t low, std::size_t high) {
    std::size_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < low || value > high) {
        stop("`" + std::string(text) + "` is not a number from " + std::to_string(low) + " to " +
             std::to_string(high));
    }
    return value;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace vorn;
    int port = DEFAULT_PORT;
    std::size_t mib = DEFAULT_ANSWER_MIB;
    const char* answer_path = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--port" && i + 1 < argc) {
            port = static_cast<int>(parse_number(argv[++i], 1, 65535));
        } else if (arg == "--mib" && i + 1 < argc) {
            mib = parse_number(argv[++i], 0, MAX_ANSWER_MIB);
        } else if (arg == "--write-answer" && i + 1 < argc) {
            answer_path = argv[++i];
        } else {
            stop("usage: bench_bridge_app [--mib N] [--port N | --write-answer PATH]");
        }
    }

    auto answer = std::make_shared<const std::string>(make_answer(mib));
    if (answer_path != nullptr) {
        std::FILE* file = std::fopen(answer_path, "wb");
        if (file == nullptr ||
            std::fwrite(answer->data(), 1, answer->size(), file) != answer->size() ||
            std::fclose(file) != 0) {
            stop(std::string("cannot write ") + answer_path);
        }
        return 0;
    }

    webshell::ShellBuilder builder = webshell::new_shell_builder();
    // The answer is copied per call, as a command body hands over a text of its own.
    webshell::set_command_handler(builder, [answer](webshell::CommandCall call) {
        if (call.command != "read_local_spreadsheet") {
            return false;
        }
        webshell::respond_to_invoke(call, webshell::InvokeResponse{false, *answer});
        return true;
    });
    const auto ran = webshell::run_shell(std::move(builder), make_context(port));
    stop(ran ? std::string("the event loop ended") : ran.error());
}
