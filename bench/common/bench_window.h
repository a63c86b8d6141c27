#pragma once
// The configuration of a benchmark's window: one window "main" on http://localhost:<port>/,
// whose page may call the given permissions and the shell's default set.

#include <string>
#include <vector>

#include "base/result.h"
#include "platform/webshell/app_context.h"

namespace vorn::bench {

struct BenchWindow {
    std::string name;  // "bridge", "files": the title and identifiers say it
    int port = 0;
    std::vector<std::string> permissions;  // "allow-read-local-spreadsheet", ...
};

Result<webshell::AppContext> bench_window_context(const BenchWindow& window);

}  // namespace vorn::bench
