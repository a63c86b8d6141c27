#pragma once
// A stand-in for the system's browser opener: a small script named xdg-open, first on PATH, that
// records its arguments and, when asked, requests a target of the callback port as the browser
// would after a sign-in.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_tree.h"

namespace vorn::testing {

class FakeBrowser {
  public:
    // `request_target`: when not empty, each start requests it from localhost:51121 and keeps
    // the answer (answer()).
    explicit FakeBrowser(std::string request_target = {}) {
        m_bin = m_root / "bin";
        std::filesystem::create_directories(m_bin);
        std::filesystem::create_directories(m_root / "calls");
        write_script(request_target);
        m_old_path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
        ::setenv("PATH", (m_bin.string() + ":" + m_old_path).c_str(), 1);
    }
    ~FakeBrowser() { ::setenv("PATH", m_old_path.c_str(), 1); }
    FakeBrowser(const FakeBrowser&) = delete;
    FakeBrowser& operator=(const FakeBrowser&) = delete;

    // PATH without any xdg-open: only folders that hold none, not even ours.
    void remove_from_path() {
        std::string kept;
        std::stringstream folders(m_old_path);
        for (std::string folder; std::getline(folders, folder, ':');) {
            if (!folder.empty() &&
                !std::filesystem::exists(std::filesystem::path(folder) / "xdg-open")) {
                kept += (kept.empty() ? "" : ":") + folder;
            }
        }
        ::setenv("PATH", kept.c_str(), 1);
    }

    // The argument lists of the starts so far, in order.
    std::vector<std::vector<std::string>> calls() const {
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(m_root / "calls")) {
            if (entry.path().extension() == ".args") {
                files.push_back(entry.path());
            }
        }
        std::sort(files.begin(), files.end());
        std::vector<std::vector<std::string>> calls;
        for (const auto& file : files) {
            std::ifstream in(file, std::ios::binary);
            std::vector<std::string> args;
            for (std::string arg; std::getline(in, arg, '\0');) {
                args.push_back(arg);
            }
            calls.push_back(args);
        }
        return calls;
    }

    // Waits until `count` starts have been recorded.
    bool wait_calls(std::size_t count,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (calls().size() < count) {
            if (std::chrono::steady_clock::now() >= end) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    // What the callback port answered the script's request (once the script has finished).
    std::string answer() const {
        std::ifstream in(m_root / "answer", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    bool wait_answer(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (!std::filesystem::exists(m_root / "answer.done")) {
            if (std::chrono::steady_clock::now() >= end) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

  private:
    void write_script(const std::string& request_target) {
        const std::filesystem::path script = m_bin / "xdg-open";
        std::ofstream out(script);
        // Each start writes its arguments NUL-separated to calls/<time>.args (renamed into
        // place, so that a reader never sees half a file).
        out << "#!/usr/bin/python3\n"
               "import os, socket, sys, time\n"
               "calls = "
            << quoted((m_root / "calls").string())
            << "\n"
               "name = os.path.join(calls, '%020d-%d' % (time.time_ns(), os.getpid()))\n"
               "with open(name + '.tmp', 'wb') as f:\n"
               "    f.write(b'\\0'.join(a.encode('utf-8', 'surrogateescape') for a in "
               "sys.argv[1:]))\n"
               "os.rename(name + '.tmp', name + '.args')\n"
               "target = "
            << quoted(request_target)
            << "\n"
               "if target:\n"
               "    answer = b''\n"
               "    with socket.create_connection(('localhost', 51121), timeout=10) as s:\n"
               "        s.sendall(('GET ' + target + ' HTTP/1.1\\r\\nHost: localhost:51121\\r\\n'\n"
               "                   'Accept: text/html\\r\\n\\r\\n').encode())\n"
               "        while True:\n"
               "            piece = s.recv(65536)\n"
               "            if not piece:\n"
               "                break\n"
               "            answer += piece\n"
               "    root = "
            << quoted(m_root.string())
            << "\n"
               "    with open(os.path.join(root, 'answer'), 'wb') as f:\n"
               "        f.write(answer)\n"
               "    open(os.path.join(root, 'answer.done'), 'w').close()\n";
        out.close();
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    }

    static std::string quoted(const std::string& text) {
        std::string out = "'";
        for (const char c : text) {
            if (c == '\\' || c == '\'') {
                out += '\\';
            }
            out += c;
        }
        return out + "'";
    }

    TempTree m_tree{"vorn-oauth-test"};
    const std::filesystem::path& m_root = m_tree.root();
    std::filesystem::path m_bin;
    std::string m_old_path;
};

}  // namespace vorn::testing
