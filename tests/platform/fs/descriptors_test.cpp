#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <span>
#include <thread>
#include <vector>

#include "platform/fs/fd_io.h"
#include "platform/fs/unique_fd.h"

namespace vorn::fs {
namespace {

bool is_open(int fd) {
    return ::fcntl(fd, F_GETFD) != -1;
}

int open_null() {
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    return fd;
}

// A moved-from or released owner must not close the number later: by then the system may have
// given it to another file. Each case drops its owners, then says which number must still be
// open (it was released) and which must be closed.
TEST(UniqueFd, EachDescriptorIsClosedOnceByItsLastOwner) {
    struct Numbers {
        int kept_open = -1;
        int closed = -1;
    };
    const struct {
        const char* what;
        Numbers (*run)();
    } cases[] = {
        {"moved into a new owner",
         [] {
             UniqueFd first(open_null());
             UniqueFd second(std::move(first));
             EXPECT_FALSE(first);
             return Numbers{.kept_open = second.release()};
         }},
        {"moved over a held one",
         [] {
             UniqueFd held(open_null());
             const int old = held.get();
             held = UniqueFd(open_null());
             return Numbers{.kept_open = held.release(), .closed = old};
         }},
        {"moved onto itself",
         [] {
             UniqueFd held(open_null());
             UniqueFd& same = held;
             held = std::move(same);
             return Numbers{.kept_open = held.release()};
         }},
        {"reset to another",
         [] {
             UniqueFd held(open_null());
             const int old = held.get();
             held.reset(open_null());
             return Numbers{.kept_open = held.release(), .closed = old};
         }},
        {"dropped", [] { return Numbers{.closed = UniqueFd(open_null()).get()}; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Numbers numbers = c.run();
        if (numbers.closed >= 0) {
            EXPECT_FALSE(is_open(numbers.closed));
        }
        if (numbers.kept_open >= 0) {
            EXPECT_TRUE(is_open(numbers.kept_open));
            ::close(numbers.kept_open);
        }
    }
}

TEST(UniqueFd, ClosingKeepsTheErrorBeingReported) {
    UniqueFd held(open_null());
    errno = ENOENT;
    held.reset();
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(UniqueFd(-5)) << "a negative number is no descriptor";
}

extern "C" void ignore_signal(int) {}

// A blocked read or write that a signal interrupts (no SA_RESTART) gives EINTR, or a short count
// once some bytes moved: every byte still arrives, in order, through a pipe that holds far less
// than what goes through it, and the limit of a read still holds.
TEST(DescriptorIo, InterruptedAndShortTransfersLoseNothing) {
    struct sigaction action {};
    action.sa_handler = ignore_signal;
    struct sigaction previous {};
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);
    // A write after the reader has gone fails with EPIPE instead of ending the process.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous_pipe {};
    ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &previous_pipe), 0);

    for (const std::size_t limit : {std::size_t{4} << 20, std::size_t{3} << 20}) {
        SCOPED_TRACE(limit);
        std::vector<std::uint8_t> sent(std::size_t{4} << 20);
        for (std::size_t i = 0; i < sent.size(); ++i) {
            sent[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
        }
        int ends[2];
        ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        UniqueFd read_end(ends[0]);
        UniqueFd write_end(ends[1]);

        std::atomic<int> running{2};
        Result<void> written;
        Result<std::vector<std::uint8_t>> received;
        std::thread writer([&] {
            // Large pieces are cut short by the signals, small ones let the reader wait on an
            // empty pipe.
            constexpr std::size_t PIECES[] = {300'000, 17, 4096};
            std::span<const std::uint8_t> rest(sent);
            for (std::size_t i = 0; written && !rest.empty(); ++i) {
                const std::size_t size = std::min(rest.size(), PIECES[i % 3]);
                written = write_all(write_end.get(), rest.first(size));
                rest = rest.subspan(size);
                std::this_thread::yield();
            }
            write_end.reset();  // the reader sees the end
            --running;
        });
        std::thread reader([&] {
            received = read_all(read_end.get(), limit);
            read_end.reset();  // a writer past the limit fails instead of waiting
            --running;
        });
        while (running.load() > 0) {
            ::pthread_kill(writer.native_handle(), SIGUSR1);
            ::pthread_kill(reader.native_handle(), SIGUSR1);
            std::this_thread::yield();
        }
        writer.join();
        reader.join();
        ASSERT_TRUE(received) << received.error();
        ASSERT_EQ(received->size(), limit);
        EXPECT_TRUE(std::equal(received->begin(), received->end(), sent.begin()));
        if (limit == sent.size()) {
            EXPECT_TRUE(written) << written.error();
        } else {
            EXPECT_EQ(written.error(), "Broken pipe (os error 32)");
        }
    }
    ::sigaction(SIGUSR1, &previous, nullptr);
    ::sigaction(SIGPIPE, &previous_pipe, nullptr);
}

}  // namespace
}  // namespace vorn::fs
