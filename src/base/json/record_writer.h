#pragma once
// The program's records as compact JSON objects, each from one description of its members.
//
// A record type describes itself once, beside its definition, with a function found by
// argument-dependent lookup:
//
//     template <class Fields>
//     void write_fields(Fields& out, const Record& record) {
//         out.text("name", record.name);
//         out.u64("size", record.size);
//     }
//
// The calls give the members in the order of the text. The same description sizes the text, writes
// it whole (to_json), or writes it with its byte arrays kept apart as bytes (to_slotted_json, the
// form an answer travels in). Everything is written into one std::string, reserved once; no call
// is virtual.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/json/byte_array.h"
#include "base/json/writer.h"

namespace vorn::json {

// A byte array kept as bytes beside a JSON text: the whole text has its JSON form ("[1,2]") at
// `offset`.
struct ByteArraySlot {
    std::size_t offset = 0;
    std::vector<std::uint8_t> bytes;
};

// A JSON text whose byte arrays were kept out of it, by ascending offset.
struct SlottedJson {
    std::string text;
    std::vector<ByteArraySlot> byte_arrays;
};

// The whole text: `slotted.text` with each byte array's JSON form written in at its offset.
std::string joined_json(SlottedJson slotted);

// A member name, checked when the program is compiled: it is written as it is, so no character
// of it may need an escape.
class Key {
  public:
    consteval Key(const char* name) : m_name(name) {
        for (const char c : m_name) {
            if (static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '\\') {
                throw "a member name must not need an escape";
            }
        }
    }
    constexpr std::string_view name() const { return m_name; }

  private:
    std::string_view m_name;
};

namespace detail {

// Writes into one text. With `slots`, a byte array goes there as bytes at the text's current
// offset; without, it is written in with write_byte_array.
class TextSink {
  public:
    explicit TextSink(std::string& text, std::vector<ByteArraySlot>* slots = nullptr)
        : m_text(text), m_slots(slots) {}
    void raw(char c) { m_text.push_back(c); }
    void raw(std::string_view text) { m_text.append(text); }
    // `separator`, then the quoted name and ':', the text grown once. (The size that
    // resize_and_overwrite hands its operation is not used: libstdc++ 12 gives the grown capacity
    // there instead.)
    void member(char separator, Key key) {
        const std::string_view name = key.name();
        const std::size_t at = m_text.size();
        const std::size_t end = at + name.size() + 4;
        m_text.resize_and_overwrite(end, [&](char* text, std::size_t) {
            text[at] = separator;
            text[at + 1] = '"';
            std::memcpy(text + at + 2, name.data(), name.size());
            text[end - 2] = '"';
            text[end - 1] = ':';
            return end;
        });
    }
    void string(std::string_view value) { write_json_string(m_text, value); }
    void u64(std::uint64_t value) { write_json_u64(m_text, value); }
    void i64(std::int64_t value) { write_json_i64(m_text, value); }
    void boolean(bool value) { write_json_bool(m_text, value); }
    void bytes(std::span<const std::uint8_t> bytes) {
        if (m_slots != nullptr) {
            m_slots->push_back({m_text.size(), {bytes.begin(), bytes.end()}});
        } else {
            json::write_byte_array(m_text, bytes);
        }
    }
    void bytes(std::vector<std::uint8_t>&& bytes) {
        if (m_slots != nullptr) {
            m_slots->push_back({m_text.size(), std::move(bytes)});
        } else {
            json::write_byte_array(m_text, bytes);
        }
    }

  private:
    std::string& m_text;
    std::vector<ByteArraySlot>* m_slots;
};

// Counts what TextSink would write, escapes aside: the room to reserve. A byte array counts
// nothing: write_byte_array grows the text to its exact size itself (and marks a large fresh
// buffer for huge pages), and a slot is not in the text.
class SizeSink {
  public:
    void raw(char) { ++m_size; }
    void raw(std::string_view text) { m_size += text.size(); }
    void member(char, Key key) { m_size += key.name().size() + 4; }
    void string(std::string_view value) { m_size += value.size() + 2; }
    void u64(std::uint64_t) { m_size += 20; }
    void i64(std::int64_t) { m_size += 20; }
    void boolean(bool) { m_size += 5; }
    void bytes(std::span<const std::uint8_t>) {}
    std::size_t size() const { return m_size; }

  private:
    std::size_t m_size = 0;
};

}  // namespace detail

// What a record's description writes its members with. Each call writes one member, after those
// before it; the object's braces come from write_object.
template <class Sink>
class Fields {
  public:
    explicit Fields(Sink& sink) : m_sink(sink) {}
    Fields(const Fields&) = delete;
    Fields& operator=(const Fields&) = delete;

