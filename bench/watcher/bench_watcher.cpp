// A burst of new files in new sub-folders under a watched folder: how many creations our folder
// watcher delivers, when the last one arrives, and the latency from each file's creation to its
// event; beside it, on the same burst, `inotifywait -r -m`.
//
// usage: bench_watcher [--folders N] [--files-per-folder N] [--trials N] [--no-inotifywait]

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/fs/watcher.h"

// Passed to posix_spawnp so inotifywait inherits this process's environment, including the PATH
// used to find it.
extern char** environ;

namespace {

namespace stdfs = std::filesystem;
using Clock = std::chrono::steady_clock;

// When each file's creation was seen; files are "dNNN/fNNNNN.csv", numbered 0..count-1.
class Arrivals {
  public:
    // m_times has one slot per file, folders × per_folder (100 × 100 = 10000 by default), each
    // empty until that file's first creation is seen.
    Arrivals(int folders, int per_folder)
        : m_per_folder(per_folder), m_times(std::size_t(folders) * per_folder) {}

    // `name` ends in "dNNN/fNNNNN.csv"; other names (the folders, other events) are counted only.
    void saw(std::string_view name, Clock::time_point when) {
        // saw is called from the watcher's thread and the inotifywait reader thread while main
        // polls the counters, so every access takes the lock.
        std::lock_guard guard(m_lock);
        // Every call counts as a delivery, folder creations and unmatched names included, so
        // deliveries can exceed the file count.
        ++m_deliveries;
        const auto index = index_of(name);
        // Names that do not map to a file, or whose index lies beyond the burst, count only as
        // deliveries.
        if (!index || *index >= m_times.size()) {
            return;
        }
        // Only the first sighting sets the time and later ones count as repeats, so latency runs
        // to the earliest event.
        if (!m_times[*index]) {
            m_times[*index] = when;
            ++m_distinct;
        } else {
            ++m_repeats;
        }
    }

    std::size_t distinct() const {
        std::lock_guard guard(m_lock);
        return m_distinct;
    }
    std::size_t deliveries() const {
        std::lock_guard guard(m_lock);
        return m_deliveries;
    }
    std::size_t repeats() const {
        std::lock_guard guard(m_lock);
        return m_repeats;
    }
    // Returns a copy, so figures_of can work on it without holding the lock.
    std::vector<std::optional<Clock::time_point>> times() const {
        std::lock_guard guard(m_lock);
        return m_times;
    }

  private:
    // Maps ".../d012/f00034.csv" to 12 × per_folder + 34: the folder digits lie between the
    // second-to-last slash plus 'd' and the last slash, and the file digits between the last slash
    // plus 'f' and ".csv".
    std::optional<std::size_t> index_of(std::string_view name) const {
        if (!name.ends_with(".csv")) {
            return std::nullopt;
        }
        const auto slash = name.rfind('/');
        // A last slash before index 4 leaves no room for a folder part, so the name is rejected.
        if (slash == std::string_view::npos || slash < 4) {
            return std::nullopt;
        }
        const auto folder_start = name.rfind('/', slash - 1);
        // folder_start + 2 skips the slash and the 'd', and the length takes both off.
        const std::string folder(name.substr(folder_start + 2, slash - folder_start - 2));
        // slash + 2 skips the slash and the 'f'; the trailing 4 drops ".csv".
        const std::string file(name.substr(slash + 2, name.size() - slash - 2 - 4));
        return std::size_t(std::stoul(folder)) * m_per_folder + std::stoul(file);
    }

    int m_per_folder;
    mutable std::mutex m_lock;
    // Indexed by d × per_folder + f, the same order main uses for its creation times.
    std::vector<std::optional<Clock::time_point>> m_times;
    // Counts filled slots; main polls it to tell when every file has been seen.
    std::size_t m_distinct = 0;
    std::size_t m_deliveries = 0;
    std::size_t m_repeats = 0;
};

// inotifywait -r -m on the folder, its lines read on a thread of ours as they come.
class InotifyWait {
  public:
    // Spawns inotifywait with its stdout and stderr on pipes and starts a thread reading its
    // stdout; the process runs until the destructor stops it.
    InotifyWait(const stdfs::path& root, Arrivals& arrivals) : m_arrivals(arrivals) {
        int out[2];
        int err[2];
        // O_CLOEXEC keeps the original pipe ends out of the child; only the dup2 copies on
        // descriptors 1 and 2 cross the exec.
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
            std::perror("pipe");
            std::exit(1);
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        const std::string folder = root.string();
        // --format %w%f prints one full path per line, the form Arrivals::saw parses, and -e
        // create limits the output to creations.
        const char* argv[] = {"inotifywait", "-r",       "-m",   "-q",           "-e",
                              "create",      "--format", "%w%f", folder.c_str(), nullptr};
        // -q drops the "Setting up watches" lines; readiness is told by a probe file instead.
        if (::posix_spawnp(&m_pid, "inotifywait", &actions, nullptr, const_cast<char**>(argv),
                           environ) != 0) {
            std::fprintf(stderr, "inotifywait cannot be started (Debian: inotify-tools)\n");
            std::exit(1);
        }
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        ::close(err[1]);
        ::close(err[0]);
        // The write end was closed in this process just before, so the reader gets end of file
        // once the child exits; the reader closes the read end itself.
        m_reader = std::thread([this, fd = out[0]] { read_lines(fd); });
    }
    // Stops and reaps inotifywait before joining the reader, because the reader's read returns 0
    // only once the child's stdout is closed.
    ~InotifyWait() {
        ::kill(m_pid, SIGTERM);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_reader.join();
    }

