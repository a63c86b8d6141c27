#pragma once
// Test fixtures for the updater: a scripted HTTPS server on loopback whose certificate openssl
// makes at test time, and minisign key pairs and signatures made by the real minisign tool.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_tree.h"

namespace vorn::testing {

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view bytes);
std::string base64(std::string_view bytes);
// Runs `command` through the shell; fails the calling test when it does not exit with 0.
void run_or_fail(const std::string& command);

struct RecordedRequest {
    std::string method;
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> header(std::string_view name) const;
};

// tests/support/https_server.py on 127.0.0.1, a port of the system's choice; its routes
// are a JSON object (see that file) that can change between requests.
class HttpsTestServer {
  public:
    HttpsTestServer();
    ~HttpsTestServer();
    HttpsTestServer(const HttpsTestServer&) = delete;
    HttpsTestServer& operator=(const HttpsTestServer&) = delete;

    std::uint16_t port() const { return m_port; }
    // "https://localhost:<port>" + path
    std::string url(std::string_view path) const;
    // The server's self-signed certificate (PEM), which the tests add as the extra trusted one.
    const std::string& certificate() const { return m_certificate; }
    void set_routes(const std::string& routes_json);
    std::vector<RecordedRequest> requests() const;
    std::filesystem::path file(std::string_view name) const { return m_dir / name; }

  private:
    TempTree m_dir;
    std::string m_certificate;
    std::uint16_t m_port = 0;
    int m_stdin = -1;
    int m_pid = -1;
};

// A minisign key pair without a password, made by `minisign -G`.
class MinisignKey {
  public:
    MinisignKey();
    // base64 of the public-key file, as the updater settings hold it.
    std::string public_key_base64() const;
    // base64 of the signature file of `file`: the default prehashed form, or `legacy` (-l).
    std::string sign(const std::filesystem::path& file, bool legacy = false,
                     const std::string& trusted_comment = "") const;

  private:
    TempTree m_dir;
};

}  // namespace vorn::testing