    void text(Key key, std::string_view value) {
        member(key);
        m_sink.string(value);
    }
    // null when absent
    void optional_text(Key key, const std::optional<std::string>& value) {
        member(key);
        if (value) {
            m_sink.string(*value);
        } else {
            m_sink.raw("null");
        }
    }
    void u64(Key key, std::uint64_t value) {
        member(key);
        m_sink.u64(value);
    }
    void i64(Key key, std::int64_t value) {
        member(key);
        m_sink.i64(value);
    }
    // null when absent
    void optional_u64(Key key, std::optional<std::uint64_t> value) {
        member(key);
        if (value) {
            m_sink.u64(*value);
        } else {
            m_sink.raw("null");
        }
    }
    void boolean(Key key, bool value) {
        member(key);
        m_sink.boolean(value);
    }
    // An array of strings.
    void text_array(Key key, std::span<const std::string> values) {
        member(key);
        m_sink.raw('[');
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (i != 0) {
                m_sink.raw(',');
            }
            m_sink.string(values[i]);
        }
        m_sink.raw(']');
    }
    // A nested object whose members `describe(Fields&)` writes.
    template <class Describe>
    void object(Key key, Describe&& describe) {
        member(key);
        write_object(m_sink, describe);
    }
    // An array of numbers 0..255. Bytes given up (an rvalue) move into an answer's slot; others
    // are copied there.
    void byte_array(Key key, std::span<const std::uint8_t> bytes) {
        member(key);
        m_sink.bytes(bytes);
    }
    void byte_array(Key key, std::vector<std::uint8_t>&& bytes) {
        member(key);
        m_sink.bytes(std::move(bytes));
    }

    // '{', what `describe` writes, '}'. Flattened: the description's calls are inlined into one
    // function per record, so that a member costs a few stores beside its value, as hand-written
    // appends do, however many records the translation unit writes.
    template <class Describe>
    [[gnu::flatten]] static void write_object(Sink& sink, Describe&& describe) {
        Fields fields(sink);
        describe(fields);
        if (fields.m_separator == '{') {
            sink.raw('{');
        }
        sink.raw('}');
    }

  private:
    // The object's '{' goes out with its first member, so that no member needs a branch.
    void member(Key key) {
        m_sink.member(m_separator, key);
        m_separator = ',';
    }

    Sink& m_sink;
    char m_separator = '{';
};

// A type that describes itself with write_fields.
template <class T>
concept Record =
    requires(Fields<detail::SizeSink>& out, const T& record) { write_fields(out, record); };

namespace detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
// What is written as an array: a std::vector, or any other type that indexes its elements by
// size() and operator[] (text aside).
template <class T>
concept Sequence = !
std::convertible_to<const T&, std::string_view>&& requires(const T& sequence, std::size_t i) {
                                                      {
                                                          sequence.size()
                                                          } -> std::convertible_to<std::size_t>;
                                                      sequence[i];
                                                  };

// Writes a value: a record as its object, an optional as null or its value, a sequence as an
// array of its elements, text as a string. A value given up (an rvalue) gives its parts up.
template <class Sink, class Value>
void write_value(Sink& sink, Value&& value) {
    using Plain = std::remove_cvref_t<Value>;
    if constexpr (Record<Plain>) {
        Fields<Sink>::write_object(
            sink, [&](Fields<Sink>& out) { write_fields(out, std::forward<Value>(value)); });
    } else if constexpr (IsOptional<Plain>::value) {
        if (value) {
            write_value(sink, *std::forward<Value>(value));
        } else {
            sink.raw("null");
        }
    } else if constexpr (Sequence<Plain>) {
        sink.raw('[');
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (i != 0) {
                sink.raw(',');
            }
            if constexpr (std::is_lvalue_reference_v<Value>) {
                write_value(sink, value[i]);
            } else {
                write_value(sink, std::move(value[i]));
            }
        }
        sink.raw(']');
    } else {
        static_assert(std::convertible_to<const Plain&, std::string_view>,
                      "a value is a record, an optional or sequence of values, or text");
        sink.string(value);
    }
}

// Room for `size` bytes in an empty text, which a long list then fills without faulting in
// each page of it (the fresh-buffer hint, byte_array.h).
inline void reserve_fresh(std::string& text, std::size_t size) {
    text.reserve(size);
    hint_fresh_buffer(text.data(), text.capacity());
}

template <class Value>
std::size_t json_size(const Value& value) {
    SizeSink sizer;
    write_value(sizer, value);
    return sizer.size();
}

}  // namespace detail

// The compact JSON text of `value` (a record, an optional or sequence of values, or text), byte
// arrays written in.
template <class Value>
std::string to_json(const Value& value) {
    std::string text;
    detail::reserve_fresh(text, detail::json_size(value));
    detail::TextSink sink(text);
    detail::write_value(sink, value);
    return text;
}

// The same text with its byte arrays kept apart as bytes: joined_json gives to_json's text. A
// value given up (an rvalue) moves its byte arrays into the slots; a kept one copies them.
template <class Value>
SlottedJson to_slotted_json(Value&& value) {
    SlottedJson slotted;
    detail::reserve_fresh(slotted.text, detail::json_size(std::as_const(value)));
    detail::TextSink sink(slotted.text, &slotted.byte_arrays);
    detail::write_value(sink, std::forward<Value>(value));
    return slotted;
}

}  // namespace vorn::json