    // Set by the reader when inotifywait reports the probe file; main waits on it so the recursive
    // watches are in place before the burst.
    bool saw_probe() const { return m_probe.load(); }

  private:
    void read_lines(int fd) {
        std::string pending;
        char chunk[65536];
        for (;;) {
            // A read of 0 (the child has exited) or an error ends the loop.
            const ssize_t got = ::read(fd, chunk, sizeof chunk);
            if (got <= 0) {
                break;
            }
            // One timestamp per read, taken before scanning, so every line in the same chunk
            // shares one arrival time.
            const auto when = Clock::now();
            pending.append(chunk, std::size_t(got));
            std::size_t start = 0;
            for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos;
                 start = end + 1) {
                const std::string_view line(pending.data() + start, end - start);
                // The probe sets the flag and stays out of the arrivals.
                if (line.ends_with("/probe")) {
                    m_probe.store(true);
                } else {
                    m_arrivals.saw(line, when);
                }
            }
            // Drops the complete lines and keeps a partial last line for the next read to finish.
            pending.erase(0, start);
        }
        ::close(fd);
    }

    Arrivals& m_arrivals;
    pid_t m_pid = -1;
    std::thread m_reader;
    std::atomic<bool> m_probe{false};
};

struct Figures {
    std::size_t created = 0;
    std::size_t distinct = 0;
    std::size_t deliveries = 0;
    std::size_t repeats = 0;
    double last_ms = 0;  // from the burst's start to the last creation event
    // The p50, p99 and max fields are per-file latencies, from creation to first event, over the
    // files that were seen.
    double p50_ms = 0;
    double p99_ms = 0;
    double max_ms = 0;
};

// Latency is taken only for files with an arrival; files never seen lower distinct but add no
// latency sample.
Figures figures_of(const Arrivals& arrivals, const std::vector<Clock::time_point>& created,
                   Clock::time_point start) {
    Figures f{.created = created.size(),
              .distinct = arrivals.distinct(),
              .deliveries = arrivals.deliveries(),
              .repeats = arrivals.repeats()};
    std::vector<double> latencies;
    // Starting at the burst's start makes last_ms 0 when nothing arrived.
    Clock::time_point last = start;
    const auto times = arrivals.times();
    for (std::size_t i = 0; i < created.size(); ++i) {
        if (times[i]) {
            latencies.push_back(
                std::chrono::duration<double, std::milli>(*times[i] - created[i]).count());
            last = std::max(last, *times[i]);
        }
    }
    std::sort(latencies.begin(), latencies.end());
    // Picks the sorted latency at index floor(q × n), capped at n − 1. With n = 10000, p50 is
    // index 5000 and p99 is index 9900; with n = 1 both are index 0, and with none the result is
    // 0.
    const auto at = [&](double q) {
        return latencies.empty() ? 0.0
                                 : latencies[std::min(latencies.size() - 1,
                                                      std::size_t(q * double(latencies.size())))];
    };
    f.last_ms = std::chrono::duration<double, std::milli>(last - start).count();
    f.p50_ms = at(0.50);
    f.p99_ms = at(0.99);
    f.max_ms = latencies.empty() ? 0.0 : latencies.back();
    return f;
}

// One row under the header main prints: distinct/created, deliveries, repeats, then the four times
// in milliseconds.
void print(const char* who, int trial, const Figures& f) {
    std::printf("%-16s %5d %8zu/%-6zu %8zu %8zu %10.1f %9.3f %9.3f %9.3f\n", who, trial, f.distinct,
                f.created, f.deliveries, f.repeats, f.last_ms, f.p50_ms, f.p99_ms, f.max_ms);
}

