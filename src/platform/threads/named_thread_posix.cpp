/*
 * Starts pthreads that carry a shared State: the thread's name, its body, and a flag set when the
 * body ends abnormally. start_thread gives the new thread its own heap-held shared_ptr to that
 * State, so a detached thread alone keeps it alive, while a joinable thread shares it with the
 * ThreadHandle. thread_main names the thread, runs the body and records an escaped exception.
 * join_thread reads that flag after pthread_join, which orders the thread's write before the read.
 */
#include <pthread.h>

#include <exception>
#include <new>

#include "platform/process/process.h"
#include "platform/system/os_error.h"
#include "platform/threads/named_thread.h"

namespace vorn::threads {

struct ThreadHandle::State {
    std::string name;
    std::function<void()> body;
    pthread_t thread{};
    bool abnormal = false;
};

namespace {

// Takes a reference to the thread's state of its own: a detached thread is its only owner.
void* thread_main(void* raw) {
    const std::unique_ptr<std::shared_ptr<ThreadHandle::State>> owner(
        static_cast<std::shared_ptr<ThreadHandle::State>*>(raw));
    auto& state = **owner;
    // Linux allows thread names of 15 bytes plus the terminator, so longer names are cut here;
    // messages still use the full name.
    pthread_setname_np(pthread_self(), state.name.substr(0, 15).c_str());
    try {
        state.body();
    } catch (const std::bad_alloc&) {
        throw;  // exhausted memory ends the process at once
    } catch (const std::exception& error) {
        process::write_error_line("thread '" + state.name + "' ended abnormally: " + error.what());
        state.abnormal = true;
    } catch (...) {
        process::write_error_line("thread '" + state.name + "' ended abnormally");
        state.abnormal = true;
    }
    return nullptr;
}

// Starts the thread of `state`, detached or to be joined; gives the system's error code.
int start_thread(const std::shared_ptr<ThreadHandle::State>& state, std::size_t stack_bytes,
                 bool detached) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    int code = 0;
    // A size of zero keeps the system default. A size the system rejects, for instance one below
    // its minimum, fails with that code before any thread starts.
    if (stack_bytes != DEFAULT_STACK_BYTES) {
        code = pthread_attr_setstacksize(&attributes, stack_bytes);
    }
    if (code == 0 && detached) {
        code = pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    }
    if (code == 0) {
        auto owner = std::make_unique<std::shared_ptr<ThreadHandle::State>>(state);
        // The heap-held reference becomes the thread's only when pthread_create succeeds; on
        // failure the unique_ptr deletes it here.
        code = pthread_create(&state->thread, &attributes, thread_main, owner.get());
        if (code == 0) {
            owner.release();  // the thread's now
        }
    }
    pthread_attr_destroy(&attributes);
    return code;
}

std::shared_ptr<ThreadHandle::State> new_state(std::string name, std::function<void()> body) {
    auto state = std::make_shared<ThreadHandle::State>();
    state->name = std::move(name);
    state->body = std::move(body);
    return state;
}

}  // namespace

Result<ThreadHandle> spawn_named_thread(std::string name, std::size_t stack_bytes,
                                        std::function<void()> body) {
    auto state = new_state(std::move(name), std::move(body));
    // Start failures of joinable threads use the debug form with a kind, while detached ones use
    // the plain text.
    if (const int code = start_thread(state, stack_bytes, false); code != 0) {
        return fail(system::os_error_debug_text(code));
    }
    return ThreadHandle(std::move(state));
}

Result<void> spawn_detached_thread(std::string name, std::size_t stack_bytes,
                                   std::function<void()> body) {
    if (const int code =
            start_thread(new_state(std::move(name), std::move(body)), stack_bytes, true);
        code != 0) {
        return fail(system::os_error_text(code));
    }
    return {};
}

Result<void> join_thread(ThreadHandle handle) {
    // A handle must be joined at most once, since joining an already joined thread is undefined.
    // The State stays alive through the join because the handle holds a reference to it.
    const int code = pthread_join(handle.state().thread, nullptr);
    if (code != 0) {
        return fail(system::os_error_debug_text(code));
    }
    if (handle.state().abnormal) {
        return fail("thread '" + handle.state().name + "' ended abnormally");
    }
    return {};
}

}  // namespace vorn::threads
