#pragma once
// A command's arguments object, read without building a tree.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace vorn::json {

// The top level of a command's arguments object: each key with the byte range of its raw value.
// Holds offsets only; every lookup takes the same body text again.
class ArgumentObject {
  public:
    // Fails with a reason text when the body is not valid JSON or not an object, or repeats a key.
    static Result<ArgumentObject> parse(std::string_view body);
    // Each gives the value under `key`, or a reason text such as "missing required key data",
    // "expected a string, found a number", "element 3 is 256, not an integer from 0 to 255".
    Result<std::string> text(std::string_view body, std::string_view key) const;
    Result<std::vector<std::uint8_t>> bytes(std::string_view body, std::string_view key) const;
    Result<std::uint64_t> u64(std::string_view body, std::string_view key)
        const;  // JSON integer 0..2^64-1; refuses negative, fraction, exponent, null, strings
    std::optional<std::string_view> raw(std::string_view body, std::string_view key) const;

  private:
    struct Entry {
        std::size_t key_begin;  // just past the key's opening quote
        std::size_t key_end;    // at its closing quote
        bool key_escaped;       // the raw key holds a backslash
        std::size_t value_begin;
        std::size_t value_end;
    };

    // The raw value under `key` (keys compared after unescaping), or null.
    const Entry* find(std::string_view body, std::string_view key) const;
    Result<std::string_view> required(std::string_view body, std::string_view key) const;

    std::vector<Entry> m_entries;
};

}  // namespace vorn::json