// Each file gets a 4-byte body through one open, write and close; any failure ends the run.
void create_file(const stdfs::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, "1,2\n", 4) != 4) {
        std::perror(path.c_str());
        std::exit(1);
    }
    ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
    int folders = 100;
    int per_folder = 100;
    int trials = 5;
    bool with_inotifywait = true;
    // An unknown argument, or an option with no value after it, falls to the last branch and exits
    // with 2.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--folders" && i + 1 < argc) {
            folders = std::atoi(argv[++i]);
        } else if (arg == "--files-per-folder" && i + 1 < argc) {
            per_folder = std::atoi(argv[++i]);
        } else if (arg == "--trials" && i + 1 < argc) {
            trials = std::atoi(argv[++i]);
        } else if (arg == "--no-inotifywait") {
            with_inotifywait = false;
        } else {
            std::fprintf(stderr, "unknown argument %s\n", arg.c_str());
            return 2;
        }
    }
    std::printf("burst: %d new folders x %d new files, written as fast as one thread can\n",
                folders, per_folder);
    std::printf("%-16s %5s %15s %8s %8s %10s %9s %9s %9s\n", "watcher", "trial", "creations",
                "events", "repeats", "last ms", "p50 ms", "p99 ms", "max ms");

    // A random number names each trial's temporary folder, so every trial starts in a fresh, empty
    // folder.
    std::random_device seed;
    bool complete = true;
    for (int trial = 1; trial <= trials; ++trial) {
        const stdfs::path root =
            stdfs::temp_directory_path() / ("vorn-bench-watch-" + std::to_string(seed()));
        stdfs::create_directories(root);

        Arrivals ours(folders, per_folder);
        // The callback stamps the time first, prints and skips errors, ignores kinds other than
        // creation, and records every path a creation event carries.
        auto watcher = vorn::fs::create_folder_watcher(
            [&ours](const vorn::Result<vorn::fs::ChangeEvent>& result) {
                const auto when = Clock::now();
                if (!result) {
                    std::fprintf(stderr, "watcher error: %s\n", result.error().c_str());
                    return;
                }
                if (result->kind != vorn::fs::ChangeKind::Create) {
                    return;
                }
                for (const auto& path : result->paths) {
                    ours.saw(path.native(), when);
                }
            });
        if (!watcher || !(*watcher)->watch_recursively(root)) {
            std::fprintf(stderr, "our watcher cannot start\n");
            return 1;
        }

        Arrivals theirs(folders, per_folder);
        std::optional<InotifyWait> inotifywait;
        if (with_inotifywait) {
            // Started after our watcher. The probe file is created and removed every 20 ms until
            // inotifywait reports it, for at most 10 seconds, so its watches exist before the
            // burst.
            inotifywait.emplace(root, theirs);
            const auto deadline = Clock::now() + std::chrono::seconds(10);
            while (!inotifywait->saw_probe() && Clock::now() < deadline) {
                create_file(root / "probe");
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                stdfs::remove(root / "probe");
            }
        }

        // Creation times use the same index as Arrivals, d × per_folder + f.
        std::vector<Clock::time_point> created(std::size_t(folders) * per_folder);
        const auto start = Clock::now();
        char name[64];
        // Folders are made during the burst, so a watcher sees their files only if it picks up new
        // subfolders in time.
        for (int d = 0; d < folders; ++d) {
            std::snprintf(name, sizeof name, "d%03d", d);
            const stdfs::path folder = root / name;
            ::mkdir(folder.c_str(), 0755);
            for (int f = 0; f < per_folder; ++f) {
                std::snprintf(name, sizeof name, "f%05d.csv", f);
                // Stamped just before the file is created, so latency includes the open and the
                // write.
                created[std::size_t(d) * per_folder + f] = Clock::now();
                create_file(folder / name);
            }
        }
        const auto burst_end = Clock::now();

        // Until both have everything, or nothing new came for two seconds.
        std::size_t last_count = 0;
        auto last_progress = Clock::now();
        for (;;) {
            // Both watchers' distinct counts are summed; with inotifywait the target is twice the
            // file count, 20000 for 100 × 100.
            const std::size_t count = ours.distinct() + theirs.distinct();
            const std::size_t wanted = created.size() * (with_inotifywait ? 2 : 1);
            if (count >= wanted) {
                break;
            }
            // The two-second window restarts whenever the count moves, so a slow but steady stream
            // is still waited for.
            if (count != last_count) {
                last_count = count;
                last_progress = Clock::now();
            } else if (Clock::now() - last_progress > std::chrono::seconds(2)) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }

        const Figures mine = figures_of(ours, created, start);
        // Only our watcher decides the exit status; inotifywait's figures are there for
        // comparison.
        complete = complete && mine.distinct == mine.created;
        print("ours", trial, mine);
        if (with_inotifywait) {
            print("inotifywait -r", trial, figures_of(theirs, created, start));
        }
        std::printf("%-16s %5d burst took %.1f ms\n", "", trial,
                    std::chrono::duration<double, std::milli>(burst_end - start).count());
        // Both watchers are stopped before the folder is removed, so the deletions are not
        // watched.
        inotifywait.reset();
        watcher->reset();
        stdfs::remove_all(root);
    }
    std::printf("ours delivered every creation in every trial: %s\n", complete ? "yes" : "NO");
    return complete ? 0 : 1;
}
