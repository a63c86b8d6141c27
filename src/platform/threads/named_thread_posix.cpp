#include <pthread.h>

#include <cstring>
#include <exception>
#include <new>

#include "platform/process/process.h"
#include "platform/threads/named_thread.h"

namespace vorn::threads {

struct ThreadHandle::State {
    std::string name;
    std::function<void()> body;
    pthread_t thread{};
    bool abnormal = false;
};

namespace {

void* thread_main(void* raw) {
    auto& state = *static_cast<ThreadHandle::State*>(raw);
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

std::string os_error_text(int code) {
    return std::string("Os { code: ") + std::to_string(code) + ", message: \"" +
           std::strerror(code) + "\" }";
}

}  // namespace

Result<ThreadHandle> spawn_named_thread(std::string name, std::size_t stack_bytes,
                                        std::function<void()> body) {
    auto state = std::make_shared<ThreadHandle::State>();
    state->name = std::move(name);
    state->body = std::move(body);
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    int code = pthread_attr_setstacksize(&attributes, stack_bytes);
    if (code == 0) {
        code = pthread_create(&state->thread, &attributes, thread_main, state.get());
    }
    pthread_attr_destroy(&attributes);
    if (code != 0) {
        return fail(os_error_text(code));
    }
    return ThreadHandle(std::move(state));
}

Result<void> join_thread(ThreadHandle handle) {
    const int code = pthread_join(handle.state().thread, nullptr);
    if (code != 0) {
        return fail(os_error_text(code));
    }
    if (handle.state().abnormal) {
        return fail("thread '" + handle.state().name + "' ended abnormally");
    }
    return {};
}

}  // namespace vorn::threads
