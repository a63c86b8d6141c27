#pragma once
// Errors are values: the error of a Result is the exact text the page will see.

#include <string>
#include <utility>

#if __has_include(<expected>)
#include <expected>
#endif

namespace vorn {

#if defined(__cpp_lib_expected)

template <class T>
using Result = std::expected<T, std::string>;
using Failure = std::unexpected<std::string>;

#else
// clang 14 (the fuzzing compiler) cannot use libstdc++'s <expected>; this is the subset we use.

struct Failure {
    explicit Failure(std::string text) : m_text(std::move(text)) {}
    std::string& error() & { return m_text; }
    std::string&& error() && { return std::move(m_text); }
    std::string m_text;
};

template <class T>
class Result {
  public:
    Result(T value) : m_ok(true), m_value(std::move(value)) {}
    template <class U>
        requires std::is_constructible_v<T, U&&> && (!std::is_same_v<std::decay_t<U>, Failure>) &&
                     (!std::is_same_v<std::decay_t<U>, Result>)
    Result(U&& value) : m_ok(true), m_value(std::forward<U>(value)) {}
    Result(Failure failure) : m_ok(false), m_error(std::move(failure.m_text)) {}
    bool has_value() const { return m_ok; }
    explicit operator bool() const { return m_ok; }
    T& value() & { return m_value; }
    const T& value() const& { return m_value; }
    T&& value() && { return std::move(m_value); }
    T& operator*() & { return m_value; }
    const T& operator*() const& { return m_value; }
    T&& operator*() && { return std::move(m_value); }
    T* operator->() { return &m_value; }
    const T* operator->() const { return &m_value; }
    const std::string& error() const& { return m_error; }
    std::string&& error() && { return std::move(m_error); }
    template <class U>
    T value_or(U&& other) const& {
        return m_ok ? m_value : static_cast<T>(std::forward<U>(other));
    }

  private:
    bool m_ok;
    T m_value{};
    std::string m_error;
};

template <>
class Result<void> {
  public:
    Result() = default;
    Result(Failure failure) : m_ok(false), m_error(std::move(failure.m_text)) {}
    bool has_value() const { return m_ok; }
    explicit operator bool() const { return m_ok; }
    void value() const {}
    const std::string& error() const& { return m_error; }
    std::string&& error() && { return std::move(m_error); }

  private:
    bool m_ok = true;
    std::string m_error;
};

#endif

inline Failure fail(std::string text) {
    return Failure(std::move(text));
}

}  // namespace vorn

// The value of the Result `expr`; when it holds an error, the enclosing function returns that
// error at once. For a Result<void> it is a statement. Usable in any function that gives a
// Result: `auto folder = VORN_TRY(current_workspace(state));`
#define VORN_TRY(...)                                                 \
    __extension__({                                                   \
        auto vorn_try_result_ = (__VA_ARGS__);                        \
        if (!vorn_try_result_) {                                      \
            return ::vorn::fail(std::move(vorn_try_result_).error()); \
        }                                                             \
        std::move(vorn_try_result_).value();                          \
    })
