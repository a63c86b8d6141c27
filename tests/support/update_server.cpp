/*
 * Helpers for update tests: reading and writing files, base64, shell commands that must succeed,
 * an HTTPS server run as a child Python process, and minisign keys. HttpsTestServer makes a
 * self-signed certificate with openssl in m_dir, writes the routes and an empty log, and then
 * spawns the script with their paths. It reads the listening port from the first line of the
 * script's stdout and keeps the script's stdin open until destruction. Routes are swapped by
 * writing a side file and renaming it, and requests() parses the JSON-lines log. MinisignKey makes
 * a password-less key pair and returns signatures in base64.
 */
#include "support/update_server.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>

#include "base/json/reader.h"

// Passed to posix_spawn so the server inherits the test's environment.
extern char** environ;

namespace vorn::testing {
namespace {

// Each embedded quote becomes '\'' (close, escaped quote, reopen); for example a'b turns into
// 'a'\''b'.
std::string shell_quoted(const std::filesystem::path& path) {
    std::string out = "'";
    for (const char c : path.string()) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

}  // namespace

// A file that cannot be opened gives an empty string.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string base64(std::string_view bytes) {
    static constexpr char ALPHABET[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // Each full group of three bytes becomes a 24-bit value split into four 6-bit indexes; for
    // example "Man" gives "TWFu".
    for (; i + 2 < bytes.size(); i += 3) {
        const auto n = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
        out += ALPHABET[(n >> 18) & 63];
        out += ALPHABET[(n >> 12) & 63];
        out += ALPHABET[(n >> 6) & 63];
        out += ALPHABET[n & 63];
    }
    // Leftover bytes are padded: one byte gives two characters and "==" ("M" gives "TQ=="), two
    // bytes give three and "=" ("Ma" gives "TWE=").
    if (i + 1 == bytes.size()) {
        const auto n = static_cast<unsigned char>(bytes[i]) << 16;
        out += ALPHABET[(n >> 18) & 63];
        out += ALPHABET[(n >> 12) & 63];
        out += "==";
    } else if (i + 2 == bytes.size()) {
        const auto n = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8);
        out += ALPHABET[(n >> 18) & 63];
        out += ALPHABET[(n >> 12) & 63];
        out += ALPHABET[(n >> 6) & 63];
        out += '=';
    }
    return out;
}

void run_or_fail(const std::string& command) {
    // Output is discarded; death by a signal also fails, because WIFEXITED is then false. The
    // ASSERT returns only from this function.
    const int status = std::system((command + " >/dev/null 2>&1").c_str());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
}

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        // Case-insensitive, and the first matching header wins when a name repeats.
        if (key.size() == name.size() &&
            std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) ==
                       std::tolower(static_cast<unsigned char>(b));
            })) {
            return value;
        }
    }
    return std::nullopt;
}

