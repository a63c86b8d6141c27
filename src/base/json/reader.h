#pragma once
// Strict JSON (RFC 8259) reading: a tree for small documents, and checks without a tree.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"

namespace vorn::json {

// Containers nested deeper than this are refused, so hostile input cannot exhaust the stack.
inline constexpr std::size_t MAX_DEPTH = 512;

struct Number {
    std::string text;                  // exactly as written in the document
    std::optional<std::uint64_t> u64;  // set when the text is a non-negative integer that fits
};

class Value;
struct Member;
using Array = std::vector<Value>;
using Object = std::vector<Member>;  // in document order; keys are unique

class Value {
  public:
    enum class Kind { Null, Bool, Number, String, Array, Object };

    Value() = default;
    explicit Value(bool boolean);
    explicit Value(Number number);
    explicit Value(std::string text);
    explicit Value(Array array);
    explicit Value(Object object);

    Kind kind() const { return static_cast<Kind>(m_data.index()); }
    bool is_null() const { return kind() == Kind::Null; }
    // Each gives the content when the value is of that kind, null otherwise.
    const bool* as_bool() const { return std::get_if<bool>(&m_data); }
    const Number* as_number() const { return std::get_if<Number>(&m_data); }
    const std::string* as_string() const { return std::get_if<std::string>(&m_data); }
    const Array* as_array() const { return std::get_if<Array>(&m_data); }
    const Object* as_object() const { return std::get_if<Object>(&m_data); }
    // The member named `key` of an object; null when absent or not an object.
    const Value* find(std::string_view key) const;

  private:
    std::variant<std::monostate, bool, Number, std::string, Array, Object> m_data;
};

struct Member {
    std::string key;
    Value value;
};

// Defined once Member is complete: each takes over a container of it.
inline Value::Value(bool boolean) : m_data(boolean) {}
inline Value::Value(Number number) : m_data(std::move(number)) {}
inline Value::Value(std::string text) : m_data(std::move(text)) {}
inline Value::Value(Array array) : m_data(std::move(array)) {}
inline Value::Value(Object object) : m_data(std::move(object)) {}

// The one value of `text`. Only space, tab, LF and CR count as white space; nothing but white
// space may follow the value (a NUL byte is content); strings must be valid UTF-8 and their
// escapes are decoded; an object may not repeat a key. The error says what and at which byte.
Result<Value> parse_json(std::string_view text);

// Whether an object inside a checked value may repeat a key.
enum class RepeatedKeys { refused, allowed };

// Checks the value that begins at `pos` by the same rules without building it and gives the
// offset just past it; with RepeatedKeys::allowed its objects may repeat keys, for a reader that
// skips the value unexamined. Errors name absolute byte offsets in `text`.
Result<std::size_t> skip_json_value(std::string_view text, std::size_t pos,
                                    RepeatedKeys repeated = RepeatedKeys::refused);

// Decodes the JSON string whose opening quote is at `pos`, appending its text to `decoded`;
// gives the offset just past the closing quote.
Result<std::size_t> read_json_string(std::string_view text, std::size_t pos, std::string& decoded);

// The first offset at or after `pos` that is not JSON white space.
std::size_t skip_json_whitespace(std::string_view text, std::size_t pos);

// "a string", "a number", "an array", "an object", "null", "a boolean" for the value starting
// with `first` (its first byte); "an invalid value" for anything else.
std::string_view json_kind_name(char first);

}  // namespace vorn::json
