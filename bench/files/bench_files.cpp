// Spreadsheet file benchmarks and the crash-safety writer, driven by run.py and crash_safety.py.
//
// usage: bench_files list DIR
//            the list answer of DIR (as the command gives it) on standard output
//        bench_files native DIR NAME ROUNDS
//            times, in this process, a read of DIR/NAME and a write of the same bytes back,
//            from the decoded call to the answer text; one JSON line of samples (ms)
//        bench_files writer DIR NAME OLD NEW [--in-place]
//            writes NAME over and over, NEW where it holds OLD and OLD otherwise, until killed;
//            "writing <i>" and "wrote <i>" lines on standard output around each write.
//            --in-place truncates and writes the file itself instead (the fault it avoids)

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "base/json/arguments.h"
#include "base/json/byte_array.h"
#include "commands/dispatch.h"
#include "platform/process/process.h"
#include "platform/system/memory_hint.h"
#include "platform/webshell/command_call.h"
#include "platform/webshell/packed_answer.h"
#include "platform/webshell/packed_arguments.h"
#include "support/fake_app.h"
#include "workspace/connector_state.h"
#include "workspace/list.h"
#include "workspace/read_write.h"

namespace {

using namespace vorn;
using Clock = std::chrono::steady_clock;

[[noreturn]] void stop(const std::string& report) {
    process::write_error_line("bench_files: " + report);
    process::exit_process(1);
}

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::vector<std::uint8_t> load(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    if (!in.eof() && !in) {
        stop("cannot read " + path);
    }
    return bytes;
}

std::string samples(const std::vector<double>& values) {
    std::string out = "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
        out += (i ? "," : "") + std::to_string(values[i]);
    }
    return out + "]";
}

int list(const std::string& folder) {
    static char buffer[1 << 16];
    std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
    workspace::ConnectorState state;
    *state.workspace.lock() = std::filesystem::canonical(folder);
    webshell::InvokeResponse answer =
        commands::answer_of(workspace::list_local_spreadsheets(state));
    if (answer.rejected) {
        stop(answer.json_text);
    }
    const std::string text = webshell::answer_text(std::move(answer));
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    return 0;
}

int native(const std::string& folder, const std::string& name, int rounds) {
    testing::FakeApp app;
    workspace::ConnectorState state;
    *state.workspace.lock() = std::filesystem::canonical(folder);
    std::vector<double> read_packed, read_text, write_body, decode_json, decode_packed;
    const std::string marker = webshell::new_packing_marker();
    for (int round = 0; round < rounds; ++round) {
        // The content and time that the decoding and the write below work with, untimed: each
        // timed read gives its bytes up to its answer, as the command does.
        const auto read = workspace::read_local_spreadsheet(name, state);
        if (!read) {
            stop(read.error());
        }

        // Read, to the body the bridge sends (packed, the bytes as they are).
        auto start = Clock::now();
        webshell::InvokeResponse response =
            commands::answer_of(workspace::read_local_spreadsheet(name, state));
        const auto packed = webshell::pack_split_answer(response, marker);
        read_packed.push_back(ms_since(start));
        if (response.rejected) {
            stop(response.json_text);
        }
        if (!packed) {
            stop("the read's answer was not packed");
        }

        // Read, to the whole JSON text of the answer.
        start = Clock::now();
        const std::string text = webshell::answer_text(
            commands::answer_of(workspace::read_local_spreadsheet(name, state)));
        read_text.push_back(ms_since(start));

        // Decoding the write's data from each form the page may send.
        std::string call_text = R"({"relativePath":")" + name + R"(","data":)";
        json::write_byte_array(call_text, read->data);
        call_text += R"(,"expectedModifiedMs":)" + std::to_string(read->modified_ms) + "}";
        start = Clock::now();
        auto arguments = json::ArgumentObject::parse(call_text);
        auto from_json = arguments->bytes(call_text, "data");
        decode_json.push_back(ms_since(start));

        const std::string skeleton = R"({"relativePath":")" + name + R"(","data":")" + marker +
                                     R"(0","expectedModifiedMs":1})";
        std::string body = "{\"marker\":\"" + marker +
                           "\",\"text\":" + std::to_string(skeleton.size()) + ",\"arrays\":[" +
                           std::to_string(read->data.size()) + "]}\n" + skeleton;
        body.append(read->data.begin(), read->data.end());
        auto [call, answer] = app.make_call("write_local_spreadsheet");
        start = Clock::now();
        auto payload = webshell::unpack_arguments(std::move(body));
        call.arguments = std::move(*payload);
        auto from_packed = webshell::decode_bytes_argument(call, "data");
        decode_packed.push_back(ms_since(start));
        if (!from_json || !from_packed || *from_json != read->data || *from_packed != read->data) {
            stop("the decoded data differ");
        }

        // Write the bytes back: the body and its answer text, the box answered at once.
        app.script_yes_no(true);
        start = Clock::now();
        auto written = workspace::write_local_spreadsheet(name, std::move(*from_json),
                                                          read->modified_ms, state, app.handle());
        if (!written) {
            stop(written.error());
        }
        const webshell::InvokeResponse entry = commands::answer_of(std::move(written));
        write_body.push_back(ms_since(start));
        std::filesystem::remove_all(std::filesystem::path(folder) / ".vorn-backups");
    }
    std::cout << "{\"read_packed\":" << samples(read_packed)
              << ",\"read_text\":" << samples(read_text) << ",\"write\":" << samples(write_body)
              << ",\"decode_json\":" << samples(decode_json)
              << ",\"decode_packed\":" << samples(decode_packed) << "}" << std::endl;
    return 0;
}

int writer(const std::string& folder, const std::string& name, const std::string& old_path,
           const std::string& new_path, bool in_place) {
    const std::vector<std::uint8_t> old_content = load(old_path);
    const std::vector<std::uint8_t> new_content = load(new_path);
    testing::FakeApp app;
    workspace::ConnectorState state;
    *state.workspace.lock() = std::filesystem::canonical(folder);
    for (std::uint64_t i = 0;; ++i) {
        auto current = workspace::read_local_spreadsheet(name, state);
        if (!current) {
            stop(current.error());
        }
        const auto& next = current->data == old_content ? new_content : old_content;
        std::cout << "writing " << i << std::endl;
        if (in_place) {
            std::ofstream out(std::filesystem::path(folder) / name,
                              std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(next.data()),
                      static_cast<std::streamsize>(next.size()));
        } else {
            app.script_yes_no(true);
            auto written = workspace::write_local_spreadsheet(name, next, current->modified_ms,
                                                              state, app.handle());
            if (!written) {
                stop(written.error());
            }
        }
        std::cout << "wrote " << i << std::endl;
    }
}

}  // namespace

int main(int argc, char** argv) {
    // As the running program does at its start.
    json::set_fresh_buffer_hint(system::advise_huge_pages);
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 2 && args[0] == "list") {
        return list(args[1]);
    }
    if (args.size() == 4 && args[0] == "native") {
        return native(args[1], args[2], std::stoi(args[3]));
    }
    if ((args.size() == 5 || args.size() == 6) && args[0] == "writer") {
        return writer(args[1], args[2], args[3], args[4],
                      args.size() == 6 && args[5] == "--in-place");
    }
    stop(
        "usage: bench_files list DIR | native DIR NAME ROUNDS | "
        "writer DIR NAME OLD NEW [--in-place]");
}