HttpsTestServer::HttpsTestServer() {
    const auto cert = m_dir / "cert.pem";
    const auto key = m_dir / "key.pem";
    run_or_fail(
        "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost "
        "-addext subjectAltName=DNS:localhost,IP:127.0.0.1 -keyout " +
        shell_quoted(key) + " -out " + shell_quoted(cert));
    m_certificate = read_file(cert);
    // The routes file must exist before the server starts and reads it.
    set_routes("{}");
    write_file(m_dir / "log.jsonl", "");

    int to_server[2];
    int from_server[2];
    // O_CLOEXEC keeps the parent's pipe ends out of the child; the dup2 targets 0 and 1 lose that
    // flag and stay open.
    if (::pipe2(to_server, O_CLOEXEC) != 0 || ::pipe2(from_server, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "no pipe for the test server";
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_server[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_server[1], 1);
    const std::string script = std::string(VORN_SOURCE_DIR) + "/tests/support/https_server.py";
    const std::string routes = (m_dir / "routes.json").string();
    const std::string log = (m_dir / "log.jsonl").string();
    const std::string cert_text = cert.string();
    const std::string key_text = key.string();
    const char* argv[] = {VORN_PYTHON,      script.c_str(), cert_text.c_str(),
                          key_text.c_str(), routes.c_str(), log.c_str(),
                          nullptr};
    pid_t pid = -1;
    const int spawned =
        posix_spawn(&pid, VORN_PYTHON, &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(to_server[0]);
    ::close(from_server[1]);
    if (spawned != 0) {
        ::close(to_server[1]);
        ::close(from_server[0]);
        ADD_FAILURE() << "the test server cannot be started";
        return;
    }
    m_pid = pid;
    m_stdin = to_server[1];
    // The parent has closed its copy of the write end, so if the child dies without printing, read
    // returns 0 and the loop ends instead of blocking.
    std::string line;
    char c = 0;
    while (::read(from_server[0], &c, 1) == 1 && c != '\n') {
        line += c;
    }
    ::close(from_server[0]);
    // atoi gives 0 for an empty or non-numeric line, which is reported just below.
    m_port = static_cast<std::uint16_t>(std::atoi(line.c_str()));
    if (m_port == 0) {
        ADD_FAILURE() << "the test server gave no port";
    }
}

HttpsTestServer::~HttpsTestServer() {
    // Closing stdin comes first; waitpid then blocks until the child has exited.
    if (m_stdin >= 0) {
        ::close(m_stdin);
    }
    if (m_pid > 0) {
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }
}

std::string HttpsTestServer::url(std::string_view path) const {
    // The host is localhost, which the certificate's subjectAltName covers.
    return "https://localhost:" + std::to_string(m_port) + std::string(path);
}

void HttpsTestServer::set_routes(const std::string& routes_json) {
    const auto next = m_dir / "routes.json.next";
    write_file(next, routes_json);
    // A rename within the same folder replaces routes.json in one step, so the server never reads
    // a half-written file.
    std::filesystem::rename(next, m_dir / "routes.json");
}

std::vector<RecordedRequest> HttpsTestServer::requests() const {
    std::vector<RecordedRequest> out;
    const std::string log = read_file(m_dir / "log.jsonl");
    std::size_t begin = 0;
    while (begin < log.size()) {
        std::size_t end = log.find('\n', begin);
        if (end == std::string::npos) {
            end = log.size();
        }
        // Lines that do not parse, such as a partly written last line, are skipped.
        auto entry = json::parse_json(std::string_view(log).substr(begin, end - begin));
        begin = end + 1;
        if (!entry) {
            continue;
        }
        RecordedRequest request;
        request.method = *entry->find("method")->as_string();
        request.path = *entry->find("path")->as_string();
        for (const auto& pair : *entry->find("headers")->as_array()) {
            const auto& items = *pair.as_array();
            request.headers.emplace_back(*items[0].as_string(), *items[1].as_string());
        }
        out.push_back(std::move(request));
    }
    return out;
}

MinisignKey::MinisignKey() {
    // -W makes the secret key password-less, so sign runs without a prompt, and -f overwrites
    // existing files.
    run_or_fail("minisign -G -W -f -p " + shell_quoted(m_dir / "key.pub") + " -s " +
                shell_quoted(m_dir / "key.sec"));
}

std::string MinisignKey::public_key_base64() const {
    return base64(read_file(m_dir / "key.pub"));
}

std::string MinisignKey::sign(const std::filesystem::path& file, bool legacy,
                              const std::string& trusted_comment) const {
    // Every signing overwrites this file, so it is read back at once.
    const auto signature = m_dir / "last.minisig";
    std::string command = "minisign -S -s " + shell_quoted(m_dir / "key.sec") + " -x " +
                          shell_quoted(signature) + " -m " + shell_quoted(file);
    if (legacy) {
        command += " -l";
    }
    // With an empty comment the -t flag is left out, and minisign's default trusted comment is
    // used.
    if (!trusted_comment.empty()) {
        command += " -t " + shell_quoted(trusted_comment);
    }
    run_or_fail(command);
    return base64(read_file(signature));
}

}  // namespace vorn::testing
